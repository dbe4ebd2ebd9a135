#include "tools/vprinter/OutputQueue.h"

namespace talven::vprinter {

bool TOutputQueue::Add(const std::vector<std::uint8_t>& bytes) {
  if (peerGone_) return true;
  if (pending_.size() + bytes.size() > kLimit) return false;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  return true;
}

bool TOutputQueue::Flush(const TWrite& write) {
  std::size_t sent = 0;
  while (!peerGone_ && sent < pending_.size()) {
    const std::optional<std::size_t> n = write(pending_.data() + sent, pending_.size() - sent);
    if (!n) {
      peerGone_ = true;
      break;
    }
    if (*n == 0) break;
    sent += *n;
  }
  if (peerGone_) {
    pending_.clear();
  } else {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent));
  }
  return !peerGone_;
}

}  // namespace talven::vprinter
