// The Windows build's ODBC path under Wine, without the station's records: connects to
// the line database TALVEN_LINE_DATABASE names (Wine's odbc32 forwards to the host's
// unixODBC), makes the tables, stores a text that is hard to store through a bound wide
// value and reads it back. One line per step on standard output:
//   connected | tables VERSION | stored | read HEX (the UTF-8 bytes) | error TROUBLE WORDS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "line/BoundedLink.h"
#include "line/LineHealth.h"
#include "line/LineSchema.h"
#include "line/LineText.h"
#include "line/OdbcDriver.h"
#include "tests/support/TextFile.h"

namespace {

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  using namespace talven;
  const char* connection = std::getenv("TALVEN_LINE_DATABASE");
  if (connection == nullptr) return 2;
  const std::string hard = "SN'7\";--\\ 序列号";
  try {
    const std::unique_ptr<TLineLink> link = ConnectBounded(OdbcLineDriver(), connection, std::chrono::seconds(20));
    Say("connected");
    Say("tables " + std::to_string(InitLineDatabase(*link, NewLineDatabaseId()).To));
    link->Run("INSERT INTO talven.units (station, unit_id, serial_number, state, opened_ms, opened_at, opened_by, "
              "operator) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              {TLineValue::Str("wine"), TLineValue::Int(1), TLineValue::Str(hard), TLineValue::Str("closed"),
               TLineValue::Int(1'700'000'000'000), TLineValue::Str("2023-11-14T22:13:20.000+00:00"),
               TLineValue::Str("talven-cli"), TLineValue::Str("操作员")});
    link->Commit();
    Say("stored");
    const TLineRows rows = link->Run("SELECT serial_number FROM talven.units WHERE station = ? AND serial_number = ?",
                                     {TLineValue::Str("wine"), TLineValue::Str(hard)});
    link->Rollback();
    Say("read " + (rows.size() == 1 && rows[0].size() == 1 && rows[0][0] ? test::Hex(*rows[0][0]) : std::string("none")));
    return 0;
  } catch (const ELineError& error) {
    Say("error " + std::to_string(static_cast<int>(TroubleOf(error))) + " " + WithoutSecret(error.what(), connection));
    return 1;
  }
}
