// Short print jobs, one per thing the renderer draws, with a byte builder to write them
// readably. Each has its own golden image; the fuzz run starts from them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace talven::render_test {

using Bytes = std::vector<std::uint8_t>;

// Command bytes: Cmd({0x1B, '!', 0x30}).
Bytes Cmd(std::initializer_list<int> bytes);
// ASCII text as it stands.
Bytes Text(std::string_view text);
// UTF-8 source text converted to an encoding iconv knows ("GB18030", "CP1252", ...).
Bytes Encoded(std::string_view utf8, const char* encoding);
Bytes operator+(Bytes a, const Bytes& b);

// Rows of an image [Top, Bottom) that its golden does not hold: a symbol zint draws, whose
// modules may change with zint's version. Decoding and its width check the symbol.
struct TRowBand {
  int Top;
  int Bottom;
};

struct TRenderCase {
  std::string Name;
  Bytes Job;
  int PaperDots = 576;
  std::size_t Images = 1;
  std::vector<TRowBand> Symbols = {};
};

// Failures name a case, not its bytes.
inline void PrintTo(const TRenderCase& c, std::ostream* os) { *os << c.Name; }

std::vector<TRenderCase> CommandCases();

// ---- commands of the barcode, 2D code and stored graphics families ----------------------

// GS k: the first form (kind 0 to 6, data ended by NUL) or the second (kind from 65, a
// count byte).
Bytes BarcodeCommand(int kind, const Bytes& data);
// GS ( k: a QR code's module size and error level ('0' L to '3' H), its data stored, printed.
Bytes QrCodeCommands(const Bytes& data, int moduleDots = 4, char level = '1');
// GS ( k: a PDF417's columns, module width and row height, its data stored, printed.
Bytes Pdf417Commands(const Bytes& data, int columns = 3, int moduleDots = 2, int rowHeight = 3);
// A logo: a framed "T" on a dotted ground, `width` x `height` dots as raster rows.
Bytes LogoRaster(int width, int height);
// GS ( L's commands (GS 8 L when `long` is set) with their length field.
Bytes GraphicsCommand(const Bytes& parameters, bool longLength = false);
// A shop's receipt as a receipt tool sends it: its header commands, a logo from the print
// buffer, Chinese text, a table framed with graphic characters, a CODE128 barcode with its
// text and a QR code.
Bytes ShopReceipt();
// What ShopReceipt's symbols hold.
extern const char* const kShopReceiptBarcode;
extern const char* const kShopReceiptQrText;

}  // namespace talven::render_test
