#include "tools/vprinter/render/Symbols.h"

#include <zint.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace talven::render {

namespace {

struct TZintDeleter {
  void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};
using TZint = std::unique_ptr<zint_symbol, TZintDeleter>;

// zint packs each row's modules least significant bit first.
bool ModuleIsSet(const zint_symbol& symbol, int row, int column) {
  return ((symbol.encoded_data[row][column >> 3] >> (column & 7)) & 1) != 0;
}

TSymbolResult Encode(int symbology, const std::vector<std::uint8_t>& data, const std::string& what,
                     const std::function<void(zint_symbol&)>& setUp = {}) {
  TSymbolResult result;
  TZint symbol(ZBarcode_Create());
  if (!symbol) {
    result.Notes.push_back(what + " not drawn: zint could not start");
    return result;
  }
  symbol->symbology = symbology;
  symbol->input_mode = DATA_MODE;
  symbol->eci = 0;
  if (setUp) setUp(*symbol);
  const int status = ZBarcode_Encode(symbol.get(), data.data(), static_cast<int>(data.size()));
  if (status >= ZINT_ERROR || symbol->rows <= 0 || symbol->width <= 0) {
    result.Notes.push_back(what + " not drawn: zint: " + symbol->errtxt);
    return result;
  }
  result.Drawn = true;
  result.Symbol.Width = symbol->width;
  for (int row = 0; row < symbol->rows; ++row) {
    std::vector<std::uint8_t> modules(static_cast<std::size_t>(symbol->width));
    for (int column = 0; column < symbol->width; ++column) modules[static_cast<std::size_t>(column)] = ModuleIsSet(*symbol, row, column);
    result.Symbol.Rows.push_back(std::move(modules));
  }
  result.Symbol.Text = reinterpret_cast<const char*>(symbol->text);
  return result;
}

bool AllDigits(const std::vector<std::uint8_t>& data) {
  return std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b >= '0' && b <= '9'; });
}

TSymbolResult NotDrawn(const std::string& why) {
  TSymbolResult result;
  result.Notes.push_back(why);
  return result;
}

// The job's CODE128 data with its code set selections ({A, {B, {C, {S, {1 to {4, {{)
// turned into the characters they stand for; in code set C each byte is two digits.
std::vector<std::uint8_t> Code128Characters(const std::vector<std::uint8_t>& data, bool& functionCodes) {
  std::vector<std::uint8_t> out;
  bool setC = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '{' && i + 1 < data.size()) {
      const std::uint8_t code = data[++i];
      if (code == 'A' || code == 'B') setC = false;
      if (code == 'C') setC = true;
      if (code == '{') out.push_back('{');
      if (code >= '1' && code <= '4') functionCodes = true;
      continue;
    }
    if (setC) {
      if (data[i] > 99) continue;
      out.push_back(static_cast<std::uint8_t>('0' + data[i] / 10));
      out.push_back(static_cast<std::uint8_t>('0' + data[i] % 10));
    } else {
      out.push_back(data[i]);
    }
  }
  return out;
}

}  // namespace

