#include <time.h>

#include "common/LocalTime.h"

namespace talven {

TLocalTime ToLocalTime(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  TLocalTime local;
  localtime_r(&t, &local.Fields);
  // The local broken-down time read as if it were UTC, less the instant: the offset.
  tm copy = local.Fields;
  local.OffsetMinutes = static_cast<long>(timegm(&copy) - t) / 60;
  return local;
}

}  // namespace talven
