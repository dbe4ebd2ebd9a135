// TControlInput: lines from a descriptor (the printer's standard input), as a user types
// them in a terminal or a test writes them into a pipe. Reads only when poll() says there
// is something, and never sets the descriptor non-blocking: a terminal's open file is
// shared with the shell that started the printer.
//
// Thread contract: owned by one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace talven::vprinter {

class TControlInput {
 public:
  // A line longer than this is handed on cut short and marked, and the rest of it is
  // skipped.
  static constexpr std::size_t kMaxLine = 256;

  struct TLine {
    std::string Text;
    bool TooLong = false;
  };

  explicit TControlInput(int fd) : fd_(fd) {}

  // -1 once the input has ended: nothing more to poll.
  int Fd() const { return fd_; }
  // One read's complete lines, without their line ends. At the end of input (or an error)
  // a last unfinished line is handed on and Fd() becomes -1; the descriptor stays open.
  std::vector<TLine> Read();

 private:
  int fd_;
  std::string partial_;
  bool skipping_ = false;
};

}  // namespace talven::vprinter
