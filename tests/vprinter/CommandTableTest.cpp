#include "tools/vprinter/commands/CommandTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/vprinter/decoder/PrinterDecoder.h"

namespace talven::commands {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct TLengthCase {
  Bytes Command;  // one whole command, parameters and data included
  const char* Shape;
};

// One or more instances of every command of the set, each exactly as long as it is.
std::vector<TLengthCase> Cases() {
  const Bytes digits12 = {'5', '9', '0', '1', '2', '3', '4', '1', '2', '3', '4', '5'};
  return {
      {{DLE, 0x04, 0x01}, "real-time status"},
      {{DLE, 0x05, 0x02}, "real-time request"},
      {{DLE, 0x14, 0x01, 0x00, 0x01}, "pulse"},
      {{DLE, 0x14, 0x07, 0x01}, "buzzer off"},
      {{DLE, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}, "clear buffers"},
      {{ESC, 0x0C}, "fixed"},
      {{ESC, ' ', 2}, "fixed"},
      {{ESC, '!', 0x38}, "fixed"},
      {{ESC, '$', 0x20, 0x01}, "fixed"},
      {{ESC, '%', 1}, "fixed"},
      {Join({{ESC, '&', 3, 'A', 'B', 2}, Bytes(6, 0x55), {1}, Bytes(3, 0xAA)}), "characters, each with its width"},
      {{ESC, '(', 'A', 4, 0, '0', '1', 3, 9}, "length field"},
      {Join({{ESC, '*', 33, 2, 0}, Bytes(6, 0xFF)}), "24-dot columns"},
      {Join({{ESC, '*', 0, 3, 0}, Bytes(3, 0xFF)}), "8-dot columns"},
      {{ESC, '-', 1}, "fixed"},
      {{ESC, '2'}, "fixed"},
      {{ESC, '3', 24}, "fixed"},
      {{ESC, '<'}, "fixed"},
      {{ESC, '=', 1}, "fixed"},
      {{ESC, '?', 'A'}, "fixed"},
      {{ESC, '@'}, "fixed"},
      {{ESC, 'B', 2, 3}, "fixed"},
      {{ESC, 'D', 8, 16, 0}, "ended by NUL"},
      {Join({{ESC, 'D'}, Bytes(32, 8)}), "32 stops at most"},
      {{ESC, 'E', 1}, "fixed"},
      {{ESC, 'G', 1}, "fixed"},
      {{ESC, 'J', 40}, "fixed"},
      {{ESC, 'K', 40}, "fixed"},
      {{ESC, 'L'}, "fixed"},
      {{ESC, 'M', '1'}, "fixed"},
      {{ESC, 'R', 2}, "fixed"},
      {{ESC, 'S'}, "fixed"},
      {{ESC, 'T', 1}, "fixed"},
      {{ESC, 'U', 1}, "fixed"},
      {{ESC, 'V', 1}, "fixed"},
      {{ESC, 'W', 0, 0, 0, 0, 0x40, 0x02, 0x7E, 0x04}, "fixed"},
      {{ESC, '\\', 0x10, 0x00}, "fixed"},
      {{ESC, 'a', '1'}, "fixed"},
      {{ESC, 'c', '5', 1}, "fixed"},
      {{ESC, 'd', 3}, "fixed"},
      {{ESC, 'e', 3}, "fixed"},
      {{ESC, 'i'}, "fixed"},
      {{ESC, 'm'}, "fixed"},
      {{ESC, 'p', 0, 0x80, 0x80}, "fixed"},
      {{ESC, 'r', 1}, "fixed"},
      {{ESC, 't', 16}, "fixed"},
      {{ESC, 'u', 0}, "fixed"},
      {{ESC, 'v'}, "fixed"},
      {{ESC, '{', 1}, "fixed"},
      {{FS, '!', 0x0C}, "fixed"},
      {{FS, '&'}, "fixed"},
      {{FS, '(', 'A', 2, 0, '0', 0}, "length field"},
      {{FS, '(', 'C', 2, 0, '0', 2}, "length field"},
      {{FS, '-', 1}, "fixed"},
      {{FS, '.'}, "fixed"},
      {Join({{FS, '2', 0xFE, 0xA1}, Bytes(72, 0x18)}), "fixed"},
      {{FS, '?', 0xFE, 0xA1}, "fixed"},
      {{FS, 'C', 1}, "fixed"},
      {{FS, 'S', 2, 3}, "fixed"},
      {{FS, 'W', 1}, "fixed"},
      {{FS, 'g', '1', 0, 0, 0, 0, 0, 2, 0, 'A', 'B'}, "write: a length field"},
      {{FS, 'g', '2', 0, 0, 0, 0, 0, 5, 0}, "read"},
      {{FS, 'p', 1, 3}, "fixed"},
      {Join({{FS, 'q', 2, 1, 0, 1, 0}, Bytes(8, 0x0F), {2, 0, 1, 0}, Bytes(16, 0xF0)}), "images, each with its size"},
      {{GS, '!', 0x11}, "fixed"},
      {{GS, '$', 0x30, 0x00}, "fixed"},
      {{GS, '(', 'k', 3, 0, '1', 'C', 4}, "length field"},
      {Join({{GS, '(', 'L', 12, 0, '0', 'p', '0', 1, 1, '1', 8, 0, 2, 0}, Bytes(2, 0x3C)}), "length field"},
      {Join({{GS, '*', 1, 2}, Bytes(16, 0x81)}), "x * y * 8 bytes"},
      {{GS, '/', '3'}, "fixed"},
      {Join({{GS, '8', 'L', 12, 0, 0, 0, '0', 'p', '0', 1, 1, '1', 8, 0, 2, 0}, Bytes(2, 0x3C)}), "32-bit length field"},
      {{GS, ':'}, "fixed"},
      {{GS, 'B', 1}, "fixed"},
      {{GS, 'C', '0', 5, 0}, "counter print mode"},
      {{GS, 'C', '1', 1, 0, 99, 0, 1, 1}, "counter range"},
      {{GS, 'C', ';', '1', ';', '9', ';', '1', ';', '1', ';', '1', ';'}, "counter fields, each ended by ;"},
      {{GS, 'E', 1}, "fixed"},
      {{GS, 'H', 2}, "fixed"},
      {{GS, 'I', 67}, "fixed"},
      {{GS, 'L', 0x60, 0x00}, "fixed"},
      {{GS, 'P', 0xCB, 0xCB}, "fixed"},
      {{GS, 'T', 1}, "fixed"},
      {{GS, 'V', 0}, "cut"},
      {{GS, 'V', 'B', 0}, "feed and cut"},
      {{GS, 'V', 'a', 20}, "preset cut"},
      {{GS, 'V', 'g', 20}, "feed, cut, feed back"},
      {{GS, 'W', 0x80, 0x01}, "fixed"},
      {{GS, 'Z', 2}, "fixed"},
      {{GS, '\\', 0x10, 0x00}, "fixed"},
      {{GS, '^', 1, 0, 0}, "fixed"},
      {{GS, 'a', 0x0F}, "fixed"},
      {{GS, 'b', 1}, "fixed"},
      {{GS, 'c'}, "fixed"},
      {{GS, 'f', 1}, "fixed"},
      {{GS, 'g', '0', 0, 20, 0}, "fixed"},
      {{GS, 'h', 80}, "fixed"},
      {Join({{GS, 'k', 2}, digits12, {0}}), "ended by NUL"},
      {Join({{GS, 'k', 73, 5}, {'{', 'B', 'A', 'B', 'C'}}), "a count byte"},
      {{GS, 'k', 20}, "no such kind: the kind byte alone"},
      {{GS, 'r', 1}, "fixed"},
      {Join({{GS, 'v', '0', 0, 2, 0, 3, 0}, Bytes(6, 0x5A)}), "x bytes times y rows"},
      {{GS, 'w', 2}, "fixed"},
      {{GS, 'z', '0', 0, 1}, "fixed"},
      {{US, 'r', 1}, "the reprint switch"},
      {{US, 'r'}, "the restart, a byte after it that is no switch value"},
      {{US, 's', 2, 0, 0, 0, 0, 0, 0xFF, 0, 0}, "fixed"},
      {{US, 't', 1}, "fixed"},
      {Join({{US, 'u', 0, 0, 0, 4}, Bytes(4, 0x11)}), "big-endian length field"},
  };
}

std::string Hex(const Bytes& bytes) { return HexBytes(bytes.data(), bytes.size()); }

// What a job takes after the command: a byte that would print if the command left it.
const Bytes kAfter = {'X'};

TEST(CommandTable, EveryKnownCommandTakesExactlyItsBytes) {
  std::set<std::pair<int, int>> covered;
  for (const TLengthCase& c : Cases()) {
    SCOPED_TRACE(Hex(c.Command) + " (" + c.Shape + ")");
    covered.insert({c.Command[0], c.Command[1]});
    const Bytes job = Join({c.Command, kAfter});
    const auto length = CommandLength(job.data(), job.size(), true);
    ASSERT_TRUE(length);
    EXPECT_TRUE(length->Known);
    EXPECT_EQ(length->Length, c.Command.size());
    EXPECT_NE(FindCommand(job.data(), job.size()), nullptr);
    EXPECT_FALSE(CommandName(job.data(), job.size()).empty());
    // Fewer bytes never make a shorter command: the length waits for what decides it.
    for (std::size_t n = 1; n < c.Command.size(); ++n) {
      const auto early = CommandLength(c.Command.data(), n, false);
      if (early) {
        EXPECT_EQ(early->Length, c.Command.size()) << "from " << n << " bytes";
      }
    }
    // The log's decoder takes the same bytes: what follows is text of its own.
    TPrinterDecoder decoder;
    auto lines = decoder.Feed(job.data(), job.size());
    for (auto& line : decoder.Finish()) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back().Offset, c.Command.size());
    EXPECT_EQ(lines.back().Text, "text: \"X\"");
  }
  for (const TKnownCommand& known : KnownCommands()) {
    EXPECT_TRUE(covered.count({known.Prefix, known.Command})) << "no length case for " << known.Name;
  }
}

