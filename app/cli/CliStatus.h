// talven-cli's exit statuses, as its --help and the README list them, and the error that
// ends a command with one of them.
#pragma once

#include <string>

#include "common/Exception.h"

namespace talven::cli {

enum class TExitStatus : int {
  Ok = 0,
  Internal = 1,         // a fault of the tool itself
  Usage = 2,            // bad usage or input: an option, a value, a file that cannot be used
  InvalidFirmware = 3,  // a firmware file that fails one of its checks
  UnknownTarget = 4,    // a queue or serial port this station does not have
  TransferFailed = 5,   // the spooler or the port failed: not every byte was handed over
  NotCompleted = 6,     // with --wait: the spooler did not report the job completed
  NotReady = 7,         // the printer answered, but is not ready (paper out, cover open...)
  NoAnswer = 8,         // the printer did not answer, or not as a printer answers
  UnexpectedFirmware = 9,  // firmware --expect: the printer reports another version
  UnitFailed = 10,         // bringup: the unit failed a step of the plan
  UnitUnfinished = 11,     // bringup: the plan could not be carried through (the verdict is open)
  LineDatabase = 12,       // the line database could not be reached or refused what was asked
  Interrupted = 130,    // stopped by Ctrl-C or SIGTERM
};

inline int Code(TExitStatus status) { return static_cast<int>(status); }

// Ends a command before or while it sends; the text is the one line shown on stderr.
class ECliError : public Exception {
 public:
  ECliError(TExitStatus status, const std::string& text) : Exception(text), status_(status) {}
  TExitStatus Status() const { return status_; }

 private:
  TExitStatus status_;
};

}  // namespace talven::cli
