#include <cstring>
#include <map>
#include <utility>

#include "OdbcSystem.h"
#include "line/LineText.h"
#include "line/OdbcDriver.h"

namespace talven {

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC's wide text is UTF-16");

using TWide = std::basic_string<SQLWCHAR>;

TWide Wide(std::string_view text) {
  const std::u16string utf16 = Utf16FromUtf8(text);
  return TWide(reinterpret_cast<const SQLWCHAR*>(utf16.data()), utf16.size());
}

std::string Narrow(const SQLWCHAR* text, std::size_t length) {
  return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// The diagnostics of the handle whose call just failed, before any other call on it
// clears them: the first record's SQLSTATE and every record's words.
ELineError Diagnosed(const std::string& call, SQLSMALLINT type, SQLHANDLE handle) {
  std::string state;
  std::string words;
  for (SQLSMALLINT record = 1; record <= 8; ++record) {
    SQLWCHAR code[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN result = SQLGetDiagRecW(type, handle, record, code, &native, message,
                                            static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (result != SQL_SUCCESS && result != SQL_SUCCESS_WITH_INFO) break;
    if (state.empty()) state = Narrow(code, 5);
    const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                                    std::size(message) - 1);
    std::string text = Narrow(message, shown);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == ';')) text.pop_back();
    if (!text.empty()) words += (words.empty() ? "" : "; ") + text;
  }
  if (words.empty()) words = "failed, and the driver gave no reason";
  return ELineError(call, state, words);
}

[[noreturn]] void Fail(const std::string& call, SQLSMALLINT type, SQLHANDLE handle) {
  throw Diagnosed(call, type, handle);
}

void Check(SQLRETURN result, const char* call, SQLSMALLINT type, SQLHANDLE handle) {
  if (result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO || result == SQL_NO_DATA) return;
  Fail(call, type, handle);
}

// One ODBC handle and its freeing.
class THandle {
 public:
  THandle(SQLSMALLINT type, SQLHANDLE parent, const char* call) : type_(type) {
    const SQLRETURN result = SQLAllocHandle(type, parent, &handle_);
    if (result != SQL_SUCCESS && result != SQL_SUCCESS_WITH_INFO) {
      handle_ = SQL_NULL_HANDLE;
      if (parent == SQL_NULL_HANDLE) throw ELineError(call, "", "no ODBC environment (is the driver manager installed?)");
      Fail(call, type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC, parent);
    }
  }
  ~THandle() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  SQLHANDLE Get() const { return handle_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// What one execution binds: the buffers live until the statement has run.
struct TBound {
  TWide Text;
  std::string Bytes;
  SQLBIGINT Integer = 0;
  SQLLEN Indicator = 0;
};

// Text longer than this goes as a long value (SQL Server's NVARCHAR stops at 4000).
constexpr std::size_t kShortText = 4000;

class TOdbcLink final : public TLineLink {
 public:
  TOdbcLink(const std::string& connectionString, std::chrono::seconds loginTimeout)
      : environment_(SQL_HANDLE_ENV, SQL_NULL_HANDLE, "SQLAllocHandle(ENV)") {
    Check(SQLSetEnvAttr(environment_.Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          "SQLSetEnvAttr", SQL_HANDLE_ENV, environment_.Get());
    connection_ = std::make_unique<THandle>(SQL_HANDLE_DBC, environment_.Get(), "SQLAllocHandle(DBC)");
    const SQLHDBC dbc = connection_->Get();
    const auto seconds = static_cast<SQLULEN>(std::max<std::chrono::seconds::rep>(1, loginTimeout.count()));
    // A driver that ignores it is still bounded by the caller's thread.
    SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    TWide text = Wide(connectionString);
    const SQLRETURN result = SQLDriverConnectW(dbc, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()),
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // The connection string, password and all, leaves no copy behind.
    std::fill(text.begin(), text.end(), SQLWCHAR{0});
    Check(result, "SQLDriverConnectW", SQL_HANDLE_DBC, dbc);
    connected_ = true;
    Check(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          "SQLSetConnectAttrW(AUTOCOMMIT)", SQL_HANDLE_DBC, dbc);
  }

  ~TOdbcLink() override {
    statements_.clear();
    if (connected_) {
      // What a transaction left open is given up, never committed by the disconnect.
      SQLEndTran(SQL_HANDLE_DBC, connection_->Get(), SQL_ROLLBACK);
      SQLDisconnect(connection_->Get());
    }
    connection_.reset();
  }

  TLineRows Run(const std::string& sql, const std::vector<TLineValue>& values) override {
    const SQLHSTMT statement = Prepared(sql);
    SQLFreeStmt(statement, SQL_RESET_PARAMS);
    std::vector<TBound> bound(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) Bind(statement, static_cast<SQLUSMALLINT>(i + 1), values[i], bound[i]);
    const SQLRETURN executed = SQLExecute(statement);
    if (executed != SQL_SUCCESS && executed != SQL_SUCCESS_WITH_INFO && executed != SQL_NO_DATA) {
      ELineError error = Diagnosed("SQLExecute " + Head(sql), SQL_HANDLE_STMT, statement);
      Close(statement);
      throw error;
    }
    TLineRows rows;
    SQLSMALLINT columns = 0;
    if (executed != SQL_NO_DATA) {
      Check(SQLNumResultCols(statement, &columns), "SQLNumResultCols", SQL_HANDLE_STMT, statement);
    }
    while (columns > 0) {
      const SQLRETURN fetched = SQLFetch(statement);
      if (fetched == SQL_NO_DATA) break;
      if (fetched != SQL_SUCCESS && fetched != SQL_SUCCESS_WITH_INFO) {
        ELineError error = Diagnosed("SQLFetch " + Head(sql), SQL_HANDLE_STMT, statement);
        Close(statement);
        throw error;
      }
      TLineRow row;
      for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
        row.push_back(Column(statement, column, sql));
      }
      rows.push_back(std::move(row));
    }
    Close(statement);
    return rows;
  }

  void Commit() override {
    Check(SQLEndTran(SQL_HANDLE_DBC, connection_->Get(), SQL_COMMIT), "SQLEndTran(COMMIT)", SQL_HANDLE_DBC,
          connection_->Get());
  }

  void Rollback() override {
    Check(SQLEndTran(SQL_HANDLE_DBC, connection_->Get(), SQL_ROLLBACK), "SQLEndTran(ROLLBACK)", SQL_HANDLE_DBC,
          connection_->Get());
  }

 private:
  static std::string Head(const std::string& sql) { return sql.substr(0, std::min<std::size_t>(sql.size(), 40)); }

  static void Close(SQLHSTMT statement) { SQLFreeStmt(statement, SQL_CLOSE); }

  // Prepared once per connection and reused: the sender runs the same few statements.
  SQLHSTMT Prepared(const std::string& sql) {
    const auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second->Get();
    auto statement = std::make_unique<THandle>(SQL_HANDLE_STMT, connection_->Get(), "SQLAllocHandle(STMT)");
    TWide text = Wide(sql);
    Check(SQLPrepareW(statement->Get(), text.data(), static_cast<SQLINTEGER>(text.size())), ("SQLPrepareW " + Head(sql)).c_str(),
          SQL_HANDLE_STMT, statement->Get());
    const SQLHSTMT handle = statement->Get();
    statements_.emplace(sql, std::move(statement));
    return handle;
  }

  static void Bind(SQLHSTMT statement, SQLUSMALLINT number, const TLineValue& value, TBound& bound) {
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLSMALLINT sqlType = SQL_WVARCHAR;
    SQLULEN size = 1;
    SQLPOINTER buffer = nullptr;
    SQLLEN bufferLength = 0;
    switch (value.Type) {
      case TLineType::Integer:
        cType = SQL_C_SBIGINT;
        sqlType = SQL_BIGINT;
        bound.Integer = value.Integer;
        buffer = &bound.Integer;
        break;
      case TLineType::Text:
        bound.Text = Wide(value.Text);
        sqlType = bound.Text.size() > kShortText ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        size = std::max<SQLULEN>(1, bound.Text.size());
        buffer = bound.Text.data();
        bufferLength = static_cast<SQLLEN>(bound.Text.size() * sizeof(SQLWCHAR));
        break;
      case TLineType::Bytes:
        cType = SQL_C_BINARY;
        sqlType = SQL_LONGVARBINARY;
        bound.Bytes = value.Text;
        size = std::max<SQLULEN>(1, bound.Bytes.size());
        buffer = bound.Bytes.data();
        bufferLength = static_cast<SQLLEN>(bound.Bytes.size());
        break;
    }
    bound.Indicator = value.Null ? SQL_NULL_DATA : bufferLength;
    Check(SQLBindParameter(statement, number, SQL_PARAM_INPUT, cType, sqlType, size, 0, buffer, bufferLength,
                           &bound.Indicator),
          "SQLBindParameter", SQL_HANDLE_STMT, statement);
  }

  // A column as UTF-8 text, read in pieces as long as the driver has more.
  static std::optional<std::string> Column(SQLHSTMT statement, SQLUSMALLINT column, const std::string& sql) {
    std::u16string text;
    SQLWCHAR piece[512];
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN result = SQLGetData(statement, column, SQL_C_WCHAR, piece, sizeof piece, &indicator);
      if (result == SQL_NO_DATA) break;
      if (result != SQL_SUCCESS && result != SQL_SUCCESS_WITH_INFO) {
        ELineError error = Diagnosed("SQLGetData " + Head(sql), SQL_HANDLE_STMT, statement);
        Close(statement);
        throw error;
      }
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      const std::size_t capacity = std::size(piece) - 1;  // one for the terminating zero
      const std::size_t units = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) > capacity
                                    ? capacity
                                    : static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
      text.append(reinterpret_cast<const char16_t*>(piece), units);
      if (result == SQL_SUCCESS) break;
    }
    return Utf8FromUtf16(text);
  }

  THandle environment_;
  std::unique_ptr<THandle> connection_;
  bool connected_ = false;
  std::map<std::string, std::unique_ptr<THandle>> statements_;
};

class TOdbcDriver final : public TLineDriver {
 public:
  std::unique_ptr<TLineLink> Connect(const std::string& connectionString, std::chrono::seconds loginTimeout) override {
    return std::make_unique<TOdbcLink>(connectionString, loginTimeout);
  }
};

}  // namespace

std::shared_ptr<TLineDriver> OdbcLineDriver() { return std::make_shared<TOdbcDriver>(); }

}  // namespace talven
