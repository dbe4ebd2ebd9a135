#include "parameters/FactoryParameters.h"

#include <stdexcept>
#include <string>

#include "parameters/CodePageTable.h"

namespace talven {

namespace {

std::uint8_t IndexByte(int index, int count, const char* what) {
  if (index < 0 || index >= count) {
    throw std::out_of_range(std::string(what) + " index " + std::to_string(index) +
                            " outside 0.." + std::to_string(count - 1));
  }
  return static_cast<std::uint8_t>(index);
}

std::uint8_t FittedByte(bool checked) { return checked ? 0 : 1; }

}  // namespace

std::array<std::uint8_t, 11> BuildBaseParameterBlock(const TBaseParameters& parameters) {
  const auto row =
      IndexByte(parameters.CodePageRow, static_cast<int>(CodePageTable.size()), "code page");
  return {0x1F,
          0x73,
          IndexByte(parameters.BaudIndex, 7, "baud rate"),
          FittedByte(parameters.Cutter),
          FittedByte(parameters.Buzzer),
          FittedByte(parameters.Drawer),
          IndexByte(parameters.CharsPerLineIndex, 2, "characters per line"),
          IndexByte(parameters.DensityIndex, 2, "density"),
          CodePageNumber(row),
          IndexByte(parameters.ParityIndex, 3, "parity"),
          IndexByte(parameters.FontIndex, 3, "font")};
}

std::array<std::uint8_t, 3> BuildReprintCommand(bool checked) {
  return {0x1F, 0x72, static_cast<std::uint8_t>(checked ? 1 : 0)};
}

std::array<std::uint8_t, 3> BuildBeepAfterPrintCommand(bool checked) {
  return {0x1F, 0x74, static_cast<std::uint8_t>(checked ? 1 : 0)};
}

}  // namespace talven
