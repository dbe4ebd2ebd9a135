// Time stamps for the station log: local time with its offset from UTC, so a line read
// on another station, or after a change to summer time, still names one instant.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace talven {

// "2026-12-13T09:30:01.123+08:00"
std::string LocalTimestamp(std::chrono::system_clock::time_point time);

struct TLocalTime {
  std::tm Fields{};
  long OffsetMinutes = 0;  // local time less UTC
};
// Seconds since the epoch as local time; one file per platform, the C library differs.
TLocalTime ToLocalTime(std::int64_t seconds);

}  // namespace talven