TSymbolResult EncodeBarcode(std::uint8_t kind, const std::vector<std::uint8_t>& data) {
  // The first form's kinds 0 to 6 are the second form's 65 to 71.
  const int m = kind <= 6 ? kind + 65 : kind;
  static const char* const kNames[] = {"UPC-A", "UPC-E",   "EAN13",  "EAN8",    "CODE39",
                                       "ITF",   "CODABAR", "CODE93", "CODE128"};
  if (m < 65 || m > 73) return NotDrawn("barcode kind " + std::to_string(kind) + " not drawn");
  const std::string name = std::string("barcode ") + kNames[m - 65];
  const std::size_t size = data.size();
  const bool digits = AllDigits(data);
  switch (m) {
    case 65:  // UPC-A: 11 digits, or 12 with the check digit
      if (!digits || (size != 11 && size != 12)) return NotDrawn(name + " not drawn: 11 or 12 digits expected");
      return Encode(BARCODE_UPCA, data, name);
    case 66:  // UPC-E: 6 digits (number system 0), 7 with the number system, 8 with the check digit
      if (!digits || size < 6 || size > 8) return NotDrawn(name + " not drawn: 6, 7 or 8 digits expected");
      return Encode(size == 8 ? BARCODE_UPCE_CHK : BARCODE_UPCE, data, name);
    case 67:  // EAN13: 12 digits, or 13 with the check digit
      if (!digits || (size != 12 && size != 13)) return NotDrawn(name + " not drawn: 12 or 13 digits expected");
      return Encode(size == 13 ? BARCODE_EANX_CHK : BARCODE_EANX, data, name);
    case 68:  // EAN8: 7 digits, or 8 with the check digit
      if (!digits || (size != 7 && size != 8)) return NotDrawn(name + " not drawn: 7 or 8 digits expected");
      return Encode(size == 8 ? BARCODE_EANX_CHK : BARCODE_EANX, data, name);
    case 69: {  // CODE39: the start and stop characters are the printer's to add
      std::vector<std::uint8_t> inner = data;
      if (!inner.empty() && inner.front() == '*') inner.erase(inner.begin());
      if (!inner.empty() && inner.back() == '*') inner.pop_back();
      return Encode(BARCODE_CODE39, inner, name);
    }
    case 70: {  // ITF: pairs of digits; an odd last digit is left out
      if (!digits) return NotDrawn(name + " not drawn: digits expected");
      std::vector<std::uint8_t> pairs = data;
      TSymbolResult result;
      if (pairs.size() % 2 == 1) pairs.pop_back();
      result = Encode(BARCODE_C25INTER, pairs, name);
      if (pairs.size() != size) result.Notes.push_back(name + ": an odd number of digits, the last one left out");
      return result;
    }
    case 71: {  // CODABAR: start and stop characters A to D as the job gives them
      std::vector<std::uint8_t> upper = data;
      for (auto& b : upper) {
        if (b >= 'a' && b <= 'd') b = static_cast<std::uint8_t>(b - 'a' + 'A');
      }
      return Encode(BARCODE_CODABAR, upper, name);
    }
    case 72:
      return Encode(BARCODE_CODE93, data, name);
    default: {  // 73, CODE128 with the job's code set selections
      bool functionCodes = false;
      const std::vector<std::uint8_t> characters = Code128Characters(data, functionCodes);
      TSymbolResult result = Encode(BARCODE_CODE128, characters, name);
      if (result.Drawn) result.Notes.push_back(name + ": drawn with the code sets zint chooses, not the job's");
      if (functionCodes) result.Notes.push_back(name + ": function codes FNC1 to FNC4 left out");
      return result;
    }
  }
}

TSymbolResult EncodeQrCode(const TQrSettings& settings, const std::vector<std::uint8_t>& data) {
  const bool micro = settings.Model == '3' || settings.Model == 51;
  const int level = std::clamp((settings.ErrorLevel >= '0' ? settings.ErrorLevel - '0' : settings.ErrorLevel), 0, 3) + 1;
  TSymbolResult result = Encode(micro ? BARCODE_MICROQR : BARCODE_QRCODE, data, micro ? "micro QR code" : "QR code",
                                [level](zint_symbol& symbol) { symbol.option_1 = level; });
  if (result.Drawn && (settings.Model == '1' || settings.Model == 49)) {
    result.Notes.push_back("QR code model 1 drawn as model 2 (zint makes model 2 only)");
  }
  return result;
}

TSymbolResult EncodePdf417(const TPdf417Settings& settings, const std::vector<std::uint8_t>& data) {
  const bool byRatio = settings.ErrorMode == '1' || settings.ErrorMode == 1;
  TSymbolResult result = Encode(settings.Truncated ? BARCODE_PDF417COMP : BARCODE_PDF417, data, "PDF417",
                                [&](zint_symbol& symbol) {
                                  if (!byRatio) symbol.option_1 = std::clamp(settings.ErrorValue - '0', 0, 8);
                                  if (settings.Columns > 0) symbol.option_2 = std::min<int>(settings.Columns, 30);
                                  if (settings.Rows > 0) symbol.option_3 = std::clamp<int>(settings.Rows, 3, 90);
                                });
  if (result.Drawn && byRatio && settings.ErrorValue != 1) {
    result.Notes.push_back("PDF417: error correction by ratio drawn at zint's own level");
  }
  return result;
}

}  // namespace talven::render
