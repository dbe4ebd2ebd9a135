// SQLite as a library: one owner for the connection and one for each prepared statement,
// values only ever bound (never spliced into the SQL), explicit transactions. A failing
// call throws ERecordsError with SQLite's code and words, taken at the call.
//
// Thread contract: a connection and its statements belong to one thread at a time.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Exception.h"

namespace talven {

class ERecordsError : public Exception {
 public:
  // `call` names what failed ("INSERT INTO steps", "open"); `code` is SQLite's extended one.
  ERecordsError(const std::string& call, int code, const std::string& words);
  int Code() const { return code_; }
  // The database is locked past the busy time-out (another program writes long).
  bool Busy() const;

 private:
  int code_;
};

class TStatement;

class TSqliteConnection {
 public:
  // Opens (and creates) the database file; `busyTimeout` is how long a write waits for
  // another program's to end.
  TSqliteConnection(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout, bool readOnly = false);
  ~TSqliteConnection();
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  // Runs SQL that binds nothing (schema, pragmas, BEGIN/COMMIT).
  void Execute(const char* sql);
  TStatement Prepare(std::string_view sql);
  std::int64_t LastInsertId() const;
  int Changes() const;
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class TStatement {
 public:
  TStatement(sqlite3* db, std::string_view sql);
  ~TStatement();
  TStatement(TStatement&& other) noexcept;
  TStatement& operator=(TStatement&& other) noexcept;
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Parameters are numbered from 1, as SQLite numbers them; each returns *this.
  TStatement& Bind(int index, std::int64_t value);
  TStatement& Bind(int index, std::string_view text);  // "" binds the empty text
  TStatement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  TStatement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  TStatement& BindOptional(int index, std::optional<std::string_view> text);  // nullopt binds NULL
  TStatement& BindBlob(int index, std::span<const std::uint8_t> bytes);
  TStatement& BindNull(int index);

  // One step: true while a row is there to read; false once done.
  bool Step();
  // Steps to the end (a statement that returns no rows).
  void Run();
  void Reset();

  bool IsNull(int column) const;
  std::int64_t Int(int column) const;
  std::string Text(int column) const;  // "" for NULL
  std::optional<std::string> OptionalText(int column) const;
  std::string Blob(int column) const;

 private:
  [[noreturn]] void Fail(const char* what, int code) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  std::string sql_;
};

// BEGIN IMMEDIATE on construction, so that the write lock is taken (or the busy time-out
// waited) before anything is read; ROLLBACK on destruction unless committed.
class TTransaction {
 public:
  explicit TTransaction(TSqliteConnection& connection);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();

 private:
  TSqliteConnection& connection_;
  bool done_ = false;
};

}  // namespace talven
