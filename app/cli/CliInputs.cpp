#include "app/cli/CliInputs.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <system_error>

#include "app/cli/CliChoices.h"
#include "app/cli/CliDevicePath.h"
#include "common/JsonText.h"
#include "common/Utf8Path.h"
#include "discovery/FindFiles.h"
#include "discovery/TestFileFolders.h"
#include "status/ReadingRecord.h"

namespace talven::cli {

using enum TControlId;
namespace fs = std::filesystem;

namespace {

// An IPP name: at most 255 bytes.
constexpr std::size_t kMaxJobName = 255;

}  // namespace

[[noreturn]] void Misuse(const TRun& run, const std::string& text) {
  throw ECliError(TExitStatus::Usage, text + " (see: talven-cli " + std::string(run.Command.Name) + " --help)");
}

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// ---- options shared by the commands ---------------------------------------------------

std::optional<std::string> GivenValue(const TRun& run, std::string_view option) {
  std::optional<std::string> value = run.Args.Value(option);
  if (value && value->empty()) Misuse(run, "--" + std::string(option) + " is empty");
  return value;
}

std::string RequiredValue(const TRun& run, std::string_view option) {
  std::optional<std::string> value = GivenValue(run, option);
  if (!value) Misuse(run, "--" + std::string(option) + " is required");
  return *value;
}

void NoPositionals(const TRun& run) {
  if (!run.Args.Positionals.empty()) Misuse(run, "unexpected argument \"" + run.Args.Positionals[0] + "\"");
}

std::string OnlyFile(const TRun& run) {
  if (run.Args.Positionals.empty()) Misuse(run, "FILE is missing");
  if (run.Args.Positionals.size() > 1) Misuse(run, "one FILE only; unexpected \"" + run.Args.Positionals[1] + "\"");
  if (run.Args.Positionals[0].empty()) Misuse(run, "FILE is empty");
  return run.Args.Positionals[0];
}

TSessionOptions SessionOptions(const TRun& run, std::string button) {
  TSessionOptions options;
  options.Button = std::move(button);
  // A bring-up always waits for each step's job before it goes on.
  options.Wait = run.Args.Has("wait") || run.Command.Name == "bringup";
  if (const std::optional<std::string> timeout = GivenValue(run, "timeout")) {
    if (!options.Wait && !run.Args.Has("verify-port") && !run.Args.Has("verify-host")) {
      Misuse(run, run.Command.Name == "firmware" ? "--timeout goes with --wait, --verify-port or --verify-host"
                                                 : "--timeout goes with --wait");
    }
    unsigned seconds = 0;
    const auto [end, ec] = std::from_chars(timeout->data(), timeout->data() + timeout->size(), seconds);
    if (ec != std::errc() || end != timeout->data() + timeout->size() || seconds == 0 || seconds > 86'400) {
      Misuse(run, "--timeout takes whole seconds from 1 to 86400, not \"" + *timeout + "\"");
    }
    options.Timeout = std::chrono::seconds(seconds);
  }
  if (const std::optional<std::string> answer = GivenValue(run, "answer-timeout")) {
    unsigned ms = 0;
    const auto [end, ec] = std::from_chars(answer->data(), answer->data() + answer->size(), ms);
    if (ec != std::errc() || end != answer->data() + answer->size() || ms < 10 || ms > 60'000) {
      Misuse(run, "--answer-timeout takes milliseconds from 10 to 60000, not \"" + *answer + "\"");
    }
    options.AnswerTimeout = std::chrono::milliseconds(ms);
  }
  return options;
}

TCliSession& StartSession(TRun& run, TSessionOptions options) {
  return run.Session.emplace(run.Environment, run.Err, std::move(options));
}

// The spooler must know the queue, as the window only offers the queues it lists. Letter
// case is the spooler's to ignore; the name goes out as the spooler lists it.
std::string CheckedQueue(const TRun& run, const std::string& queue) {
  const std::vector<std::string> queues = run.Environment.StationSpooler->ListQueues();
  if (std::find(queues.begin(), queues.end(), queue) != queues.end()) return queue;
  std::vector<std::string> alike;
  std::copy_if(queues.begin(), queues.end(), std::back_inserter(alike),
               [&](const std::string& name) { return SameIgnoringCase(name, queue); });
  if (alike.size() == 1) return alike[0];
  if (queues.empty() && run.Environment.SpoolerTrouble) {
    if (const std::optional<std::string> why = run.Environment.SpoolerTrouble()) {
      throw ECliError(TExitStatus::TransferFailed, "cannot reach the print spooler (" + *why + ")");
    }
  }
  throw ECliError(TExitStatus::UnknownTarget,
                  "no queue \"" + queue + "\" on this station" +
                      (queues.empty() ? std::string(" (the spooler lists none)") : " (queues: " + Join(queues) + ")"));
}

std::vector<TSerialPortName> StationPorts(const TRun& run) {
  std::vector<TSerialPortName> ports;
  if (run.Environment.ListSerialPorts) run.Environment.ListSerialPorts(ports);
  return ports;
}

// A port the window lists, by its name or path, or any device path.
TSerialTarget CheckedPort(const TRun& run, const std::string& port) {
  const std::vector<TSerialPortName> ports = StationPorts(run);
  for (const TSerialPortName& listed : ports) {
    if (listed.Name == port || listed.Path == port) return {listed.Name, listed.Path};
  }
  switch (CheckDevicePath(port)) {
    case TDeviceCheck::NotADevicePath:
      break;
    case TDeviceCheck::Missing:
      throw ECliError(TExitStatus::UnknownTarget, "no serial port \"" + port + "\": no such device");
    case TDeviceCheck::NotASerialPort:
      throw ECliError(TExitStatus::UnknownTarget, "\"" + port + "\" is not a serial port");
    case TDeviceCheck::Present:
      return {port, port};
  }
  std::vector<std::string> names;
  for (const TSerialPortName& listed : ports) names.push_back(listed.Name);
  throw ECliError(TExitStatus::UnknownTarget,
                  "no serial port \"" + port + "\" on this station" +
                      (names.empty() ? std::string(" (it lists none)") : " (ports: " + Join(names) + ")"));
}

// A path as given, or the name of a test file the window lists: the first one of that
// name in the program's folder and below, then the station's folder, as the window's
// list shows it.
fs::path TestFilePath(const TRun& run, std::string_view mask) { return TestFileNamed(run, OnlyFile(run), mask); }

fs::path TestFileNamed(const TRun& run, const std::string& name, std::string_view mask) {
  const fs::path file = PathFromUtf8(name);
  std::error_code ec;
  if (file.has_parent_path() || fs::symlink_status(file, ec).type() != fs::file_type::not_found) return file;
  std::vector<fs::path> found;
  for (const fs::path& folder : TestFileFolders(run.Environment.ProgramDirectory)) {
    FindFilesRecursive(found, folder, mask);
  }
  for (const fs::path& path : found) {
    if (path.filename() == file) return path;
  }
  return file;
}

TByteBuffer LoadFile(const fs::path& path) {
  try {
    return ReadWholeFile(path);
  } catch (const EFileError& error) {
    throw ECliError(TExitStatus::Usage, error.what());
  }
}

std::string CheckedJobName(const TRun& run, const std::string& name) {
  if (name.size() > kMaxJobName) Misuse(run, "--job-name is longer than 255 bytes");
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = Utf8CharacterLength(std::string_view(name).substr(i));
    const auto c = static_cast<unsigned char>(name[i]);
    if (length == 0 || c < 0x20 || c == 0x7F) Misuse(run, "--job-name must be UTF-8 text without control characters");
    i += length;
  }
  return name;
}

