// The virtual printer's pure parts: the control lines a user types, the firmware version
// a downloaded file gives, and the splitting of standard input into lines.
#include "tools/vprinter/printer/ControlLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/vprinter/ControlInput.h"
#include "tools/vprinter/printer/FirmwareVersion.h"

namespace talven::vprinter {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TLineCase {
  const char* Line;
  std::optional<TCondition> Condition;
  std::optional<bool> DrawerOpen;
  std::optional<TFault> Fault;
  std::optional<unsigned> Baud = {};
  bool AfterJob = false;
};

TEST(ControlLine, AcceptsEachFormAndIgnoresBlanksAndComments) {
  const std::vector<TLineCase> cases = {
      {"state paper-out", TCondition::PaperOut, {}, {}},
      {"  state\tnear-end \r", TCondition::NearEnd, {}, {}},
      {"state cutter-error", TCondition::CutterError, {}, {}},
      {"drawer open", {}, true, {}},
      {"drawer closed", {}, false, {}},
      {"fault partial-id", {}, {}, TFault::PartialId},
      {"fault none", {}, {}, TFault::None},
      {"baud 115200", {}, {}, {}, 115200},
      {"baud 1200", {}, {}, {}, 1200},
      {"state paper-out after-job", TCondition::PaperOut, {}, {}, {}, true},
  };
  for (const TLineCase& c : cases) {
    SCOPED_TRACE(c.Line);
    const auto command = ParseControlLine(c.Line);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->Condition, c.Condition);
    EXPECT_EQ(command->DrawerOpen, c.DrawerOpen);
    EXPECT_EQ(command->Fault, c.Fault);
    EXPECT_EQ(command->Baud, c.Baud);
    EXPECT_EQ(command->AfterJob, c.AfterJob);
  }
  for (const char* nothing : {"", "   \r", "# state paper-out"}) EXPECT_FALSE(ParseControlLine(nothing)) << nothing;
  // Another unit on the same cable: the text is the rest of the line, blanks inside kept.
  const auto identity = ParseControlLine("identity serial-number SN'7\";--\\ B \r");
  ASSERT_TRUE(identity && identity->Identity);
  EXPECT_EQ(identity->Identity->first, "serial-number");
  EXPECT_EQ(identity->Identity->second, "SN'7\";--\\ B");
  EXPECT_EQ(ParseControlLine("identity firmware 3.1.4")->Identity->second, "3.1.4");
}

TEST(ControlLine, RejectsAnythingElseSayingWhatIsAccepted) {
  for (const char* line : {"state", "state paper out", "State ready", "state jammed", "drawer", "drawer half",
                           "fault", "fault loud", "paper-out", "state ready now", "\x01\xFF", "baud", "baud 300",
                           "baud 19200x", "baud fast", "state jammed after-job", "drawer open after-job",
                           "identity serial-number", "identity colour red",
                           "identity model 0123456789012345678901234567890123456789X"}) {
    SCOPED_TRACE(line);
    try {
      ParseControlLine(line);
      ADD_FAILURE() << "accepted";
    } catch (const EControlLineError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("expected state ready|"), std::string::npos) << what;
      EXPECT_EQ(what.find('\x01'), std::string::npos) << "unprintable bytes are shown as they came";
    }
  }
}

Bytes File(std::size_t size, const std::string& field) {
  Bytes file(size, 0xA5);
  for (std::size_t i = 0; i < 16 && 8 + i < size; ++i) file[8 + i] = i < field.size() ? field[i] : 0;
  return file;
}

TEST(FirmwareVersion, IsTheVersionFieldWhenItHoldsTextElseTheCrc) {
  const Bytes full = File(300, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(FirmwareVersionOf(full.data(), full.size()), "ABCDEFGHIJKLMNOP");
  const Bytes padded = File(300, "3.1.4 beta");
  EXPECT_EQ(FirmwareVersionOf(padded.data(), padded.size()), "3.1.4 beta");

  // Not text padded with zeros: a byte after the padding, a leading blank, an empty
  // field, a control byte, or a file too short to hold the field.
  Bytes afterPadding = File(300, "1.0");
  afterPadding[20] = 'x';
  for (const Bytes& file : {afterPadding, File(300, " 1.0"), File(300, ""), File(300, "1.0\x07"), File(20, "1.0")}) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "CRC-%08X", static_cast<unsigned>(Crc32(file.data(), file.size())));
    EXPECT_EQ(FirmwareVersionOf(file.data(), file.size()), crc);
  }
  // The CRC of zip and PNG: its standard check value.
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
}

std::vector<std::string> Texts(const std::vector<TControlInput::TLine>& lines, std::vector<bool>* tooLong = nullptr) {
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    texts.push_back(line.Text);
    if (tooLong) tooLong->push_back(line.TooLong);
  }
  return texts;
}

TEST(ControlInput, HandsOnWholeLinesAcrossReadsAndMarksOverlongOnes) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  TControlInput input(ends[0]);
  auto write = [&](const std::string& text) {
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  write("state ready\nfault si");
  EXPECT_EQ(Texts(input.Read()), (std::vector<std::string>{"state ready"}));
  write("lent\n" + std::string(300, 'a') + "\ndrawer open");
  std::vector<bool> tooLong;
  EXPECT_EQ(Texts(input.Read(), &tooLong),
            (std::vector<std::string>{"fault silent", std::string(TControlInput::kMaxLine + 1, 'a')}));
  EXPECT_EQ(tooLong, (std::vector<bool>{false, true}));
  ::close(ends[1]);
  // The end of input hands on the last line without its line end, then nothing more.
  EXPECT_EQ(Texts(input.Read()), (std::vector<std::string>{"drawer open"}));
  EXPECT_EQ(input.Fd(), -1);
  ::close(ends[0]);
}

}  // namespace
}  // namespace talven::vprinter
