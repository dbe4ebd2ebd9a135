// TRecordingSpooler: an in-memory Spooler that records every call and every job, with
// switches to make each step fail. For tests of code that sends raw jobs (RawJob, the
// window's handlers) where no spooler should be needed.
//
// Thread contract: one thread, like the seam it stands in for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/spooler/Spooler.h"

namespace talven::test {

struct TRecordedJob {
  std::string Queue;
  std::string Name;
  std::vector<std::uint8_t> Bytes;
  // Sizes of the individual writes, in order.
  std::vector<std::size_t> Writes;
  bool DocEnded = false;
  bool Closed = false;
};

class TRecordingSpooler : public Spooler {
 public:
  // What ListQueues returns.
  std::vector<std::string> Queues;
  // Open fails for every name not in Queues when true (the default), else only for "".
  bool OnlyKnownQueues = true;
  bool FailStartDoc = false;
  bool FailStartPage = false;
  // EndDoc records the end but reports failure.
  bool FailEndDoc = false;
  // The write with this index (0-based, counted per job) takes at most ShortWriteTake
  // bytes and reports that count; ShortWriteFails makes it also return false.
  std::optional<std::size_t> ShortWriteAt;
  std::size_t ShortWriteTake = 0;
  bool ShortWriteFails = false;

  // Every call in order, e.g. "Open(Q)", "StartDoc(name)", "StartPage", "Write(1024)",
  // "EndPage", "EndDoc", "Close".
  std::vector<std::string> Calls;
  // One entry per successful StartDoc.
  std::vector<TRecordedJob> Jobs;

  std::vector<std::string> ListQueues() override;
  std::unique_ptr<PrinterHandle> Open(const std::string& queue) override;
};

}  // namespace talven::test
