// What a receipt printer keeps from one job to the next: a printer knows nothing of jobs,
// so every mode a job sets (code table, Chinese mode, sizes, alignment, spacing) stays
// until a command changes it, ESC @ resets it, or the printer restarts. The factory code
// page, written by the parameter block, also survives a restart.
//
// Thread contract: a plain value; one thread at a time.
#pragma once

#include <array>
#include <cstdint>

namespace talven::render {

// Numbers of the station's code page table that select a multi-byte encoding.
inline constexpr std::uint8_t kCodePageChinese = 255;  // GB 18030
inline constexpr std::uint8_t kCodePageBig5 = 254;
inline constexpr std::uint8_t kCodePageUtf8 = 253;
inline constexpr std::uint8_t kCodePageShiftJis = 252;
inline constexpr std::uint8_t kCodePageEucKr = 251;

enum class TAlign : std::uint8_t { Left, Center, Right };
enum class TFont : std::uint8_t { A, B };

// Everything ESC @ puts back to its power-on value.
struct TPrintModes {
  TFont Font = TFont::A;
  std::uint8_t WidthScale = 1;   // 1 to 8
  std::uint8_t HeightScale = 1;  // 1 to 8
  bool Emphasis = false;
  std::uint8_t Underline = 0;  // dots, 0 to 2
  bool Reverse = false;
  TAlign Align = TAlign::Left;
  std::uint16_t LineSpacing = 30;  // dots: 3.75 mm
  std::uint8_t RightSpacing = 0;   // dots after each single-byte character
  std::uint16_t LeftMargin = 0;    // dots
  std::uint16_t AreaWidth = 0;     // dots; 0: up to the paper's right edge
  // Tab stops in character columns; the power-on stops are every 8 columns.
  std::array<std::uint8_t, 32> Tabs{8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 128,
                                    136, 144, 152, 160, 168, 176, 184, 192, 200, 208, 216, 224, 232, 240, 248};
  std::uint8_t TabCount = 31;

  // Double-byte characters: FS ! / FS W sizes, FS - underline, FS S spacing.
  bool WideDoubleWidth = false;
  bool WideDoubleHeight = false;
  std::uint8_t WideUnderline = 0;
  std::uint8_t WideLeftSpacing = 0;
  std::uint8_t WideRightSpacing = 0;

  std::uint8_t CodeTable = 0;  // ESC t: a number of the station's code page table
  bool ChineseMode = false;    // FS & on, FS . off: bytes from 0x80 start double-byte characters
  // The double-byte encoding of the Chinese mode: one of the multi-byte numbers above.
  std::uint8_t MultiByte = kCodePageChinese;

  bool operator==(const TPrintModes&) const = default;
};

// The modes at power-on and after ESC @ for a factory code page: a single-byte page is
// the code table with the Chinese mode off; a multi-byte page (251 to 255) turns the
// Chinese mode on with that encoding, over code table 0 (CP437).
TPrintModes PowerOnModes(std::uint8_t factoryCodePage);

struct TPrinterState {
  // The factory code page (parameter block byte 8). The station's default is CHINESE.
  std::uint8_t FactoryCodePage = kCodePageChinese;
  TPrintModes Modes = PowerOnModes(kCodePageChinese);

  // A printer just switched on with this factory code page.
  static TPrinterState PoweredOn(std::uint8_t factoryCodePage);

  bool operator==(const TPrinterState&) const = default;
};

}  // namespace talven::render
