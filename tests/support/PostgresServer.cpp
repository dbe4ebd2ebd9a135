#include "tests/support/PostgresServer.h"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "tests/support/ChildProcess.h"
#include "tests/support/TextFile.h"

namespace talven::test {

namespace {

namespace fs = std::filesystem;

const char* const kBin = "/usr/lib/postgresql/15/bin";
const char* const kDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
const char* const kServerAccount = "postgres";

std::string Program(const char* name) { return std::string(kBin) + "/" + name; }

// A port the kernel just gave out and took back: free, for a moment.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "bind to a free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool Exited0(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

std::optional<std::string> TPostgresServer::MissingReason() {
  for (const char* name : {"initdb", "pg_ctl", "psql"}) {
    if (::access(Program(name).c_str(), X_OK) != 0) return Program(name) + " is missing (Debian package postgresql)";
  }
  if (::access(kDriver, R_OK) != 0) return std::string(kDriver) + " is missing (Debian package odbc-postgresql)";
  if (::geteuid() == 0) {
    if (::getpwnam(kServerAccount) == nullptr) return "no account \"postgres\" to run the server as (package postgresql)";
    if (::access("/usr/sbin/runuser", X_OK) != 0 && ::access("/sbin/runuser", X_OK) != 0) {
      return "runuser is missing (package util-linux)";
    }
  }
  return std::nullopt;
}

TPostgresServer::TPostgresServer() {
  std::string pattern = (fs::temp_directory_path() / "talven-postgres-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
  folder_ = pattern;
  // The server's account makes its data folder and socket here.
  fs::permissions(folder_, fs::perms::all);
  fs::create_directories(OdbcFolder());
  std::ofstream(OdbcFolder() / "odbcinst.ini") << "[PostgreSQL Unicode]\nDriver=" << kDriver << "\n";
  std::random_device entropy;
  std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
  password_ = "pw" + std::to_string(random());
}

TPostgresServer::~TPostgresServer() {
  try {
    Resume();
    if (running_) Stop(true);
  } catch (const std::exception&) {
    // Removing the folder below is all that is left to do.
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::vector<std::string> TPostgresServer::AsServerUser(std::vector<std::string> argv) const {
  if (::geteuid() != 0) return argv;
  // From /, which the account may enter: the test's own folder may lie where it may not
  // (a checkout under /root), and psql says so on every run.
  argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", kServerAccount, "--", "/usr/bin/env", "--chdir=/"});
  return argv;
}

void TPostgresServer::Fail(const std::string& what) const {
  throw std::runtime_error("PostgreSQL: " + what + "\n" + Log());
}

std::string TPostgresServer::Log() const {
  return ReadAll(folder_ / "server.log") + ReadAll(folder_ / "tool.log");
}

void TPostgresServer::Start() {
  const std::string tool = (folder_ / "tool.log").string();
  if (!made_) {
    const fs::path passwordFile = folder_ / "password";
    std::ofstream(passwordFile) << password_ << "\n";
    fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
    // No fsync: a test's cluster need not survive a power cut, and it saves seconds.
    const int status = RunProgram(AsServerUser({Program("initdb"), "-N", "-D", (folder_ / "data").string(), "-U",
                                                Administrator, "--auth-local=trust", "--auth-host=scram-sha-256",
                                                "--pwfile=" + passwordFile.string(), "-E", "UTF8",
                                                "--locale=C.UTF-8"}),
                                  tool);
    fs::remove(passwordFile);
    if (!Exited0(status)) Fail("initdb failed");
    made_ = true;
  }
  for (int attempt = 0;; ++attempt) {
    if (port_ == 0 || attempt > 0) port_ = FreePort();
    const std::string options = "-p " + std::to_string(port_) + " -k " + folder_.string() +
                                " -c listen_addresses=127.0.0.1 -c fsync=off";
    const int status = RunProgram(AsServerUser({Program("pg_ctl"), "-D", (folder_ / "data").string(), "-l",
                                                (folder_ / "server.log").string(), "-w", "-t", "60", "-o", options,
                                                "start"}),
                                  tool);
    if (Exited0(status)) break;
    // Another program may have taken the port in between; a restart keeps its port.
    if (attempt >= 2 || running_) Fail("pg_ctl start failed");
  }
  running_ = true;
}

void TPostgresServer::Stop(bool immediate) {
  Resume();
  const int status = RunProgram(AsServerUser({Program("pg_ctl"), "-D", (folder_ / "data").string(), "-m",
                                              immediate ? "immediate" : "fast", "-w", "-t", "60", "stop"}),
                                (folder_ / "tool.log").string());
  if (!Exited0(status)) Fail("pg_ctl stop failed");
  running_ = false;
}

std::vector<pid_t> TPostgresServer::ServerProcesses() const {
  std::ifstream pidFile(folder_ / "data" / "postmaster.pid");
  pid_t postmaster = 0;
  if (!(pidFile >> postmaster) || postmaster <= 0) Fail("no postmaster.pid");
  std::vector<pid_t> processes{postmaster};
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid …: the name may hold spaces and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == postmaster) processes.push_back(std::stoi(name));
  }
  return processes;
}

void TPostgresServer::Hang() {
  if (!hung_.empty()) return;
  hung_ = ServerProcesses();
  // The postmaster first, so that it starts no process that would escape.
  for (const pid_t pid : hung_) ::kill(pid, SIGSTOP);
  // One that started meanwhile.
  for (const pid_t pid : ServerProcesses()) {
    if (std::find(hung_.begin(), hung_.end(), pid) == hung_.end()) {
      ::kill(pid, SIGSTOP);
      hung_.push_back(pid);
    }
  }
}

void TPostgresServer::Resume() {
  for (const pid_t pid : hung_) ::kill(pid, SIGCONT);
  hung_.clear();
}

std::string TPostgresServer::Sql(const std::string& database, const std::string& sql) {
  const fs::path script = folder_ / "script.sql";
  const fs::path output = folder_ / "psql.out";
  std::ofstream(script, std::ios::trunc) << sql << "\n";
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  fs::remove(output);
  const int status = RunProgram(AsServerUser({Program("psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                                              folder_.string(), "-p", std::to_string(port_), "-U", Administrator,
                                              "-d", database, "-f", script.string()}),
                                output.string());
  const std::string printed = ReadAll(output);
  if (!Exited0(status)) Fail("psql failed on: " + sql + "\n" + printed);
  return printed;
}

void TPostgresServer::CreateDatabase(const std::string& name) { Sql("postgres", "CREATE DATABASE \"" + name + "\""); }

void TPostgresServer::CreateRole(const std::string& name, const std::string& password) {
  Sql("postgres", "CREATE ROLE \"" + name + "\" LOGIN PASSWORD '" + password + "'");
}

std::string TPostgresServer::ConnectionString(const std::string& database, const std::string& user,
                                              const std::string& password) const {
  return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port_) + ";Database=" + database +
         ";Uid=" + user + ";Pwd=" + password + ";";
}

}  // namespace talven::test
