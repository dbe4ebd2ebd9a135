#include "procedures/PrintTests.h"

#include <algorithm>
#include <memory>

#include "procedures/Commands.h"

namespace talven {


TRawJobResult SendPrintTestJob(Spooler& spooler, const std::string& queue, const std::string& jobName,
                               const TByteBuffer& file, TJobProgress* progress) {
  TRawJobResult result;
  result.Size = file.size() + DrawerKickTrailer.size();
  std::unique_ptr<PrinterHandle> printer = spooler.Open(queue);
  if (!printer) return result;
  result.Opened = true;
  if (printer->StartDoc(jobName)) {
    result.JobId = printer->JobId();
    if (printer->StartPage()) {
      std::size_t written = 0;
      printer->Write(file.data(), file.size(), written);
      result.Written += written;
      if (progress != nullptr) progress->store(BytesReached(*printer, result.Written), std::memory_order_relaxed);
      written = 0;
      printer->Write(DrawerKickTrailer.data(), DrawerKickTrailer.size(), written);
      result.Written += written;
      printer->EndPage();
    }
    result.Ended = printer->EndDoc();
    // Only what left a handle that gathers writes counts as handed over.
    result.Written = BytesReached(*printer, result.Written);
    if (progress != nullptr) progress->store(result.Written, std::memory_order_relaxed);
  }
  return result;
}

bool WriteInBlocks(std::span<const std::uint8_t> data, const TWriteData& writeData) {
  constexpr std::size_t kMaxBlock = 65535;
  for (std::size_t offset = 0; offset < data.size(); offset += kMaxBlock) {
    const std::size_t length = std::min(kMaxBlock, data.size() - offset);
    if (!writeData(data.data() + offset, static_cast<std::uint16_t>(length))) return false;
  }
  return true;
}

bool WriteInBlocks(TComm& comm, std::span<const std::uint8_t> data) {
  return WriteInBlocks(data, [&comm](const std::uint8_t* block, std::uint16_t length) {
    return comm.WriteData(block, length);
  });
}

void SendCommandOverSerial(TComm& comm, const std::string& port, std::uint32_t baudRate,
                           std::span<const std::uint8_t> command, const TSleep& sleep) {
  comm.SetCommName(port);
  comm.SetBaudRate(baudRate);
  comm.OpenPort();
  sleep(std::chrono::milliseconds(5));
  comm.WriteData(command.data(), static_cast<std::uint16_t>(command.size()));
  // Long enough for five bytes at 9600 baud and up; ClosePort drops what is left.
  sleep(std::chrono::milliseconds(10));
  // On a busy station the write thread may not have run yet, or a slow line still holds
  // the command; closing now would drop it. A bounded grace period, by the clock.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (!comm.TransmitIdle() && std::chrono::steady_clock::now() < giveUp) {
    sleep(std::chrono::milliseconds(1));
  }
  comm.ClosePort();
}

}  // namespace talven
