// TOutputQueue: answers on their way back to the host, kept while the channel cannot take
// them at once. Bounded: a host that never reads cannot make the printer grow.
//
// Thread contract: owned by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace talven::vprinter {

class TOutputQueue {
 public:
  // Writes without blocking: the bytes taken (0 when the channel is full), or nullopt
  // when the peer is gone.
  using TWrite = std::function<std::optional<std::size_t>(const std::uint8_t*, std::size_t)>;

  static constexpr std::size_t kLimit = 64 * 1024;

  // False when the bytes did not fit and were dropped.
  bool Add(const std::vector<std::uint8_t>& bytes);
  // Writes as much as the channel takes. False when the peer is gone: everything waiting
  // is dropped, and so is everything added later.
  bool Flush(const TWrite& write);
  bool Empty() const { return pending_.empty(); }
  bool PeerGone() const { return peerGone_; }

 private:
  std::vector<std::uint8_t> pending_;
  bool peerGone_ = false;
};

}  // namespace talven::vprinter
