#include "parameters/FactoryParameters.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talven {
namespace {

using Block = std::array<std::uint8_t, 11>;

constexpr Block kStartupBlock = {0x1F, 0x73, 0x02, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0xFF, 0x00, 0x00};

TEST(BaseParameterBlock, StartupValues) {
  EXPECT_EQ(BuildBaseParameterBlock(TBaseParameters{}), kStartupBlock);
  EXPECT_EQ(BuildBaseParameterBlock(StartupBaseParameters), kStartupBlock);
}

struct SingleChange {
  const char* Name;
  std::function<void(TBaseParameters&)> Change;
  std::size_t Byte;
  std::uint8_t Value;
};

TEST(BaseParameterBlock, EachControlChangesOnlyItsByte) {
  const std::vector<SingleChange> cases = {
      {"cutterUnchecked", [](auto& p) { p.Cutter = false; }, 3, 0x01},
      {"buzzerUnchecked", [](auto& p) { p.Buzzer = false; }, 4, 0x01},
      {"drawerUnchecked", [](auto& p) { p.Drawer = false; }, 5, 0x01},
      {"baud4800", [](auto& p) { p.BaudIndex = 0; }, 2, 0x00},
      {"baud1200LastInList", [](auto& p) { p.BaudIndex = 6; }, 2, 0x06},
      {"forty chars", [](auto& p) { p.CharsPerLineIndex = 1; }, 6, 0x01},
      {"darker", [](auto& p) { p.DensityIndex = 1; }, 7, 0x01},
      {"Cp874", [](auto& p) { p.CodePageRow = 48; }, 8, 0x2F},
      {"CP862 Hebrew", [](auto& p) { p.CodePageRow = 16; }, 8, 0x0F},
      {"CP437", [](auto& p) { p.CodePageRow = 5; }, 8, 0x00},
      {"parityEven", [](auto& p) { p.ParityIndex = 2; }, 9, 0x02},
      {"fontC", [](auto& p) { p.FontIndex = 2; }, 10, 0x02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBaseParameters parameters;
    c.Change(parameters);
    Block expected = kStartupBlock;
    expected[c.Byte] = c.Value;
    EXPECT_EQ(BuildBaseParameterBlock(parameters), expected);
  }
}

TEST(BaseParameterBlock, IndexOutsideItsListIsRejected) {
  const std::vector<std::pair<const char*, std::function<void(TBaseParameters&)>>> cases = {
      {"baud -1", [](auto& p) { p.BaudIndex = -1; }},
      {"baud 7", [](auto& p) { p.BaudIndex = 7; }},
      {"chars 2", [](auto& p) { p.CharsPerLineIndex = 2; }},
      {"density 2", [](auto& p) { p.DensityIndex = 2; }},
      {"code page -1", [](auto& p) { p.CodePageRow = -1; }},
      {"code page 49", [](auto& p) { p.CodePageRow = 49; }},
      {"parity 3", [](auto& p) { p.ParityIndex = 3; }},
      {"font 3", [](auto& p) { p.FontIndex = 3; }},
      {"font 256 would wrap to 0", [](auto& p) { p.FontIndex = 256; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    TBaseParameters parameters;
    change(parameters);
    EXPECT_THROW(BuildBaseParameterBlock(parameters), std::out_of_range);
  }
}

TEST(Switches, AreNotInverted) {
  using Command = std::array<std::uint8_t, 3>;
  EXPECT_EQ(BuildReprintCommand(false), (Command{0x1F, 0x72, 0x00}));
  EXPECT_EQ(BuildReprintCommand(true), (Command{0x1F, 0x72, 0x01}));
  EXPECT_EQ(BuildBeepAfterPrintCommand(false), (Command{0x1F, 0x74, 0x00}));
  EXPECT_EQ(BuildBeepAfterPrintCommand(true), (Command{0x1F, 0x74, 0x01}));
}

TEST(JobNames, AreTheSpoolerNames) {
  EXPECT_STREQ(BaseParameterJobName, "Base Parameter");
  EXPECT_STREQ(ReprintJobName, "PNPA");
  EXPECT_STREQ(BeepAfterPrintJobName, "BAP");
}

}  // namespace
}  // namespace talven
