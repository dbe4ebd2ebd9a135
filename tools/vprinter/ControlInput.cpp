#include "tools/vprinter/ControlInput.h"

#include <unistd.h>

#include <cerrno>

namespace talven::vprinter {

std::vector<TControlInput::TLine> TControlInput::Read() {
  std::vector<TLine> lines;
  if (fd_ < 0) return lines;
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd_, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (!partial_.empty() && !skipping_) lines.push_back({partial_, false});
    partial_.clear();
    fd_ = -1;
    return lines;
  }
  for (ssize_t i = 0; i < n; ++i) {
    const char c = buffer[i];
    if (c == '\n') {
      if (!skipping_) lines.push_back({partial_, false});
      partial_.clear();
      skipping_ = false;
    } else if (!skipping_) {
      partial_ += c;
      if (partial_.size() > kMaxLine) {
        lines.push_back({partial_, true});
        partial_.clear();
        skipping_ = true;
      }
    }
  }
  return lines;
}

}  // namespace talven::vprinter
