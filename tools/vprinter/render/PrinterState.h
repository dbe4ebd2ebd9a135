// What a receipt printer keeps from one job to the next: a printer knows nothing of jobs,
// so every mode a job sets (code table, Chinese mode, sizes, alignment, spacing, barcode
// and 2D code settings) stays until a command changes it, ESC @ resets it, or the printer
// restarts. The factory code page, written by the parameter block, also survives a
// restart, and so do the images stored in NV memory; downloaded images last until the
// restart.
//
// Thread contract: a plain value; one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tools/vprinter/render/StoredImage.h"

namespace talven::render {

// Numbers of the station's code page table that select a multi-byte encoding.
inline constexpr std::uint8_t kCodePageChinese = 255;  // GB 18030
inline constexpr std::uint8_t kCodePageBig5 = 254;
inline constexpr std::uint8_t kCodePageUtf8 = 253;
inline constexpr std::uint8_t kCodePageShiftJis = 252;
inline constexpr std::uint8_t kCodePageEucKr = 251;

enum class TAlign : std::uint8_t { Left, Center, Right };
enum class TFont : std::uint8_t { A, B };

// GS ( k's QR code settings: model ('1', '2', '3' micro), module size in dots, error
// correction level ('0' L to '3' H).
struct TQrSettings {
  std::uint8_t Model = '2';
  std::uint8_t ModuleDots = 3;
  std::uint8_t ErrorLevel = '0';
  bool operator==(const TQrSettings&) const = default;
};

// GS ( k's PDF417 settings: columns and rows (0: automatic), module width in dots, row
// height in module widths, error correction as a level ('0', n from '0' to '8') or a ratio
// ('1', n from 1 to 40 tenths of the data), truncated symbols.
struct TPdf417Settings {
  std::uint8_t Columns = 0;
  std::uint8_t Rows = 0;
  std::uint8_t ModuleDots = 3;
  std::uint8_t RowHeight = 3;
  std::uint8_t ErrorMode = '1';
  std::uint8_t ErrorValue = 1;
  bool Truncated = false;
  bool operator==(const TPdf417Settings&) const = default;
};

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
  std::uint8_t InternationalSet = 0;  // ESC R: 0 U.S.A., 1 France, 2 Germany, ...
  bool Utf8 = false;                  // FS ( C: all text is UTF-8

  // Barcodes: GS H (text none, above, below, both), GS f, GS h (dots), GS w (dots).
  std::uint8_t BarcodeTextPosition = 0;
  TFont BarcodeTextFont = TFont::A;
  std::uint8_t BarcodeHeight = 162;
  std::uint8_t BarcodeModule = 3;

  // 2D codes: their settings and the symbol storage areas that GS ( k fills.
  TQrSettings Qr;
  TPdf417Settings Pdf417;
  std::vector<std::uint8_t> QrData;
  std::vector<std::uint8_t> Pdf417Data;

  // Graphics stored in the print buffer (GS ( L), printed by its print function; the
  // downloaded bit image (GS *), printed by GS /.
  std::optional<TStoredImage> BufferedGraphics;
  std::optional<TStoredImage> DownloadedBitImage;

  bool operator==(const TPrintModes&) const = default;
};

// Images kept by key code (two bytes, 32 to 126 each) in NV memory (GS ( L define,
// print, delete) and in download memory (lost at a restart); the NV bit images of FS q,
// numbered from 1. Each kind of memory holds kStoredImageBytes of image data.
inline constexpr std::size_t kStoredImageBytes = 1 << 20;
struct TStoredImages {
  std::map<std::uint16_t, TStoredImage> NvGraphics;
  std::map<std::uint16_t, TStoredImage> DownloadGraphics;
  std::vector<TStoredImage> NvBitImages;
  bool operator==(const TStoredImages&) const = default;
};

// The modes at power-on and after ESC @ for a factory code page: a single-byte page is
// the code table with the Chinese mode off; a multi-byte page (251 to 255) turns the
// Chinese mode on with that encoding, over code table 0 (CP437).
TPrintModes PowerOnModes(std::uint8_t factoryCodePage);

struct TPrinterState {
  // The factory code page (parameter block byte 8). The station's default is CHINESE.
  std::uint8_t FactoryCodePage = kCodePageChinese;
  TPrintModes Modes = PowerOnModes(kCodePageChinese);
  TStoredImages Stored;
  // Counts changes to the NV images, so whoever keeps them in a file knows when to write.
  std::uint64_t NvChanges = 0;

  // A printer just switched on with this factory code page.
  static TPrinterState PoweredOn(std::uint8_t factoryCodePage);

  bool operator==(const TPrinterState&) const = default;
};

}  // namespace talven::render
