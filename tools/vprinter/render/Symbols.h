// Barcodes and 2D codes as the printer's commands ask for them, encoded by zint (no
// encoders of our own): the symbol's modules, row by row, for the print head to draw at
// the printer's module size, and the human-readable text of a barcode. Data goes to zint
// as the bytes the job sent (binary mode, no ECI).
//
// Where zint cannot follow the job the result says so in a note: CODE128 gets the code
// sets zint chooses, not the ones the job selected; a QR code of model 1 is drawn as
// model 2; a PDF417 error correction given as a ratio gets zint's own level.
//
// Thread contract: pure functions; any thread (each call uses a zint symbol of its own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vprinter/render/PrinterState.h"

namespace talven::render {

struct TSymbol {
  int Width = 0;  // modules
  // One row of modules per row of the symbol: 1 = black.
  std::vector<std::vector<std::uint8_t>> Rows;
  std::string Text;  // the barcode's human-readable text (UTF-8); empty for 2D codes
};

struct TSymbolResult {
  bool Drawn = false;  // false: not printed; Notes say why
  TSymbol Symbol;
  std::vector<std::string> Notes;
};

// GS k: `kind` is its m (0 to 6, 65 to 79), `data` the bytes after it (without the NUL
// or the count).
TSymbolResult EncodeBarcode(std::uint8_t kind, const std::vector<std::uint8_t>& data);

TSymbolResult EncodeQrCode(const TQrSettings& settings, const std::vector<std::uint8_t>& data);
TSymbolResult EncodePdf417(const TPdf417Settings& settings, const std::vector<std::uint8_t>& data);

}  // namespace talven::render
