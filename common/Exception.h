// Base exception of the system: carries the message text that the window shows
// when the exception ends a handler.
#pragma once

#include <stdexcept>
#include <string>

namespace talven {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened or read; the message names the file and the OS reason.
class EFileError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace talven
