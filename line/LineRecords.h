// The station's side of the line database, in the station's own records: what a unit
// holds, read whole for sending, which units the line has (a mark per line database:
// sending goes in the order of the units, so one number says it), how many wait, the
// station's id, and the last trouble a sender met, for talven-cli to tell.
//
// The sender reads a unit and lets go of the records before it talks to the server, so
// no read of its ever holds the database while a server is slow.
//
// Thread contract: the connection's thread. Every call throws ERecordsError when the
// records fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "line/LineLink.h"
#include "records/Sqlite.h"

namespace talven {

// One closed unit as the line takes it: the rows of units, steps and readings, each
// value in the order of the line's columns (LineInsert).
struct TLineUnit {
  std::int64_t Id = 0;
  std::int64_t OpenedMs = 0;
  std::vector<TLineValue> Unit;
  std::vector<std::vector<TLineValue>> Steps, Readings;
};

enum class TLineTable : std::uint8_t { Units, Steps, Readings };
// "INSERT INTO talven.units (\"station\", …) VALUES (?, …)": the station's id first, then
// the row's values.
const std::string& LineInsert(TLineTable table);

// The station's id at the line: the setting's, else the one kept in the records since
// the first time it was asked for (`hostName` then).
std::string LineStationId(TSqliteConnection& db, const std::optional<std::string>& setting,
                          const std::string& hostName);

// The last unit the line database `databaseId` has; 0 for none.
std::int64_t LineSentThrough(TSqliteConnection& db, const std::string& databaseId);
// Only ever moves forward, also with two senders at once.
void MarkLineSent(TSqliteConnection& db, const std::string& databaseId, std::int64_t unitId);
// The line database the station last reached ("" for none yet) and its mark.
std::string LastLineDatabase(TSqliteConnection& db);
void SetLastLineDatabase(TSqliteConnection& db, const std::string& databaseId);
// The connection string (password masked) of the line database last reached: one set
// since is tried even with nothing new to send, to learn which database it is.
std::string LastLineConnection(TSqliteConnection& db);
void SetLastLineConnection(TSqliteConnection& db, const std::string& masked);
// Why the last try failed ("" after one that worked), for talven-cli's word.
std::string LineTrouble(TSqliteConnection& db);
void SetLineTrouble(TSqliteConnection& db, const std::string& trouble);

// Closed units the line database does not have yet (after `sentThrough`).
std::size_t UnitsWaiting(TSqliteConnection& db, std::int64_t sentThrough);
// The next one to send, in order, once it is ready: unfinished, or every step of it
// ended, or closed at least `settle` ago (a step may still be followed on the spooler
// for some minutes after its unit closed). nullopt when the next is not ready or none.
std::optional<std::int64_t> NextUnitForLine(TSqliteConnection& db, std::int64_t sentThrough,
                                            std::chrono::system_clock::time_point now,
                                            std::chrono::milliseconds settle);
TLineUnit ReadUnitForLine(TSqliteConnection& db, std::int64_t unitId);

}  // namespace talven
