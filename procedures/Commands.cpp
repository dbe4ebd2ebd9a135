#include "procedures/Commands.h"

#include <stdexcept>

namespace talven {

TByteBuffer CutterTestBlock(int count) {
  if (count < 0) throw std::out_of_range("cutter test count below zero");
  TByteBuffer block(static_cast<std::size_t>(count) * 4);
  for (std::size_t i = 0; i < block.size(); i += 2) {
    block[i] = 0x1D;
    block[i + 1] = 0x56;
  }
  return block;
}

}  // namespace talven
