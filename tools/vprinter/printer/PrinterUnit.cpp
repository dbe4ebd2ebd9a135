#include "tools/vprinter/printer/PrinterUnit.h"

#include <utility>

namespace talven::vprinter {

TPrinterUnit::TPrinterUnit(const TPrinterState& state, const TPrinterIdentity& identity,
                           TFault fault, std::chrono::milliseconds restartTime)
    : state_(state), identity_(identity), fault_(fault), restartTime_(restartTime) {}

bool TPrinterUnit::TakesPrintData() const {
  return !Restarting() && vprinter::TakesPrintData(state_.Condition);
}

void TPrinterUnit::BeginRestart(TClock::time_point now, std::optional<std::string> newFirmware) {
  restartEnds_ = now + restartTime_;
  pendingFirmware_ = std::move(newFirmware);
  ++restarts_;
}

bool TPrinterUnit::FinishRestartIfDue(TClock::time_point now) {
  if (!restartEnds_ || now < *restartEnds_) return false;
  restartEnds_.reset();
  if (pendingFirmware_) identity_.Firmware = *std::move(pendingFirmware_);
  pendingFirmware_.reset();
  return true;
}

}  // namespace talven::vprinter
