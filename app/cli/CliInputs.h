// What talven-cli's commands share to check their input before anything is sent, and to
// start and report a run: options, queues, ports, test files, readings.
//
// Thread contract: the thread that runs the command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/Form.h"
#include "app/cli/CliActions.h"
#include "app/cli/CliChoices.h"
#include "app/cli/CliStatus.h"
#include "common/MemoryStream.h"
#include "status/StatusReading.h"

namespace talven::cli {

// Ends the command with the usage status, pointing at its help.
[[noreturn]] void Misuse(const TRun& run, const std::string& text);
std::string Join(const std::vector<std::string>& items);
bool SameIgnoringCase(std::string_view a, std::string_view b);

// An option's value; an empty one is refused.
std::optional<std::string> GivenValue(const TRun& run, std::string_view option);
std::string RequiredValue(const TRun& run, std::string_view option);
void NoPositionals(const TRun& run);
std::string OnlyFile(const TRun& run);

// --wait, --timeout and --answer-timeout as the session takes them.
TSessionOptions SessionOptions(const TRun& run, std::string button);
TCliSession& StartSession(TRun& run, TSessionOptions options);

// The spooler must know the queue, as the window only offers the queues it lists.
std::string CheckedQueue(const TRun& run, const std::string& queue);
std::vector<TSerialPortName> StationPorts(const TRun& run);
// A port the window lists, by its name or path, or any device path.
TSerialTarget CheckedPort(const TRun& run, const std::string& port);
// A path as given, or the name of a test file the window lists (the program's folder and
// below first, then the station's folder): the command's FILE, or `name`.
std::filesystem::path TestFilePath(const TRun& run, std::string_view mask);
std::filesystem::path TestFileNamed(const TRun& run, const std::string& name, std::string_view mask);
TByteBuffer LoadFile(const std::filesystem::path& path);
std::string CheckedJobName(const TRun& run, const std::string& name);

// --NAME and --no-NAME for a check box of the window.
bool Switch(const TRun& run, const std::string& name, TControlId checkBox);
int Pick(const TRun& run, TControlId list, std::string_view option, std::span<const TAlias> aliases = {});
std::uint32_t SerialBaudRate(const TRun& run);
std::string ControlName(TControlId control);

// --host HOST[:PORT], or a port at a baud rate, as a reading's target.
TReadingTarget HostTarget(const TRun& run, std::string_view option);
TReadingTarget PortTarget(const TRun& run, const std::string& portName, std::uint32_t baudRate);

// A reading as one JSON object, with the fields of the station log's line.
std::string ReadingJson(const TStatusReading& reading);
// A reading's fields in the command's JSON object, and its text.
void Report(TRun& run, const TStatusReading& reading);
// Ends the command with the reading's status, when it is not 0, and why; `then` is
// added to the message (what did not happen because of it).
void EndWith(const TStatusReading& reading, const std::string& then = {});

}  // namespace talven::cli
