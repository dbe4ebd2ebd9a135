#include <time.h>

#include "common/LocalTime.h"

namespace talven {

TLocalTime ToLocalTime(std::int64_t seconds) {
  const __time64_t t = static_cast<__time64_t>(seconds);
  TLocalTime local;
  _localtime64_s(&local.Fields, &t);
  // The local broken-down time read as if it were UTC, less the instant: the offset.
  std::tm copy = local.Fields;
  local.OffsetMinutes = static_cast<long>(_mkgmtime64(&copy) - t) / 60;
  return local;
}

}  // namespace talven
