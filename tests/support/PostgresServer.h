// TPostgresServer: a PostgreSQL 15 server of the test's own, from Debian's `postgresql`
// package: initdb and pg_ctl from /usr/lib/postgresql/15/bin, a data folder in a fresh
// temporary folder, listening on a free loopback port and a socket in that folder only,
// so nothing of a cluster the package made is touched. PostgreSQL refuses to run as
// root: as root the server's programs run as the package's `postgres` account (runuser).
// Logins over TCP take a password (scram-sha-256); the administrator's is the server's
// own and known only to the test.
//
// unixODBC finds the PostgreSQL driver through an odbcinst.ini of the server's own
// (OdbcFolder, for ODBCSYSINI), so nothing system-wide changes.
//
// The destructor stops the server (after waking it, if hung) and removes the folder.
// Thread contract: one thread (the test's). Failures throw std::runtime_error with the
// server's log appended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talven::test {

class TPostgresServer {
 public:
  // Why no server can run here, or nullopt when one can.
  static std::optional<std::string> MissingReason();
  static constexpr const char* Administrator = "talven_admin";

  TPostgresServer();
  ~TPostgresServer();
  TPostgresServer(const TPostgresServer&) = delete;
  TPostgresServer& operator=(const TPostgresServer&) = delete;

  // Makes the cluster the first time, then starts the server and returns once it takes
  // connections; after a Stop on the same port.
  void Start();
  // pg_ctl stop: `immediate` is a crash (no shutdown, recovery at the next start).
  void Stop(bool immediate = false);
  // SIGSTOP on the postmaster and every process of it (the connections' own too): a hung
  // server that still holds its port. Resume sends SIGCONT to all of them.
  void Hang();
  void Resume();

  std::uint16_t Port() const { return port_; }
  const std::string& AdministratorPassword() const { return password_; }
  // Runs SQL as the administrator through psql (from a file, not the command line);
  // returns what it printed (unaligned, tuples only). Throws when psql fails.
  std::string Sql(const std::string& database, const std::string& sql);
  void CreateDatabase(const std::string& name);
  // A role that logs in with a password and may do nothing else until granted.
  void CreateRole(const std::string& name, const std::string& password);
  // Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=…;Database=…;Uid=…;Pwd=…;
  std::string ConnectionString(const std::string& database, const std::string& user,
                               const std::string& password) const;
  std::string AdministratorConnection(const std::string& database) const {
    return ConnectionString(database, Administrator, password_);
  }
  // A folder with an odbcinst.ini naming the driver "PostgreSQL Unicode".
  std::filesystem::path OdbcFolder() const { return folder_ / "odbc"; }
  std::filesystem::path Folder() const { return folder_; }
  std::string Log() const;

 private:
  std::vector<std::string> AsServerUser(std::vector<std::string> argv) const;
  std::vector<pid_t> ServerProcesses() const;
  [[noreturn]] void Fail(const std::string& what) const;

  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::string password_;
  bool made_ = false;
  bool running_ = false;
  std::vector<pid_t> hung_;
};

}  // namespace talven::test

// Skips the current test, with the reason, where no PostgreSQL server can run.
#define TALVEN_SKIP_WITHOUT_POSTGRES()                                      \
  do {                                                                      \
    if (auto talvenWhy = ::talven::test::TPostgresServer::MissingReason())  \
      GTEST_SKIP() << *talvenWhy;                                           \
  } while (false)
