// The seam to the line's database server: one connection that runs statements with
// bound values and ends transactions, and the driver that makes connections. Real:
// ODBC's wide functions (OdbcDriver.h), on Windows' odbc32 and on unixODBC. Tests put
// a fake behind it where the drivers cannot go (the sanitizer builds).
//
// A connection is always inside a transaction: one begins with the first statement
// after a Commit or Rollback, so a unit and its steps go together or not at all.
//
// Thread contract: a connection belongs to one thread at a time; a driver's Connect may
// be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Exception.h"

namespace talven {

enum class TLineType : std::uint8_t { Integer, Text, Bytes };

// One bound value. A null keeps its column's type: a driver binds it as that type.
struct TLineValue {
  TLineType Type = TLineType::Text;
  bool Null = true;
  std::int64_t Integer = 0;
  std::string Text;  // UTF-8 text, or the bytes of a Bytes value

  static TLineValue Int(std::int64_t value) { return {TLineType::Integer, false, value, {}}; }
  static TLineValue Str(std::string text) { return {TLineType::Text, false, 0, std::move(text)}; }
  static TLineValue Blob(std::string bytes) { return {TLineType::Bytes, false, 0, std::move(bytes)}; }
  static TLineValue NullOf(TLineType type) { return {type, true, 0, {}}; }
  bool operator==(const TLineValue&) const = default;
};

// A result row: each column as text, nullopt for NULL.
using TLineRow = std::vector<std::optional<std::string>>;
using TLineRows = std::vector<TLineRow>;

// A call the server or the driver refused, or that did not end within its bound. The
// words are the driver's and the server's (SQLGetDiagRecW), taken at the failing call.
class ELineError : public Exception {
 public:
  ELineError(std::string call, std::string state, const std::string& words, bool timedOut = false)
      : Exception(call + ": " + (state.empty() ? "" : "[" + state + "] ") + words),
        call_(std::move(call)),
        state_(std::move(state)),
        words_(words),
        timedOut_(timedOut) {}
  const std::string& Call() const { return call_; }
  // The SQLSTATE; "" when the call did not end in time.
  const std::string& State() const { return state_; }
  const std::string& Words() const { return words_; }
  bool TimedOut() const { return timedOut_; }
  // An integrity constraint refused it (class 23: a key already there, among others).
  bool ConstraintRefused() const { return state_.starts_with("23"); }

 private:
  std::string call_, state_, words_;
  bool timedOut_;
};

class TLineLink {
 public:
  virtual ~TLineLink() = default;
  // Runs `sql`, its '?' bound to `values` in order (never spliced into it); the rows it
  // returns (none for a statement that returns none). Throws ELineError.
  virtual TLineRows Run(const std::string& sql, const std::vector<TLineValue>& values = {}) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
};

class TLineDriver {
 public:
  virtual ~TLineDriver() = default;
  // Connects with an ODBC connection string; the driver is asked to give up a login after
  // `loginTimeout` (a bound of the caller's own holds in any case). Throws ELineError.
  virtual std::unique_ptr<TLineLink> Connect(const std::string& connectionString,
                                             std::chrono::seconds loginTimeout) = 0;
};

}  // namespace talven
