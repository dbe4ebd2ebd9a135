#include "transport/spooler/RawJob.h"

#include <array>

namespace talven {

namespace {

// Steps shared by both senders: open the queue, start a RAW document, start a page.
// A failing step undoes the ones before it; the handle's destructor closes the queue.
std::unique_ptr<PrinterHandle> StartJob(Spooler& spooler, const std::optional<std::string>& queue,
                                        const std::string& jobName) {
  if (!queue) return nullptr;
  std::unique_ptr<PrinterHandle> printer = spooler.Open(*queue);
  if (!printer) return nullptr;
  if (!printer->StartDoc(jobName)) return nullptr;
  if (!printer->StartPage()) {
    printer->EndDoc();
    return nullptr;
  }
  return printer;
}

// False when the document could not be ended: a spooler may hold back the last bytes
// until then, so the job is not whole.
bool EndJob(PrinterHandle& printer) {
  printer.EndPage();
  return printer.EndDoc();
}

}  // namespace

std::int32_t SendBufferToPrint(Spooler& spooler, const std::optional<std::string>& queue,
                               const std::string& jobName, const std::uint8_t* data,
                               std::int32_t length) {
  // A negative length or a missing buffer would reach the write as a huge count.
  if (length < 0 || (data == nullptr && length > 0)) return 0;
  std::unique_ptr<PrinterHandle> printer = StartJob(spooler, queue, jobName);
  if (!printer) return 0;
  std::size_t written = 0;
  printer->Write(data, static_cast<std::size_t>(length), written);
  EndJob(*printer);
  return static_cast<std::int32_t>(written);
}

bool SendStreamToPrint(Spooler& spooler, const std::optional<std::string>& queue,
                       const std::string& jobName, TMemoryStream& stream) {
  std::unique_ptr<PrinterHandle> printer = StartJob(spooler, queue, jobName);
  if (!printer) return false;
  std::array<std::uint8_t, 1024> chunk{};
  for (;;) {
    const std::size_t count = stream.Read(chunk.data(), chunk.size());
    if (count == 0) break;
    std::size_t written = 0;
    const bool ok = printer->Write(chunk.data(), count, written);
    if (!ok || written != count) {
      EndJob(*printer);
      return false;
    }
  }
  return EndJob(*printer);
}

}  // namespace talven
