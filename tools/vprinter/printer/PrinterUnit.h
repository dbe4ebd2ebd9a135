// TPrinterUnit: the printer as a whole, shared by its interfaces: its state, its
// identity, the fault it shows, and its restarts. A restart (the restart command, or a
// firmware download that passed its checks) takes the restart time, during which the
// printer takes nothing in and answers nothing; a downloaded version is reported from
// then on, and the automatic status is off again, as after power-on.
//
// Thread contract: one thread owns the unit (the virtual printer's event loop); time is
// passed in, so tests can drive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/vprinter/printer/PrinterIdentity.h"
#include "tools/vprinter/printer/PrinterState.h"

namespace talven::vprinter {

using TClock = std::chrono::steady_clock;

class TPrinterUnit {
 public:
  TPrinterUnit(const TPrinterState& state, const TPrinterIdentity& identity, TFault fault,
               std::chrono::milliseconds restartTime);

  const TPrinterState& State() const { return state_; }
  void SetState(const TPrinterState& state) { state_ = state; }
  TFault Fault() const { return fault_; }
  void SetFault(TFault fault) { fault_ = fault; }
  const TPrinterIdentity& Identity() const { return identity_; }
  void SetIdentity(const TPrinterIdentity& identity) { identity_ = identity; }

  // True when print data runs now: not restarting, and ready or paper near end.
  bool TakesPrintData() const;

  void BeginRestart(TClock::time_point now, std::optional<std::string> newFirmware);
  std::chrono::milliseconds RestartTime() const { return restartTime_; }
  bool Restarting() const { return restartEnds_.has_value(); }
  std::optional<TClock::time_point> RestartEnds() const { return restartEnds_; }
  // Ends a restart whose time has come; true when it ended with this call.
  bool FinishRestartIfDue(TClock::time_point now);
  // Counts restarts begun: a setting that a restart clears belongs to one count.
  std::uint64_t Restarts() const { return restarts_; }

 private:
  TPrinterState state_;
  TPrinterIdentity identity_;
  TFault fault_;
  std::chrono::milliseconds restartTime_;
  std::optional<TClock::time_point> restartEnds_;
  std::optional<std::string> pendingFirmware_;
  std::uint64_t restarts_ = 0;
};

}  // namespace talven::vprinter
