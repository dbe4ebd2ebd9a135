// The station plan: what a plan file says, every way one is refused (with its line and
// why), the verdicts a unit's record comes to, and a bounded fuzz run of the reader.
#include "app/StationPlan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/StationFiles.h"
#include "common/Sha256.h"
#include "parameters/FactoryParameters.h"
#include "status/PrinterQuestions.h"
#include "tests/support/TempFolder.h"

namespace talven {
namespace {

const std::filesystem::path kPlan = "/station/plan.toml";

const char* const kWholePlan = R"toml(
# Line 3's unit passes all of this.
[firmware]
version = "3.1.4"
sha256 = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"
queue = "1-firmware"

[[print]]
interface = "serial"
file = "receipt.bin"
port = "ttyUSB0"
baud = 115200

[[print]]
interface = "network"
file = "票据.bin"
queue = "4-network"

[parameters]
baud = "9600"
parity = "EVEN"
font = "FONT-B"
density = "加深"
chars = 40
code_page = "Cp874"
drawer = false
reprint = true

[cutter]
count = 100

[black_block]
file = "black.rtt"

[verify]
readings = true
pending_limit = 20

[final]
ready = true
)toml";

TEST(StationPlan, AWholePlanSaysWhatEachStepMustPass) {
  const TStationPlan plan = ParseStationPlan(kWholePlan, kPlan);
  ASSERT_TRUE(plan.Firmware);
  EXPECT_EQ(plan.Firmware->Version, "3.1.4");
  EXPECT_EQ(plan.Firmware->Sha256, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
  EXPECT_EQ(plan.Firmware->Queue, "1-firmware");
  ASSERT_EQ(plan.Prints.size(), 2u);
  EXPECT_EQ(plan.Prints[0].Interface, "serial");
  EXPECT_EQ(plan.Prints[0].Baud, 115200u);
  EXPECT_EQ(plan.Prints[1].File, "票据.bin");
  ASSERT_TRUE(plan.Parameters);
  const TBaseParameters& p = plan.Parameters->Values;
  EXPECT_EQ(p.BaudIndex, 1);
  EXPECT_EQ(p.ParityIndex, 2);
  EXPECT_EQ(p.FontIndex, 1);
  EXPECT_EQ(p.DensityIndex, 1);
  EXPECT_EQ(p.CharsPerLineIndex, 1);
  EXPECT_EQ(p.CodePageRow, 48);
  EXPECT_FALSE(p.Drawer);
  EXPECT_TRUE(p.Cutter) << "not named: the window's start-up value";
  EXPECT_TRUE(plan.Parameters->Reprint);
  EXPECT_EQ(plan.CutterCount, 100);
  EXPECT_EQ(plan.BlackBlock->File, "black.rtt");
  EXPECT_TRUE(plan.Verify);
  EXPECT_EQ(plan.PendingLimit, std::chrono::seconds(20));
  EXPECT_TRUE(plan.FinalReady);
}

TEST(StationPlan, ABadPlanIsRefusedWithItsLineAndWhy) {
  struct TCase {
    const char* Text;
    const char* Says;
  };
  const TCase cases[] = {
      {"[firmware]\nversion = \"3\"\nversoin = \"4\"\n", "line 3: unknown setting firmware.versoin"},
      {"[firmware]\nfile = \"x.bin\"\n", "firmware.version is missing"},
      {"[firmware]\nversion = 3\n", "line 2: firmware.version must be a text"},
      {"[firmware]\nversion = \"3\"\nsha256 = \"abc\"\n", "line 3: firmware.sha256 must be 64 hexadecimal digits"},
      {"[firmware]\nversion = \"3\"\nfile = \"/no/such/file.bin\"\n", "line 3: firmware.file: "},
      {"[[print]]\ninterface = \"bluetooth\"\nfile = \"a.bin\"\n", "line 2: print.interface: unknown \"bluetooth\""},
      {"[[print]]\ninterface = \"serial\"\nfile = \"a.bin\"\nqueue = \"q\"\n", "a serial print test takes a port"},
      {"[[print]]\ninterface = \"usb\"\nfile = \"a.bin\"\nbaud = 9600\n", "a usb print test takes a queue"},
      {"[[print]]\ninterface = \"usb\"\nfile = \"a.bin\"\nbaud = 300\n", "line 4: print.baud: unknown value \"300\""},
      {"print = \"receipt.bin\"\n", "line 1: print must be [[print]] tables"},
      {"[parameters]\ncode_page = \"CP999\"\n", "line 2: parameters.code_page: no code page \"CP999\""},
      {"[parameters]\ndrawer = \"no\"\n", "line 2: parameters.drawer must be true or false"},
      {"[cutter]\ncount = 77\n", "line 2: cutter.count: unknown value \"77\" (choose from: 50, 100, 200, 500)"},
      {"[verify]\npending_limit = 0\n", "line 2: verify.pending_limit must be a whole number from 1 to 86400"},
      {"[final]\nready = true\nsteady = true\n", "line 3: unknown setting final.steady"},
      {"[verify]\nreadings = true\n", "the plan asks for nothing"},
      {"[firmware\nversion = \"3\"\n", "line 1: "},
      // A header no key may start like: toml++ asserts on it where NDEBUG is not set.
      {"[final]\nready = true\n[[`print]]\n", "line 3: "},
      {"firmware = 1\n", "line 1: [firmware] must be a table"},
      {"[identity]\nport = \"x\"\n", "unknown setting plan.identity"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      ParseStationPlan(c.Text, kPlan);
      ADD_FAILURE() << "taken";
    } catch (const EPlanError& error) {
      const std::string what = error.what();
      EXPECT_TRUE(what.starts_with("/station/plan.toml: ")) << what;
      EXPECT_NE(what.find(c.Says), std::string::npos) << what;
    }
  }
}

TEST(StationPlan, AFirmwareFileIsKnownByItsChecksumBesideThePlan) {
  test::TTempFolder folder;
  std::ofstream(folder.Path() / "P80.bin", std::ios::binary) << "firmware bytes";
  const TStationPlan plan = ParseStationPlan("[firmware]\nversion = \"3\"\nfile = \"P80.bin\"\n", folder.Path() / "plan.toml");
  const std::string bytes = "firmware bytes";
  EXPECT_EQ(plan.Firmware->Sha256, Sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  EXPECT_EQ(plan.Firmware->FileName, "P80.bin");
}

// ---- verdicts --------------------------------------------------------------------------

TStepRow Row(const std::string& step, const std::string& interface, const std::string& outcome, std::int64_t job) {
  TStepRow row;
  row.Step = step;
  row.Interface = interface;
  row.Outcome = outcome;
  row.Final = outcome != "" && outcome != "sent-waiting";
  row.Run = "run";
  row.Job = job;
  row.Action = job;
  row.StartedMs = job * 1000;
  row.EndedMs = row.Final ? std::optional<std::int64_t>(job * 1000 + 500) : std::nullopt;
  return row;
}

TReadingRow Read(std::int64_t atMs, const std::string& notReady, std::int64_t verifies = 0,
                 const std::string& firmware = "") {
  TReadingRow reading;
  reading.TimeMs = atMs;
  reading.Outcome = "answered";
  reading.IdentityPath = true;
  reading.NotReady = notReady;
  reading.VerifiesRun = verifies != 0 ? "run" : "";
  reading.VerifiesJob = verifies;
  reading.Firmware = firmware;
  return reading;
}

TEST(StationPlan, AUnitPassesOnlyWhenEveryRequiredStepPassed) {
  TStationPlan plan;
  plan.Firmware = TPlanFirmware{"3.1.4", std::nullopt, "", std::nullopt, std::nullopt};
  plan.Prints = {{"parallel", "receipt.bin", std::nullopt, std::nullopt, std::nullopt}};
  plan.Parameters = TPlanParameters{};
  plan.CutterCount = 50;
  plan.Verify = true;
  plan.FinalReady = true;
  const auto parameters = [](TUnitRecord& r, const std::string& block) {
    for (const auto& [name, command] :
         {std::pair<std::string, std::string>{"Base Parameter", block}, {"PNPA", "1F 72 00"}, {"BAP", "1F 74 00"}}) {
      TStepRow row = Row("parameters", "firmware", "completed", 20 + static_cast<std::int64_t>(r.Steps.size()));
      row.Action = 20;
      row.JobName = name;
      row.Command = command;
      r.Steps.push_back(row);
    }
  };
  const std::string sent = HexBytes(BuildBaseParameterBlock({}));
  const auto passing = [&] {
    TUnitRecord r;
    TStepRow firmware = Row("firmware", "firmware", "completed", 1);
    firmware.FirmwareAfter = "3.1.4";
    r.Steps.push_back(firmware);
    TStepRow print = Row("print", "parallel", "completed", 2);
    print.File = "receipt.bin";
    r.Steps.push_back(print);
    parameters(r, sent);
    TStepRow cutter = Row("cutter-test", "firmware", "completed", 40);
    cutter.Total = 200;
    r.Steps.push_back(cutter);
    r.Readings.push_back(Read(2600, "", 2));
    r.Readings.push_back(Read(50'000, "near-end"));
    return r;
  };
  struct TCase {
    const char* Name;
    std::function<void(TUnitRecord&)> Change;
    TUnitVerdict Verdict;
    const char* Step;    // the step that decides it ("" when passed)
    const char* Reason;  // a part of its reason
  };
  const TCase cases[] = {
      {"all passed", [](TUnitRecord&) {}, TUnitVerdict::Passed, "", ""},
      {"another version", [](TUnitRecord& r) { r.Steps[0].FirmwareAfter = "3.1.3"; }, TUnitVerdict::Failed, "firmware",
       "firmware 3.1.3 after the download, not 3.1.4"},
      {"the version not read", [](TUnitRecord& r) { r.Steps[0].FirmwareAfter.clear(); }, TUnitVerdict::Incomplete,
       "firmware", "not read"},
      {"paper out after the print",
       [](TUnitRecord& r) { r.Readings[0].NotReady = "paper-out"; }, TUnitVerdict::Failed, "print parallel",
       "not ready after the print test: paper-out"},
      // Any later reading of the unit on its identity path would have told of the paper.
      {"no reading after the print", [](TUnitRecord& r) { r.Readings.clear(); }, TUnitVerdict::Incomplete,
       "print parallel", "no reading after the print test"},
      {"the print's job still pending",
       [](TUnitRecord& r) {
         r.Steps[1].Final = false;
         r.Steps[1].Outcome = "sent";
       },
       TUnitVerdict::Incomplete, "print parallel", "still pending"},
      {"the print aborted", [](TUnitRecord& r) { r.Steps[1].Outcome = "aborted"; }, TUnitVerdict::Failed,
       "print parallel", "aborted"},
      {"another print file", [](TUnitRecord& r) { r.Steps[1].File = "other.bin"; }, TUnitVerdict::Incomplete,
       "print parallel", "no parallel print test of receipt.bin"},
      {"other parameters sent",
       [&](TUnitRecord& r) {
         r.Steps[2].Command = HexBytes(BuildBaseParameterBlock({.BaudIndex = 5}));
       },
       TUnitVerdict::Failed, "parameters", "Base Parameter sent 1F 73 05"},
      {"a cut short cutter test", [](TUnitRecord& r) { r.Steps[5].Total = 40; }, TUnitVerdict::Failed, "cutter-test",
       "10 cuts, the plan asks for 50"},
      {"the last reading not ready", [](TUnitRecord& r) { r.Readings[1].NotReady = "cover-open"; },
       TUnitVerdict::Failed, "final reading", "cover-open"},
      {"no last reading", [](TUnitRecord& r) { r.Readings.pop_back(); }, TUnitVerdict::Incomplete, "final reading",
       "no reading after the last step"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TUnitRecord record = passing();
    c.Change(record);
    const TJudgement judgement = JudgeUnit(record, plan, 3'000'000);
    EXPECT_EQ(judgement.Verdict, c.Verdict) << UnitVerdictName(judgement.Verdict);
    ASSERT_EQ(judgement.Steps.size(), 5u);
    for (const TStepJudgement& step : judgement.Steps) {
      if (step.Step == c.Step) {
        EXPECT_NE(step.Verdict, TStepVerdict::Passed);
        EXPECT_NE(step.Reason.find(c.Reason), std::string::npos) << step.Reason;
      } else if (*c.Step == '\0' || step.Step != "final reading") {
        EXPECT_EQ(step.Verdict, TStepVerdict::Passed) << step.Step << ": " << step.Reason;
      }
    }
  }
  const TJudgement nearEnd = JudgeUnit(passing(), plan, 3'000'000);
  EXPECT_EQ(nearEnd.Steps.back().Note, "paper near its end") << "said, and no failure";
}

// The reader against many broken plans, made by mutating real ones: it either reads one
// or refuses it with a reason; it never crashes or runs away (the sanitizer build runs
// this too).
TEST(StationPlan, TheReaderHoldsAgainstBrokenPlans) {
  const std::string seeds[] = {
      kWholePlan,
      "[firmware]\nversion = \"3\"\n[[print]]\ninterface = \"usb\"\nfile = \"a.bin\"\n",
      "[parameters]\ncode_page = 47\nbaud = \"1200\"\n[final]\nready = true\n",
  };
  const std::string pieces[] = {"[", "]", "[[", "]]", "=", "\"", "'''", "\n", "#", "{", "}", ",", "0x", "1e999",
                                "\\u00", "\xFF", "\xE4\xB8", "inf", "nan", "[print]", "[[firmware]]", "a.b.c"};
  std::mt19937 random(20261213);
  std::size_t read = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[random() % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = text.empty() ? 0 : random() % text.size();
      switch (random() % 4) {
        case 0: text.insert(at, pieces[random() % std::size(pieces)]); break;
        case 1: text.erase(at, 1 + random() % 8); break;
        case 2:
          if (!text.empty()) text[at] = static_cast<char>(random() % 256);
          break;
        case 3: text.insert(at, text.substr(random() % (text.size() + 1), random() % 40)); break;
      }
    }
    try {
      ParseStationPlan(text, kPlan);
      ++read;
    } catch (const EPlanError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("/station/plan.toml: ")) << error.what();
      ++refused;
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_GT(read + refused, 2999u);
}

}  // namespace
}  // namespace talven
