// Who the virtual printer says it is (GS I n). The defaults look like a real unit's but
// name no real maker. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talven::vprinter {

struct TPrinterIdentity {
  std::string Firmware = "2.06.1";
  std::string Maker = "TALVEN";
  std::string Model = "TV-80";
  std::string SerialNumber = "TV8024A00917";
  std::string Fonts = "ANK 12x24, GB18030 24x24";
  // The one-byte answers keep bits 4 and 7 clear, as the status bytes' rules want.
  std::uint8_t ModelId = 0x26;
  std::uint8_t TypeId = 0x03;  // bit 0 multi-byte characters, bit 1 autocutter
  std::uint8_t RomVersion = 0x21;
};

// An identity text goes out between 5F and 00: 1 to 40 printable ASCII characters.
bool IsIdentityText(std::string_view text);

// The answer to GS I n: one byte for n = 1, 2, 3 (or '1', '2', '3'); 5F, the text and 00
// for n = 65 (firmware version), 66 (maker), 67 (model), 68 (serial number), 69 (fonts);
// nullopt for any other n, which a printer ignores.
std::optional<std::vector<std::uint8_t>> PrinterIdAnswer(const TPrinterIdentity& identity,
                                                         std::uint8_t n);

// Whether n asks for a 5F … 00 block.
bool IsPrinterIdBlock(std::uint8_t n);

}  // namespace talven::vprinter
