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

}  // namespace
}  // namespace talven
