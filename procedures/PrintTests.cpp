#include "procedures/PrintTests.h"

#include <algorithm>
#include <memory>

#include "procedures/Commands.h"

namespace talven {

TRawJobResult SendPrintTestJob(Spooler& spooler, const std::string& queue, const std::string& jobName,
                               const TByteBuffer& file) {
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
      written = 0;
      printer->Write(DrawerKickTrailer.data(), DrawerKickTrailer.size(), written);
      result.Written += written;
      printer->EndPage();
    }
    result.Ended = printer->EndDoc();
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
  // On a busy station the write thread may not have run yet; closing now would drop
  // the command silently. Give it a bounded grace period.
  for (int waited = 0; !comm.TransmitIdle() && waited < 250; ++waited) {
    sleep(std::chrono::milliseconds(1));
  }
  comm.ClosePort();
}

}  // namespace talven
