// Raw jobs over the Spooler seam: the job sequence open, start document, start page,
// write, end page, end document, close.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/MemoryStream.h"
#include "transport/spooler/Spooler.h"

namespace talven {

// What became of one raw job.
struct TRawJobResult {
  bool Opened = false;      // the queue was opened
  bool Ended = false;       // the document was ended: the spooler holds the job
  std::size_t Size = 0;     // bytes the job was meant to carry
  std::size_t Written = 0;  // bytes the spooler took
  int JobId = 0;            // the spooler's number for the job; 0 when it gave none
  // Every byte handed over and the job complete on the spooler.
  bool Delivered() const { return Ended && Written == Size; }
};

// Of `written` bytes the spooler reported taken, those that have reached it: a handle
// that gathers writes may still hold the last ones.
std::size_t BytesReached(const PrinterHandle& printer, std::size_t written);

// Bytes of a running job that have reached the spooler, readable from another thread
// (the job worker's owner, when it must give up on a job that is still running).
using TJobProgress = std::atomic<std::uint64_t>;

// One job of `data` written in a single call. `queue` is the firmware queue's selection;
// nullopt (no selection) sends nothing. The write's result does not stop the job.
TRawJobResult RunBufferJob(Spooler& spooler, const std::optional<std::string>& queue,
                           const std::string& jobName, std::span<const std::uint8_t> data,
                           TJobProgress* progress = nullptr);

// One job of the stream from its position to its end in 1024-byte chunks; a chunk the
// spooler does not take whole ends the job there.
TRawJobResult RunStreamJob(Spooler& spooler, const std::optional<std::string>& queue,
                           const std::string& jobName, TMemoryStream& stream, TJobProgress* progress = nullptr);

// RunBufferJob's count written, or 0 when the job cannot be started.
std::int32_t SendBufferToPrint(Spooler& spooler, const std::optional<std::string>& queue,
                               const std::string& jobName, const std::uint8_t* data,
                               std::int32_t length);

// True when every chunk was taken whole and the document was ended.
bool SendStreamToPrint(Spooler& spooler, const std::optional<std::string>& queue,
                       const std::string& jobName, TMemoryStream& stream);

}  // namespace talven
