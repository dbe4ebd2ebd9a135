#include <time.h>

#include <cstdio>

#include "common/LocalTime.h"

namespace talven {

std::string LocalTimestamp(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
  const time_t t = static_cast<time_t>(seconds.count());
  tm local{};
  localtime_r(&t, &local);
  // The local broken-down time read as if it were UTC, less the instant: the offset.
  const long offset = static_cast<long>(timegm(&local) - t) / 60;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis),
                offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
  return text;
}

}  // namespace talven
