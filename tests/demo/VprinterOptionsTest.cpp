#include "tools/vprinter/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talven::vprinter {
namespace {

using Args = std::vector<std::string>;

TEST(VprinterOptionsTest, ReadsEveryOption) {
  const TVprinterOptions o =
      ParseOptions({"--tcp", "parallel=0", "--tcp", "net.9100=9100", "--serial", "/tmp/run/ttyV",
                    "--log", "p.jsonl", "--ports", "ports", "--jobs", "jobs", "--gap", "150"});
  ASSERT_EQ(o.Tcp.size(), 2u);
  EXPECT_EQ(o.Tcp[0].Name, "parallel");
  EXPECT_EQ(o.Tcp[0].Port, 0);
  EXPECT_EQ(o.Tcp[1].Name, "net.9100");
  EXPECT_EQ(o.Tcp[1].Port, 9100);
  ASSERT_TRUE(o.Serial);
  EXPECT_EQ(o.Serial->Name, "serial");
  EXPECT_EQ(o.Serial->Link, "/tmp/run/ttyV");
  EXPECT_EQ(o.JsonLog, "p.jsonl");
  EXPECT_EQ(o.PortsFile, "ports");
  EXPECT_EQ(o.JobsFolder, "jobs");
  EXPECT_EQ(o.SerialGap.count(), 150);
  EXPECT_FALSE(o.Help);
}

TEST(VprinterOptionsTest, ReadsThePrintersStateIdentityAndRestartTime) {
  const TVprinterOptions o = ParseOptions(
      {"--tcp", "a=0", "--state", "cover-open", "--drawer", "open", "--fault", "partial-id", "--model",
       "QX-58", "--maker", "Example Works", "--serial-number", "SN 0042", "--firmware", "9.8.7",
       "--restart-time", "1500ms"});
  EXPECT_EQ(o.State, (TPrinterState{TCondition::CoverOpen, true}));
  EXPECT_EQ(o.Fault, TFault::PartialId);
  EXPECT_EQ(o.Identity.Model, "QX-58");
  EXPECT_EQ(o.Identity.Maker, "Example Works");
  EXPECT_EQ(o.Identity.SerialNumber, "SN 0042");
  EXPECT_EQ(o.Identity.Firmware, "9.8.7");
  EXPECT_EQ(o.RestartTime.count(), 1500);
  EXPECT_EQ(ParseOptions({"--tcp", "a=0", "--restart-time", "3s"}).RestartTime.count(), 3000);
  EXPECT_EQ(ParseOptions({"--tcp", "a=0", "--restart-time", "250"}).RestartTime.count(), 250);
  // Without them: a ready printer with its drawer closed, answering healthily, silent
  // for two seconds at a restart.
  const TVprinterOptions plain = ParseOptions({"--tcp", "a=0"});
  EXPECT_EQ(plain.State, TPrinterState{});
  EXPECT_EQ(plain.Fault, TFault::None);
  EXPECT_EQ(plain.RestartTime.count(), 2000);
}

TEST(VprinterOptionsTest, ReadsTheSerialRateThePaceAndTheNvFile) {
  const TVprinterOptions o =
      ParseOptions({"--serial", "/tmp/x", "--baud", "115200", "--pace", "--jobs", "jobs", "--nv", "nv.prn"});
  EXPECT_EQ(o.Baud, 115200u);
  EXPECT_TRUE(o.Pace);
  EXPECT_EQ(o.NvFile, "nv.prn");
  // Without them: the factory's 19200, read as fast as it comes, no NV file.
  const TVprinterOptions plain = ParseOptions({"--serial", "/tmp/x"});
  EXPECT_EQ(plain.Baud, 19200u);
  EXPECT_FALSE(plain.Pace);
  EXPECT_TRUE(plain.NvFile.empty());
}

TEST(VprinterOptionsTest, SerialNameIsOnlyTakenFromAPrefixWithoutSlash) {
  EXPECT_EQ(ParseOptions({"--serial", "com1=/tmp/ttyV"}).Serial->Name, "com1");
  EXPECT_EQ(ParseOptions({"--serial", "com1=/tmp/ttyV"}).Serial->Link, "/tmp/ttyV");
  const auto link = ParseOptions({"--serial", "/tmp/a=b/ttyV"}).Serial;
  EXPECT_EQ(link->Name, "serial");
  EXPECT_EQ(link->Link, "/tmp/a=b/ttyV");
  EXPECT_EQ(ParseOptions({"--serial", "ttyV"}).Serial->Link, "ttyV");
}

TEST(VprinterOptionsTest, HelpNeedsNothingElse) {
  EXPECT_TRUE(ParseOptions({"--help"}).Help);
  EXPECT_TRUE(ParseOptions({"-h"}).Help);
}

struct TBadCase {
  const char* Name;
  Args Arguments;
  const char* Says;  // a part of the message
};

void PrintTo(const TBadCase& badCase, std::ostream* os) { *os << badCase.Name; }

class VprinterBadOptionsTest : public testing::TestWithParam<TBadCase> {};

TEST_P(VprinterBadOptionsTest, IsRejectedWithAReason) {
  try {
    ParseOptions(GetParam().Arguments);
    FAIL() << "accepted";
  } catch (const EUsageError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().Says), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VprinterBadOptionsTest,
    testing::Values(
        TBadCase{"nothing", {}, "nothing to listen on"},
        TBadCase{"onlyALog", {"--log", "x.jsonl"}, "nothing to listen on"},
        TBadCase{"unknown", {"--tcp", "a=1", "--udp", "b=2"}, "unknown argument \"--udp\""},
        TBadCase{"missingValue", {"--tcp"}, "--tcp needs a value"},
        TBadCase{"emptyValue", {"--log", ""}, "--log needs a value"},
        TBadCase{"noEquals", {"--tcp", "9100"}, "expected NAME=PORT"},
        TBadCase{"emptyName", {"--tcp", "=9100"}, "interface name \"\""},
        TBadCase{"nameWithQuote", {"--tcp", "a\"b=1"}, "must be 1 to 32"},
        TBadCase{"nameWithSpace", {"--tcp", "a b=1"}, "must be 1 to 32"},
        TBadCase{"nameTooLong", {"--tcp", std::string(33, 'a') + "=1"}, "must be 1 to 32"},
        TBadCase{"portTooLarge", {"--tcp", "a=65536"}, "not a number from 0 to 65535"},
        TBadCase{"portNegative", {"--tcp", "a=-1"}, "not a number"},
        TBadCase{"portTrailing", {"--tcp", "a=91x"}, "not a number"},
        TBadCase{"portEmpty", {"--tcp", "a="}, "not a number"},
        TBadCase{"nameTwice", {"--tcp", "a=1", "--tcp", "a=2"}, "used twice"},
        TBadCase{"serialNameTakenByTcp", {"--tcp", "serial=1", "--serial", "/tmp/x"}, "used twice"},
        TBadCase{"twoSerials", {"--serial", "/tmp/x", "--serial", "/tmp/y"}, "only one serial"},
        TBadCase{"emptyLink", {"--serial", "com1="}, "link path is empty"},
        TBadCase{"gapZero", {"--serial", "/tmp/x", "--gap", "0"}, "at least 1 ms"},
        TBadCase{"gapHuge", {"--serial", "/tmp/x", "--gap", "60001"}, "not a number"},
        TBadCase{"unknownState", {"--tcp", "a=0", "--state", "jammed"}, "expected ready|near-end|"},
        TBadCase{"drawerHalf", {"--tcp", "a=0", "--drawer", "half"}, "expected open|closed"},
        TBadCase{"unknownFault", {"--tcp", "a=0", "--fault", "loud"}, "expected none|silent|"},
        TBadCase{"modelTooLong", {"--tcp", "a=0", "--model", std::string(41, 'M')}, "1 to 40 printable"},
        TBadCase{"makerNotAscii", {"--tcp", "a=0", "--maker", "caf\xC3\xA9"}, "1 to 40 printable"},
        TBadCase{"firmwareWithTab", {"--tcp", "a=0", "--firmware", "1.0\t"}, "1 to 40 printable"},
        TBadCase{"restartTimeUnit", {"--tcp", "a=0", "--restart-time", "2min"}, "expected a time"},
        TBadCase{"restartTimeHuge", {"--tcp", "a=0", "--restart-time", "601s"}, "expected a time"},
        TBadCase{"restartTimeEmpty", {"--tcp", "a=0", "--restart-time", "ms"}, "expected a time"},
        TBadCase{"baudUnknown", {"--serial", "/tmp/x", "--baud", "14400"}, "expected one of 1200|2400|"},
        TBadCase{"baudNotANumber", {"--serial", "/tmp/x", "--baud", "fast"}, "expected one of"},
        TBadCase{"paceTakesNoValue", {"--serial", "/tmp/x", "--pace", "yes"}, "unknown argument \"yes\""},
        TBadCase{"nvWithoutJobs", {"--tcp", "a=0", "--nv", "nv.prn"}, "needs --jobs"}),
    [](const testing::TestParamInfo<TBadCase>& testCase) { return std::string(testCase.param.Name); });

}  // namespace
}  // namespace talven::vprinter
