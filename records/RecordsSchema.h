// The records' tables, versioned with PRAGMA user_version: numbered steps that each run
// once, in order, in a transaction of their own, when a program opens the records.
//
// Thread contract: the connection's thread.
#pragma once

#include "records/Sqlite.h"

namespace talven {

// The version this program writes.
int RecordsSchemaVersion();
// Brings the records to it; refuses records newer than it (ERecordsError).
void MigrateRecords(TSqliteConnection& db);

}  // namespace talven
