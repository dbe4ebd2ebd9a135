#include "records/Sqlite.h"

#include <utility>

#include "common/Utf8Path.h"

namespace talven {

namespace {

std::string Words(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return message != nullptr && code == sqlite3_extended_errcode(db) ? message : sqlite3_errstr(code);
}

}  // namespace

ERecordsError::ERecordsError(const std::string& call, int code, const std::string& words)
    : Exception(call + ": " + words), code_(code) {}

bool ERecordsError::Busy() const {
  const int primary = code_ & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

TSqliteConnection::TSqliteConnection(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout,
                                     bool readOnly) {
  const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int code = sqlite3_open_v2(Utf8FromPath(file).c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    const std::string words = Words(db_, code);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw ERecordsError("open " + Utf8FromPath(file), code, words);
  }
  sqlite3_busy_timeout(db_, static_cast<int>(busyTimeout.count()));
  sqlite3_extended_result_codes(db_, 1);
  // A double-quoted word is a name, never a string: a misspelt column fails loudly.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

TSqliteConnection::~TSqliteConnection() { sqlite3_close_v2(db_); }

void TSqliteConnection::Execute(const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    const std::string words = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    throw ERecordsError(std::string(sql).substr(0, 40), sqlite3_extended_errcode(db_), words);
  }
}

TStatement TSqliteConnection::Prepare(std::string_view sql) { return TStatement(db_, sql); }
std::int64_t TSqliteConnection::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int TSqliteConnection::Changes() const { return sqlite3_changes(db_); }

TStatement::TStatement(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {
  const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &statement_, nullptr);
  if (code != SQLITE_OK) Fail("prepare", code);
}

TStatement::~TStatement() { sqlite3_finalize(statement_); }

TStatement::TStatement(TStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)), sql_(std::move(other.sql_)) {}

TStatement& TStatement::operator=(TStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
    sql_ = std::move(other.sql_);
  }
  return *this;
}

void TStatement::Fail(const char* what, int code) const {
  // The statement's first words name it well enough ("INSERT INTO steps").
  const std::string::size_type cut = std::min<std::string::size_type>(sql_.size(), 40);
  throw ERecordsError(std::string(what) + " " + sql_.substr(0, cut), code, Words(db_, code));
}

TStatement& TStatement::Bind(int index, std::int64_t value) {
  if (const int code = sqlite3_bind_int64(statement_, index, value); code != SQLITE_OK) Fail("bind", code);
  return *this;
}

TStatement& TStatement::Bind(int index, std::string_view text) {
  const int code = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (code != SQLITE_OK) Fail("bind", code);
  return *this;
}

TStatement& TStatement::BindOptional(int index, std::optional<std::string_view> text) {
  return text ? Bind(index, *text) : BindNull(index);
}

TStatement& TStatement::BindBlob(int index, std::span<const std::uint8_t> bytes) {
  const int code = sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) Fail("bind", code);
  return *this;
}

TStatement& TStatement::BindNull(int index) {
  if (const int code = sqlite3_bind_null(statement_, index); code != SQLITE_OK) Fail("bind", code);
  return *this;
}

bool TStatement::Step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  sqlite3_reset(statement_);
  Fail("run", code);
}

void TStatement::Run() {
  while (Step()) {
  }
  Reset();
}

void TStatement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

bool TStatement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
std::int64_t TStatement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

std::string TStatement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text != nullptr ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                         : std::string();
}

std::optional<std::string> TStatement::OptionalText(int column) const {
  if (IsNull(column)) return std::nullopt;
  return Text(column);
}

std::string TStatement::Blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                          : std::string();
}

TTransaction::TTransaction(TSqliteConnection& connection) : connection_(connection) {
  connection_.Execute("BEGIN IMMEDIATE");
}

TTransaction::~TTransaction() {
  if (done_) return;
  try {
    connection_.Execute("ROLLBACK");
  } catch (const ERecordsError&) {
    // A transaction SQLite already rolled back (a full disk) has nothing left to undo.
  }
}

void TTransaction::Commit() {
  connection_.Execute("COMMIT");
  done_ = true;
}

}  // namespace talven
