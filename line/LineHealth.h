// How the station's sending to the line database stands, and what the window's unit
// strip and talven-cli's standard error say of it. Plain values and pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "line/LineLink.h"

namespace talven {

enum class TLineTrouble : std::uint8_t {
  None,
  Setting,       // the setting is not used (a password others can read)
  NoDriver,      // no such ODBC driver or data source
  NoAnswer,      // a call did not end within its bound
  LoginRefused,  // the server refused the account or password
  Unreachable,   // no connection (server down, refused, no such host)
  NoTables,      // the database has no Talven tables: talven-cli db init
  OtherVersion,  // tables of another version
  StationClash,  // another unit under this station's key
  Refused,       // anything else the server refused
};

struct TLineHealth {
  bool Configured = false;  // a line database is set
  TLineTrouble Trouble = TLineTrouble::None;
  std::string Reason;       // the driver's or server's words, never the password
  std::size_t Waiting = 0;  // closed units the line database does not have yet
  bool operator==(const TLineHealth&) const = default;
};

TLineTrouble TroubleOf(const ELineError& error);

// "线体数据库不可达：3 台待上传（登录被拒绝）" while the line cannot be reached; "" otherwise.
std::string LineStripText(const TLineHealth& health);
// The same for standard error: "the line database cannot be reached (REASON); 3 unit(s)
// wait to be sent to it"; "" when there is nothing to say.
std::string LineWarningText(const TLineHealth& health);

}  // namespace talven
