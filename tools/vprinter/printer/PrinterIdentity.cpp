#include "tools/vprinter/printer/PrinterIdentity.h"

#include <algorithm>

namespace talven::vprinter {

bool IsIdentityText(std::string_view text) {
  return !text.empty() && text.size() <= 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool IsPrinterIdBlock(std::uint8_t n) { return n >= 65 && n <= 69; }

std::optional<std::vector<std::uint8_t>> PrinterIdAnswer(const TPrinterIdentity& id,
                                                         std::uint8_t n) {
  switch (n) {
    case 1:
    case '1':
      return std::vector<std::uint8_t>{id.ModelId};
    case 2:
    case '2':
      return std::vector<std::uint8_t>{id.TypeId};
    case 3:
    case '3':
      return std::vector<std::uint8_t>{id.RomVersion};
    default:
      break;
  }
  if (!IsPrinterIdBlock(n)) return std::nullopt;
  const std::string* texts[] = {&id.Firmware, &id.Maker, &id.Model, &id.SerialNumber, &id.Fonts};
  const std::string& text = *texts[n - 65];
  std::vector<std::uint8_t> block{0x5F};
  block.insert(block.end(), text.begin(), text.end());
  block.push_back(0x00);
  return block;
}

}  // namespace talven::vprinter
