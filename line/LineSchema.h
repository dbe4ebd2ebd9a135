// The line database's tables, versioned like the station's records: numbered steps (the
// files of line/schema/postgresql/, built into the program) that each run once, in order,
// in a transaction that also records the version in talven.line. `talven-cli db init`
// runs them; a sender only checks that the tables are of its version.
//
// Thread contract: the link's thread; the texts are constant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "line/LineLink.h"

namespace talven {

// Why a line database cannot take units, beyond what the server says: these states are
// the program's own, never a server's.
inline constexpr const char* kLineNoTables = "TLV01";       // no Talven tables: db init
inline constexpr const char* kLineOtherVersion = "TLV02";   // tables of another version
inline constexpr const char* kLineStationClash = "TLV03";   // another unit under this key

// Each step's SQL, in order; the version this program writes is their number.
const std::vector<std::string_view>& LineSchemaSteps();
int LineSchemaVersion();
// A step's statements: each ends with ';' at the end of a line; comment lines dropped.
std::vector<std::string> SchemaStatements(std::string_view step);

struct TLineDatabase {
  int Version = 0;  // 0: no Talven tables there
  std::string Id;
};

// What the server holds now; ends its read transaction.
TLineDatabase ReadLineDatabase(TLineLink& link);

struct TLineInit {
  int From = 0, To = 0;
  std::string Id;
};
// Brings the tables to this program's version; `newId` names a database made now.
// Refuses tables newer than this program (ELineError, kLineOtherVersion).
TLineInit InitLineDatabase(TLineLink& link, const std::string& newId);

// For a sender: the database's id, when its tables are of this program's version;
// otherwise ELineError with kLineNoTables or kLineOtherVersion.
std::string CheckLineDatabase(TLineLink& link);

// 32 random hex digits.
std::string NewLineDatabaseId();
// Every step and the row that names the database, for an administrator to run by hand.
std::string LineSchemaScript(const std::string& newId);

}  // namespace talven
