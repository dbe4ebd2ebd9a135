// The procedures behind the print and device test buttons. The window reads its controls
// and passes the values in; these build the bytes and hand them to a transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/MemoryStream.h"
#include "transport/serial/SerialComm.h"
#include "transport/spooler/RawJob.h"
#include "transport/spooler/Spooler.h"

namespace talven {

// One raw job on `queue`: the test file, then the drawer kick, in one page. The window
// reports only a queue that cannot be opened; what follows the open is not examined.
TRawJobResult SendPrintTestJob(Spooler& spooler, const std::string& queue, const std::string& jobName,
                               const TByteBuffer& file, TJobProgress* progress = nullptr);

// Hands `data` to `writeData` (TComm::WriteData takes a 16-bit length) as consecutive
// blocks of at most 65535 bytes, in order. Returns false when a block was refused:
// nothing after it is handed over.
using TWriteData = std::function<bool(const std::uint8_t* data, std::uint16_t length)>;
bool WriteInBlocks(std::span<const std::uint8_t> data, const TWriteData& writeData);
bool WriteInBlocks(TComm& comm, std::span<const std::uint8_t> data);

// Blocking wait on the window's thread: the system's short waits hold every event.
using TSleep = std::function<void(std::chrono::milliseconds)>;

// Opens the port, writes one short command and closes the port again, with the short
// waits the printer needs: 5 ms after the open, 10 ms after the write, then as long as
// the command still waits to leave, up to a bound measured on a steady clock (a sleep of
// 1 ms lasts a whole timer tick on some systems). Throws what OpenPort throws.
void SendCommandOverSerial(TComm& comm, const std::string& port, std::uint32_t baudRate,
                           std::span<const std::uint8_t> command, const TSleep& sleep);

}  // namespace talven
