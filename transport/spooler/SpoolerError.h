// What went wrong in the last spooler call, recorded at the call that failed.
#pragma once

#include <string>

namespace talven {

enum class TSpoolerErrorKind {
  None,
  // The caller passed something no spooler can accept (an empty queue name).
  CallerError,
  // The spooler answered and said no: unknown queue, job refused, write rejected.
  Refused,
  // The spooler could not be reached, or did not answer in time.
  Unreachable,
};

struct TSpoolerError {
  TSpoolerErrorKind Kind = TSpoolerErrorKind::None;
  // The library call that failed, e.g. "cupsCreateJob".
  std::string Call;
  // The spooler's status code for that call (an IPP status for CUPS), 0 when none.
  int Status = 0;
  std::string Message;
};

}  // namespace talven