TEST(CommandTable, APrefixWithAByteThatStartsNoCommandTakesBoth) {
  struct TCase {
    Bytes Bytes_;
    std::size_t Length;
  };
  for (const TCase& c : {TCase{{ESC, 'z', 'X'}, 2}, TCase{{FS, 0x7F, 'X'}, 2}, TCase{{GS, 0xFF, 'X'}, 2},
                         TCase{{ESC, ESC, '@'}, 2}, TCase{{GS, 0x0A}, 2}, TCase{{US, 'x'}, 2},
                         // A real-time command may start at the second byte: the prefix alone.
                         TCase{{ESC, DLE, 0x04, 0x01}, 1},
                         // DLE that starts no real-time command is a byte of its own.
                         TCase{{DLE, 'A'}, 1}, TCase{{GS, 'v', '1'}, 2}}) {
    SCOPED_TRACE(Hex(c.Bytes_));
    const auto length = CommandLength(c.Bytes_.data(), c.Bytes_.size(), true);
    ASSERT_TRUE(length);
    EXPECT_FALSE(length->Known);
    EXPECT_EQ(length->Length, c.Length);
  }
}

TEST(CommandTable, LongDataIsToldFromItsHeaderAlone) {
  // 4 GB announced, a few bytes at hand: the length is known, the data not there.
  const Bytes graphics = {GS, '8', 'L', 0xFF, 0xFF, 0xFF, 0xFF, '0'};
  EXPECT_EQ(CommandLength(graphics.data(), graphics.size(), false)->Length, 7 + 0xFFFFFFFFull);
  const Bytes raster = {GS, 'v', '0', 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(CommandLength(raster.data(), raster.size(), false)->Length, 8 + 65535ull * 65535ull);
  // Data ended by a byte: bounded, never waited for without end.
  Bytes barcode = {GS, 'k', 4};
  barcode.insert(barcode.end(), 300, 'A');
  EXPECT_EQ(CommandLength(barcode.data(), barcode.size(), false)->Length, 3u + 255u);
  // Cut off by the end of a job: no length.
  EXPECT_FALSE(CommandLength(barcode.data(), 10, true));
  // GS V and US r with nothing after them at the end of a job: two bytes.
  const Bytes cut = {GS, 'V'};
  EXPECT_FALSE(CommandLength(cut.data(), cut.size(), false));
  EXPECT_EQ(CommandLength(cut.data(), cut.size(), true)->Length, 2u);
}

TEST(CommandTable, NamesTheCommandsBytesAndGroup) {
  const Bytes qr = {GS, '(', 'k', 3, 0, '1', 'C', 4};
  EXPECT_EQ(CommandBytesName(qr.data(), qr.size()), "GS ( k");
  EXPECT_EQ(CommandName(qr.data(), qr.size()), "2D code");
  const Bytes mode = {ESC, '!', 0};
  EXPECT_EQ(CommandBytesName(mode.data(), mode.size()), "ESC !");
  EXPECT_EQ(CommandName(mode.data(), mode.size()), "print mode");
  const Bytes unknown = {ESC, 'z'};
  EXPECT_EQ(CommandBytesName(unknown.data(), unknown.size()), "1B 7A");
  EXPECT_EQ(CommandName(unknown.data(), unknown.size()), "");
}

}  // namespace
}  // namespace talven::commands
