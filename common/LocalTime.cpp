#include "common/LocalTime.h"

#include <cstdio>

namespace talven {

std::string LocalTimestamp(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
  const TLocalTime local = ToLocalTime(seconds.count());
  const long offset = local.OffsetMinutes < 0 ? -local.OffsetMinutes : local.OffsetMinutes;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.Fields.tm_year + 1900,
                local.Fields.tm_mon + 1, local.Fields.tm_mday, local.Fields.tm_hour, local.Fields.tm_min,
                local.Fields.tm_sec, static_cast<int>(millis), local.OffsetMinutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return text;
}

}  // namespace talven
