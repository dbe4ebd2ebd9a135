#include "tools/vprinter/render/CodePages.h"

#include <iconv.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "tools/vprinter/render/PrinterState.h"

namespace talven::render {

// Katakana is Shift-JIS's single-byte half (0xA1 to 0xDF). Pages marked nullptr have no
// glibc converter: CP755, the two Iran pages, Latvian, the two Thai pages and CP720.
const std::array<TCodePageInfo, 49> CodePages = {{
    {255, "CHINESE", "GB18030"},
    {254, "BIG5", "BIG5"},
    {253, "UTF-8", "UTF-8"},
    {252, "SHIFT-JIS", "SHIFT_JIS"},
    {251, "EUC-KR", "EUC-KR"},
    {0, "CP437", "CP437"},
    {1, "Katakana", "SHIFT_JIS"},
    {2, "CP850", "CP850"},
    {3, "CP860", "CP860"},
    {4, "CP863", "CP863"},
    {5, "CP865", "CP865"},
    {6, "WCP1251", "CP1251"},
    {7, "CP866", "CP866"},
    {8, "MIK", "MIK"},
    {9, "CP755", nullptr},
    {10, "Iran", nullptr},
    {15, "CP862", "CP862"},
    {16, "WCP1252", "CP1252"},
    {17, "WCP1253", "CP1253"},
    {18, "CP852", "CP852"},
    {19, "CP858", "CP858"},
    {20, "Iran II", nullptr},
    {21, "Latvian", nullptr},
    {22, "CP864", "CP864"},
    {23, "ISO-8859-1", "ISO-8859-1"},
    {24, "CP737", "CP737"},
    {25, "WCP1257", "CP1257"},
    {26, "Thai", nullptr},
    {27, "CP720", nullptr},
    {28, "CP855", "CP855"},
    {29, "CP857", "CP857"},
    {30, "WCP1250", "CP1250"},
    {31, "CP775", "CP775"},
    {32, "WCP1254", "CP1254"},
    {33, "WCP1255", "CP1255"},
    {34, "WCP1256", "CP1256"},
    {35, "WCP1258", "CP1258"},
    {36, "ISO-8859-2", "ISO-8859-2"},
    {37, "ISO-8859-3", "ISO-8859-3"},
    {38, "ISO-8859-4", "ISO-8859-4"},
    {39, "ISO-8859-5", "ISO-8859-5"},
    {40, "ISO-8859-6", "ISO-8859-6"},
    {41, "ISO-8859-7", "ISO-8859-7"},
    {42, "ISO-8859-8", "ISO-8859-8"},
    {43, "ISO-8859-9", "ISO-8859-9"},
    {44, "ISO-8859-15", "ISO-8859-15"},
    {45, "Thai2", nullptr},
    {46, "CP856", "CP856"},
    {47, "CP874", "CP874"},
}};

namespace {

// The decoded cache holds at most this many characters: a job of random double-byte
// text must not grow it without end.
constexpr std::size_t kMaxDecoded = 1 << 16;

bool Between(std::uint8_t b, std::uint8_t low, std::uint8_t high) { return b >= low && b <= high; }

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

const TCodePageInfo* FindCodePage(std::uint8_t number) {
  const auto row = std::find_if(CodePages.begin(), CodePages.end(),
                                [number](const TCodePageInfo& page) { return page.Number == number; });
  return row == CodePages.end() ? nullptr : &*row;
}

bool IsMultiBytePage(std::uint8_t number) { return number >= kCodePageEucKr; }

bool IsWideCharacter(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// One iconv descriptor from an encoding to UTF-32LE.
class TTextConverter::TConverter {
 public:
  explicit TConverter(const char* from) : cd_(::iconv_open("UTF-32LE", from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv has no converter from ") + from);
    }
  }
  ~TConverter() { ::iconv_close(cd_); }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  // The first character of exactly these bytes, or 0.
  char32_t Convert(const std::uint8_t* p, std::size_t n) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char in[4];
    n = std::min(n, sizeof in);
    std::copy(p, p + n, in);
    unsigned char out[16];
    char* inPos = in;
    std::size_t inLeft = n;
    char* outPos = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    if (::iconv(cd_, &inPos, &inLeft, &outPos, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
      return 0;
    }
    // Vietnamese holds a base letter back for a combining mark that may follow.
    ::iconv(cd_, nullptr, nullptr, &outPos, &outLeft);
    if (sizeof out - outLeft < 4) return 0;
    const char32_t c = static_cast<char32_t>(out[0]) | static_cast<char32_t>(out[1]) << 8 |
                       static_cast<char32_t>(out[2]) << 16 | static_cast<char32_t>(out[3]) << 24;
    return IsControl(c) || c == 0xFFFD ? 0 : c;
  }

 private:
  iconv_t cd_;
};

TTextConverter::TTextConverter() = default;
TTextConverter::~TTextConverter() = default;

TTextConverter::TConverter& TTextConverter::ConverterFor(const char* name) {
  auto& converter = converters_[name];
  if (!converter) converter = std::make_unique<TConverter>(name);
  return *converter;
}

bool TTextConverter::Converts(std::uint8_t number) {
  const TCodePageInfo* page = FindCodePage(number);
  return page != nullptr && page->Iconv != nullptr && !IsMultiBytePage(number);
}

char32_t TTextConverter::UpperHalf(std::uint8_t number, std::uint8_t byte) {
  if (byte < 0x80) return 0;
  if (!Converts(number)) number = 0;
  auto found = tables_.find(number);
  if (found == tables_.end()) {
    TConverter& converter = ConverterFor(FindCodePage(number)->Iconv);
    std::array<char32_t, 128> table{};
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      const auto value = static_cast<std::uint8_t>(b);
      table[b - 0x80] = converter.Convert(&value, 1);
    }
    found = tables_.emplace(number, table).first;
  }
  return found->second[byte - 0x80];
}

std::size_t TTextConverter::SequenceLength(std::uint8_t page, const std::uint8_t* p, std::size_t n) {
  const std::uint8_t lead = p[0];
  auto second = [&](auto accepts) -> std::size_t { return n >= 2 && accepts(p[1]) ? 2 : 0; };
  switch (page) {
    case kCodePageChinese:
      if (!Between(lead, 0x81, 0xFE) || n < 2) return 0;
      if (Between(p[1], 0x30, 0x39)) {
        return n >= 4 && Between(p[2], 0x81, 0xFE) && Between(p[3], 0x30, 0x39) ? 4 : 0;
      }
      return (Between(p[1], 0x40, 0x7E) || Between(p[1], 0x80, 0xFE)) ? 2 : 0;
    case kCodePageBig5:
      if (!Between(lead, 0x81, 0xFE)) return 0;
      return second([](std::uint8_t b) { return Between(b, 0x40, 0x7E) || Between(b, 0xA1, 0xFE); });
    case kCodePageShiftJis:
      if (Between(lead, 0xA1, 0xDF)) return 1;
      if (!Between(lead, 0x81, 0x9F) && !Between(lead, 0xE0, 0xFC)) return 0;
      return second([](std::uint8_t b) { return Between(b, 0x40, 0x7E) || Between(b, 0x80, 0xFC); });
    case kCodePageEucKr:
      if (!Between(lead, 0xA1, 0xFE)) return 0;
      return second([](std::uint8_t b) { return Between(b, 0xA1, 0xFE); });
    case kCodePageUtf8: {
      const std::size_t length = Between(lead, 0xC2, 0xDF) ? 2 : Between(lead, 0xE0, 0xEF) ? 3 : Between(lead, 0xF0, 0xF4) ? 4 : 0;
      if (length == 0 || n < length) return 0;
      for (std::size_t i = 1; i < length; ++i) {
        if (!Between(p[i], 0x80, 0xBF)) return 0;
      }
      return length;
    }
    default:
      return 0;
  }
}

char32_t TTextConverter::Decode(std::uint8_t page, const std::uint8_t* p, std::size_t length) {
  const TCodePageInfo* info = FindCodePage(page);
  if (info == nullptr || info->Iconv == nullptr || length == 0 || length > 4) return 0;
  std::uint64_t key = std::uint64_t{page} << 32;
  for (std::size_t i = 0; i < length; ++i) key |= std::uint64_t{p[i]} << (8 * (3 - i));
  key |= std::uint64_t{length} << 40;
  if (const auto found = decoded_.find(key); found != decoded_.end()) return found->second;
  if (decoded_.size() >= kMaxDecoded) decoded_.clear();
  const char32_t c = ConverterFor(info->Iconv).Convert(p, length);
  decoded_.emplace(key, c);
  return c;
}

}  // namespace talven::render
