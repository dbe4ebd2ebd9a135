// The printer's serial interface at its rate: a host whose line is set to another rate
// gets garbage through in both directions, as with a real printer, and a paced line is
// read no faster than its rate carries bytes.
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/vprinter/VprinterHarness.h"

namespace talven::test {
namespace {

using std::chrono::steady_clock;

// The line set to `speed` by its opener, as a station's serial component sets it.
void SetSpeed(const TPrinterPeer& line, speed_t speed) {
  termios settings{};
  ASSERT_EQ(::tcgetattr(line.Fd(), &settings), 0);
  ::cfsetspeed(&settings, speed);
  ASSERT_EQ(::tcsetattr(line.Fd(), TCSANOW, &settings), 0);
}

TEST(SerialRate, BytesAtAnotherRateArriveAsFFAndTheAnswersGoBackSo) {
  TVprinterRun printer;
  ASSERT_TRUE(printer.Start()) << printer.Out();
  const auto line = printer.Open(TLine::Serial);
  ASSERT_TRUE(line);
  // An opener that sets no rate finds the printer's, the factory's 19200.
  EXPECT_EQ(line->Ask({0x1D, 0x61, 0x0F}, 4), (Bytes{0x10, 0x00, 0x00, 0x00}));

  SetSpeed(*line, B115200);
  ASSERT_TRUE(line->Send(Concat({BytesOf("hi"), {0x0A}})));
  ASSERT_TRUE(printer.WaitForOut("] line at 115200 baud, printer at 19200: each byte arrives as FF\n")) << printer.Out();
  EXPECT_TRUE(printer.WaitForOut("] unknown: FF FF FF\n")) << printer.Out();
  // The automatic status, pushed by a change, leaves at the printer's rate: garbage here.
  ASSERT_TRUE(printer.Say("state paper-out", "vprinter: state paper-out"));
  EXPECT_EQ(line->Read(4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

  // Set to the line's rate, the printer understands it again.
  ASSERT_TRUE(printer.Say("baud 115200", "vprinter: baud 115200"));
  EXPECT_EQ(line->Ask({0x10, 0x04, 0x01}, 1), (Bytes{0x1A}));
  EXPECT_EQ(CountOf(printer.Out(), "] line at "), 1u) << "said once for the job" << printer.Out();
}

TEST(SerialRate, APacedLineIsReadNoFasterThanItsRate) {
  TVprinterRun printer;
  ASSERT_TRUE(printer.Start({"--baud", "9600", "--pace", "--gap", "200"})) << printer.Out();
  const auto line = printer.Open(TLine::Serial);
  ASSERT_TRUE(line);
  SetSpeed(*line, B9600);
  // 480 bytes: half a second of a 9600-baud line, ten bits a byte. They all fit in the
  // pseudo-terminal at once; the printer takes them at the line's pace.
  const Bytes text = Concat({Bytes(479, 'x'), {0x0A}});
  const auto sent = steady_clock::now();
  ASSERT_TRUE(line->Send(text));
  ASSERT_TRUE(printer.WaitForOut("[serial #1] end of job, 480 bytes")) << printer.Out();
  EXPECT_GE(steady_clock::now() - sent, std::chrono::milliseconds(450));
  EXPECT_FALSE(Contains(printer.Out(), "] line at ")) << printer.Out();
}

}  // namespace
}  // namespace talven::test
