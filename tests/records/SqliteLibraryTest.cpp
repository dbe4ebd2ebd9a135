// The SQLite that both builds link (Debian's libsqlite3 on Linux, the amalgamation made
// from Debian's source package on Windows): the same source, threads allowed, and a
// database in a folder with a Chinese name in WAL mode that keeps text and the schema's
// version exactly.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/Utf8Path.h"
#include "tests/support/TempFolder.h"

namespace talven {
namespace {

namespace fs = std::filesystem;

struct TCloseDatabase {
  void operator()(sqlite3* db) const { EXPECT_EQ(sqlite3_close(db), SQLITE_OK) << "a statement left open"; }
};
struct TFinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using TDatabase = std::unique_ptr<sqlite3, TCloseDatabase>;
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalizeStatement>;

TDatabase OpenDatabase(const fs::path& file) {
  sqlite3* db = nullptr;
  const int result = sqlite3_open_v2(Utf8FromPath(file).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                     nullptr);
  TDatabase owner(db);
  if (result != SQLITE_OK) {
    ADD_FAILURE() << "sqlite3_open_v2 " << Utf8FromPath(file) << ": " << sqlite3_errstr(result);
    return nullptr;
  }
  // As the records open theirs: a double-quoted word is a name, never a string.
  EXPECT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr), SQLITE_OK);
  return owner;
}

TStatement Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr), SQLITE_OK)
      << sql << ": " << sqlite3_errmsg(db);
  return TStatement(statement);
}

void Execute(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << sql << ": " << (message ? message : "");
  sqlite3_free(message);
}

// The first column of a one-row, one-column query, as text.
std::string QueryText(sqlite3* db, const std::string& sql) {
  const TStatement statement = Prepare(db, sql);
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return "(no row: " + sql + ")";
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  return text ? text : "(null)";
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

TEST(SqliteLibrary, IsTheSourceBothBuildsCompileAndAllowsThreads) {
  EXPECT_EQ(sqlite3_libversion_number(), SQLITE_VERSION_NUMBER) << "header and library differ";
  EXPECT_STREQ(sqlite3_libversion(), TALVEN_SQLITE_VERSION);
  EXPECT_STREQ(sqlite3_sourceid(), TALVEN_SQLITE_SOURCE_ID);
  // 1: serialized, so a connection may be handed to the records' own thread.
  EXPECT_EQ(sqlite3_threadsafe(), 1);
}

TEST(SqliteLibrary, KeepsTextAndVersionInAWalDatabaseInAChineseFolder) {
  test::TTempFolder temp;
  const fs::path folder = temp.Path() / PathFromUtf8("站点 记录");
  fs::create_directories(folder);
  const fs::path file = folder / PathFromUtf8("记录.db");
  const std::string serial = "TV'8024\";A\\00917--";
  const std::string step = "固件 √ 打印 3/4；切刀 —";

  {
    const TDatabase db = OpenDatabase(file);
    ASSERT_TRUE(db);
    EXPECT_EQ(QueryText(db.get(), "PRAGMA journal_mode=WAL"), "wal");
    Execute(db.get(), "CREATE TABLE units (serial TEXT NOT NULL, step TEXT NOT NULL, bytes INTEGER NOT NULL)");
    Execute(db.get(), "PRAGMA user_version = 7");
    const TStatement insert = Prepare(db.get(), "INSERT INTO units (serial, step, bytes) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(insert);
    ASSERT_EQ(sqlite3_bind_text(insert.get(), 1, serial.data(), static_cast<int>(serial.size()), SQLITE_TRANSIENT),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_bind_text(insert.get(), 2, step.data(), static_cast<int>(step.size()), SQLITE_TRANSIENT),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_bind_int64(insert.get(), 3, 65542), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(insert.get()), SQLITE_DONE) << sqlite3_errmsg(db.get());
    // WAL keeps the write beside the database, under the same Chinese name.
    EXPECT_TRUE(fs::exists(folder / PathFromUtf8("记录.db-wal")));

    sqlite3_stmt* rejected = nullptr;
    EXPECT_NE(sqlite3_prepare_v2(db.get(), "SELECT \"no such column\"", -1, &rejected, nullptr), SQLITE_OK)
        << "a double-quoted word was taken as a string";
    sqlite3_finalize(rejected);
  }
  // Found again by its name, by another connection: the mode, the version and the bytes.
  ASSERT_TRUE(fs::exists(file)) << "the database's name was not kept";
  const TDatabase db = OpenDatabase(file);
  ASSERT_TRUE(db);
  EXPECT_EQ(QueryText(db.get(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(QueryText(db.get(), "PRAGMA user_version"), "7");
  const TStatement select = Prepare(db.get(), "SELECT serial, step, bytes FROM units WHERE serial = ?1");
  ASSERT_TRUE(select);
  ASSERT_EQ(sqlite3_bind_text(select.get(), 1, serial.data(), static_cast<int>(serial.size()), SQLITE_TRANSIENT),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(select.get()), SQLITE_ROW) << sqlite3_errmsg(db.get());
  EXPECT_EQ(ColumnText(select.get(), 0), serial);
  EXPECT_EQ(ColumnText(select.get(), 1), step);
  EXPECT_EQ(sqlite3_column_int64(select.get(), 2), 65542);
  EXPECT_EQ(sqlite3_step(select.get()), SQLITE_DONE);
}

}  // namespace
}  // namespace talven
