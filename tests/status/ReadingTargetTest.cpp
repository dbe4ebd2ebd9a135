#include "status/ReadingTarget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talven {
namespace {

TEST(ReadingTarget, HostAndPortParse) {
  struct TCase {
    const char* Text;
    std::optional<std::pair<std::string, std::uint16_t>> Expected;
  };
  const TCase cases[] = {
      {"192.0.2.10", {{"192.0.2.10", 9100}}},
      {"192.0.2.10:9101", {{"192.0.2.10", 9101}}},
      {"printer.example", {{"printer.example", 9100}}},
      {"[2001:db8::7]:9100", {{"2001:db8::7", 9100}}},
      {"[2001:db8::7]", {{"2001:db8::7", 9100}}},
      {"2001:db8::7", {{"2001:db8::7", 9100}}},
      {"", std::nullopt},
      {":9100", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:91x", std::nullopt},
      {"[2001:db8::7", std::nullopt},
      {"[2001:db8::7]x", std::nullopt},
      {"two words", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::optional<THostPort> parsed = ParseHostPort(c.Text);
    ASSERT_EQ(parsed.has_value(), c.Expected.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->Host, c.Expected->first);
      EXPECT_EQ(parsed->Port, c.Expected->second);
    }
  }
}

TEST(ReadingTarget, SaysWhereItGoes) {
  TReadingTarget serial;
  serial.Port = "ttyUSB0";
  EXPECT_EQ(serial.Where(), "ttyUSB0");
  TReadingTarget network;
  network.Kind = TReadingTarget::TKind::Network;
  network.Host = "2001:db8::7";
  EXPECT_EQ(network.Where(), "[2001:db8::7]:9100");
}

}  // namespace
}  // namespace talven
