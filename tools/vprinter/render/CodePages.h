// The printer's text encodings: which code pages of the station's code page table the
// renderer knows, and the conversion of their bytes to Unicode through iconv (glibc's
// converters; no tables of our own).
//
// Single-byte pages only replace the upper half (0x80 to 0xFF); the lower half is ASCII on
// every page, as on the printer. Double-byte text (the Chinese mode) is GB 18030, or the
// factory page's BIG5, UTF-8, Shift-JIS or EUC-KR.
//
// Thread contract: TTextConverter keeps caches and belongs to one thread at a time; the
// table is constant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

namespace talven::render {

struct TCodePageInfo {
  std::uint8_t Number;  // as in the station's table: the parameter block's byte 8, ESC t's n
  const char* Label;
  // glibc's converter for it; nullptr when none exists here. The page is then drawn as
  // CP437 and the job's log says so.
  const char* Iconv;
};

// Every row of the station's table, in its order.
extern const std::array<TCodePageInfo, 49> CodePages;

// The row with this number, or nullptr when the table has none.
const TCodePageInfo* FindCodePage(std::uint8_t number);

// True for a multi-byte page of the table (251 to 255).
bool IsMultiBytePage(std::uint8_t number);

// Characters drawn in a 24-dot double-byte cell when they come as UTF-8 (East Asian wide
// characters); in the other double-byte encodings every two- or four-byte character is wide.
bool IsWideCharacter(char32_t c);

class TTextConverter {
 public:
  TTextConverter();
  ~TTextConverter();
  TTextConverter(const TTextConverter&) = delete;
  TTextConverter& operator=(const TTextConverter&) = delete;

  // Whether single-byte code table `number` is converted as itself (not as CP437).
  static bool Converts(std::uint8_t number);

  // The character of `byte` (0x80 to 0xFF) in single-byte code table `number`; 0 when the
  // page has none there (an unassigned byte or a control code).
  char32_t UpperHalf(std::uint8_t number, std::uint8_t byte);

  // Length (1 to 4) of the character that starts at `p` in multi-byte page `page`, given
  // the `n` bytes that follow (n >= 1); 0 when the bytes there are no character or end too
  // early. `p[0]` is 0x80 or above.
  static std::size_t SequenceLength(std::uint8_t page, const std::uint8_t* p, std::size_t n);

  // The character of a sequence that SequenceLength accepted; 0 when the encoding has none.
  char32_t Decode(std::uint8_t page, const std::uint8_t* p, std::size_t length);

 private:
  class TConverter;
  TConverter& ConverterFor(const char* name);

  std::map<std::uint8_t, std::array<char32_t, 128>> tables_;
  std::map<const char*, std::unique_ptr<TConverter>> converters_;
  std::unordered_map<std::uint64_t, char32_t> decoded_;
};

}  // namespace talven::render
