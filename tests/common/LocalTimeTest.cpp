#include "common/LocalTime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace talven {
namespace {

// Runs with the process's time zone set to `zone`, then puts the old one back.
class TZone {
 public:
  explicit TZone(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(LocalTimestamp, LocalTimeWithItsOffsetFromUtc) {
  // 2026-12-13 01:30:01.123 UTC
  const auto instant = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797125401123LL));
  struct TCase {
    const char* Zone;
    const char* Expected;
  };
  const TCase cases[] = {
      {"UTC0", "2026-12-13T01:30:01.123+00:00"},
      {"CST-8", "2026-12-13T09:30:01.123+08:00"},
      {"EST5", "2026-12-12T20:30:01.123-05:00"},
      {"IST-5:30", "2026-12-13T07:00:01.123+05:30"},
  };
  for (const TCase& c : cases) {
    TZone zone(c.Zone);
    EXPECT_EQ(LocalTimestamp(instant), c.Expected) << c.Zone;
  }
}

// Across a change to and from summer time each instant keeps its own offset: the hour
// that repeats in autumn reads as two different instants. The zones are POSIX rules, so
// the test needs no time zone database.
TEST(LocalTimestamp, EachInstantKeepsItsOffsetAcrossASummerTimeChange) {
  using std::chrono::seconds;
  const auto at = [](std::int64_t unixSeconds) { return std::chrono::system_clock::time_point(seconds(unixSeconds)); };
  struct TCase {
    const char* Zone;
    std::int64_t Instant;  // seconds since the epoch, UTC
    const char* Expected;
  };
  const TCase cases[] = {
      // Central Europe, 2026-03-29: 02:00 local becomes 03:00.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774745999, "2026-03-29T01:59:59.000+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774746000, "2026-03-29T03:00:00.000+02:00"},
      // 2026-10-25: 03:00 local goes back to 02:00; 02:30 happens twice.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792888200, "2026-10-25T02:30:00.000+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792891800, "2026-10-25T02:30:00.000+01:00"},
      // The southern summer: Sydney leaves it on 2026-04-05 at 03:00 local.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1775318399, "2026-04-05T02:59:59.000+11:00"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1775318400, "2026-04-05T02:00:00.000+10:00"},
  };
  for (const TCase& c : cases) {
    TZone zone(c.Zone);
    EXPECT_EQ(LocalTimestamp(at(c.Instant)), c.Expected) << c.Zone << " at " << c.Instant;
  }
}

}  // namespace
}  // namespace talven
