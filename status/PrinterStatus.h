// What a receipt printer says of itself when asked: its state (from the four real-time
// status bytes) and its identity (from the printer ID answers). Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talven {

enum class TPaper : std::uint8_t { Ok, NearEnd, Out };

struct TPrinterState {
  bool Online = true;
  TPaper Paper = TPaper::Ok;
  bool CoverOpen = false;
  bool PaperFedByButton = false;
  bool CutterError = false;
  bool UnrecoverableError = false;
  bool RecoverableError = false;
  // The drawer's open switch pulls connector pin 3 high; what "high" means for the
  // drawer depends on how it is wired, so the pin is reported, not the drawer.
  bool DrawerPin3High = false;
  bool operator==(const TPrinterState&) const = default;
};

// Why a printer that answered is not ready to print a job through, most telling first.
enum class TNotReady : std::uint8_t {
  PaperOut,
  PaperNearEnd,
  CoverOpen,
  CutterError,
  UnrecoverableError,
  RecoverableError,
  Offline,  // only when none of the above explains it
};

// Empty when the printer is ready: online, paper adequate, cover shut, no error. A roll
// near its end still prints, but a station must not send the next unit out with it.
std::vector<TNotReady> NotReadyReasons(const TPrinterState& state);
inline bool IsReady(const TPrinterState& state) { return NotReadyReasons(state).empty(); }
// A printer in this state keeps what it receives in its buffer and acts on it only once
// ready again (offline, paper out, cover open, any error); a roll near its end still
// prints, so it does not hold.
bool HoldsData(const TPrinterState& state);
// "paper-out", "near-end", "cover-open", "cutter-error", "unrecoverable-error",
// "recoverable-error", "offline": the words of talven-cli and the station log.
const char* ReasonName(TNotReady reason);
// "ok", "near-end", "out".
const char* PaperName(TPaper paper);

struct TPrinterIdentity {
  // The one-byte printer IDs; none when the printer did not answer them.
  std::optional<std::uint8_t> ModelId;
  std::optional<std::uint8_t> TypeId;
  std::optional<std::uint8_t> RomVersion;
  // The ID blocks' texts; "" when the printer did not answer them.
  std::string Firmware;
  std::string Maker;
  std::string Model;
  std::string SerialNumber;
  std::string Fonts;
  bool operator==(const TPrinterIdentity&) const = default;
};

}  // namespace talven
