#include "transport/spooler/RawJob.h"

#include <algorithm>
#include <array>

namespace talven {

namespace {

// Steps shared by both senders: open the queue, start a RAW document, start a page.
// A failing step undoes the ones before it; the handle's destructor closes the queue.
std::unique_ptr<PrinterHandle> StartJob(Spooler& spooler, const std::optional<std::string>& queue,
                                        const std::string& jobName, TRawJobResult& result) {
  if (!queue) return nullptr;
  std::unique_ptr<PrinterHandle> printer = spooler.Open(*queue);
  if (!printer) return nullptr;
  result.Opened = true;
  if (!printer->StartDoc(jobName)) return nullptr;
  result.JobId = printer->JobId();
  if (!printer->StartPage()) {
    printer->EndDoc();
    return nullptr;
  }
  return printer;
}

void Report(TJobProgress* progress, std::size_t bytes) {
  if (progress != nullptr) progress->store(bytes, std::memory_order_relaxed);
}

// A spooler may hold back the last bytes until the document ends, so the job counts
// as ended only once EndDoc succeeds, and only the bytes that left count as written.
void EndJob(PrinterHandle& printer, TRawJobResult& result, TJobProgress* progress) {
  printer.EndPage();
  result.Ended = printer.EndDoc();
  result.Written = BytesReached(printer, result.Written);
  Report(progress, result.Written);
}

}  // namespace

std::size_t BytesReached(const PrinterHandle& printer, std::size_t written) {
  const std::optional<std::size_t> passedOn = printer.BytesPassedOn();
  return passedOn ? std::min(*passedOn, written) : written;
}

TRawJobResult RunBufferJob(Spooler& spooler, const std::optional<std::string>& queue,
                           const std::string& jobName, std::span<const std::uint8_t> data,
                           TJobProgress* progress) {
  TRawJobResult result;
  result.Size = data.size();
  std::unique_ptr<PrinterHandle> printer = StartJob(spooler, queue, jobName, result);
  if (!printer) return result;
  printer->Write(data.data(), data.size(), result.Written);
  Report(progress, BytesReached(*printer, result.Written));
  EndJob(*printer, result, progress);
  return result;
}

TRawJobResult RunStreamJob(Spooler& spooler, const std::optional<std::string>& queue,
                           const std::string& jobName, TMemoryStream& stream, TJobProgress* progress) {
  TRawJobResult result;
  result.Size = stream.Position() < stream.Size() ? stream.Size() - stream.Position() : 0;
  std::unique_ptr<PrinterHandle> printer = StartJob(spooler, queue, jobName, result);
  if (!printer) return result;
  std::array<std::uint8_t, 1024> chunk{};
  for (;;) {
    const std::size_t count = stream.Read(chunk.data(), chunk.size());
    if (count == 0) break;
    std::size_t written = 0;
    const bool ok = printer->Write(chunk.data(), count, written);
    result.Written += written;
    Report(progress, BytesReached(*printer, result.Written));
    if (!ok || written != count) break;
  }
  EndJob(*printer, result, progress);
  return result;
}

std::int32_t SendBufferToPrint(Spooler& spooler, const std::optional<std::string>& queue,
                               const std::string& jobName, const std::uint8_t* data,
                               std::int32_t length) {
  // A negative length or a missing buffer would reach the write as a huge count.
  if (length < 0 || (data == nullptr && length > 0)) return 0;
  const TRawJobResult result =
      RunBufferJob(spooler, queue, jobName, {data, static_cast<std::size_t>(length)});
  return static_cast<std::int32_t>(result.Written);
}

bool SendStreamToPrint(Spooler& spooler, const std::optional<std::string>& queue,
                       const std::string& jobName, TMemoryStream& stream) {
  return RunStreamJob(spooler, queue, jobName, stream).Delivered();
}

}  // namespace talven
