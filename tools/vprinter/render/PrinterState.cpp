#include "tools/vprinter/render/PrinterState.h"

namespace talven::render {

TPrintModes PowerOnModes(std::uint8_t factoryCodePage) {
  TPrintModes modes;
  if (factoryCodePage >= kCodePageEucKr) {
    modes.ChineseMode = true;
    modes.MultiByte = factoryCodePage;
  } else {
    modes.CodeTable = factoryCodePage;
  }
  return modes;
}

TPrinterState TPrinterState::PoweredOn(std::uint8_t factoryCodePage) {
  TPrinterState state;
  state.FactoryCodePage = factoryCodePage;
  state.Modes = PowerOnModes(factoryCodePage);
  return state;
}

}  // namespace talven::render