// --NAME and --no-NAME for a check box of the window.
bool Switch(const TRun& run, const std::string& name, TControlId checkBox) {
  const bool on = run.Args.Has(name);
  const bool off = run.Args.Has("no-" + name);
  if (on && off) Misuse(run, "--" + name + " and --no-" + name + " contradict each other");
  return on ? true : off ? false : DefaultChecked(checkBox);
}

int Pick(const TRun& run, TControlId list, std::string_view option, std::span<const TAlias> aliases) {
  const std::optional<std::string> value = GivenValue(run, option);
  return value ? PickItem(list, option, *value, aliases) : DefaultIndex(list);
}

std::uint32_t SerialBaudRate(const TRun& run) {
  return PickSerialBaudRate(GivenValue(run, "baud").value_or(std::string(DefaultItem(cbbBaudrate))));
}

std::string ControlName(TControlId control) { return std::string(Control(control).Name); }

// --host HOST[:PORT] as a reading's target.
TReadingTarget HostTarget(const TRun& run, std::string_view option) {
  const std::string text = RequiredValue(run, option);
  const std::optional<THostPort> address = ParseHostPort(text);
  if (!address) Misuse(run, "--" + std::string(option) + " takes HOST or HOST:PORT (1 to 65535), not \"" + text + "\"");
  TReadingTarget target;
  target.Kind = TReadingTarget::TKind::Network;
  target.Host = address->Host;
  target.TcpPort = address->Port;
  return target;
}

TReadingTarget PortTarget(const TRun& run, const std::string& portName, std::uint32_t baudRate) {
  const TSerialTarget port = CheckedPort(run, portName);
  TReadingTarget target;
  target.Port = port.Name;
  target.PortPath = port.Path;
  target.BaudRate = baudRate;
  return target;
}

// A reading as one JSON object, with the fields of the station log's line.
std::string ReadingJson(const TStatusReading& reading) {
  TJsonObject object;
  for (const auto& [name, value] : ReadingFields(reading)) object.AddRaw(name, value);
  return object.Text();
}

// A reading's fields in the JSON object, and its text.
void Report(TRun& run, const TStatusReading& reading) {
  for (const auto& [name, value] : ReadingFields(reading)) run.Result.AddRaw(name, value);
  run.Text += ReadingText(reading);
}

// Ends the command with the reading's status, when it is not 0, and why; `then` is
// added to the message (what did not happen because of it).
void EndWith(const TStatusReading& reading, const std::string& then) {
  const TExitStatus status = StatusOf(reading);
  if (status == TExitStatus::Ok) return;
  throw ECliError(status, ReadingProblem(reading) + then);
}

}  // namespace talven::cli
