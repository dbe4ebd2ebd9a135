/*
 * Runs a private CUPS scheduler for tests. The constructor makes a temporary folder. Start writes
 * cupsd.conf and cups-files.conf into it, launches cupsd in the foreground through process_,
 * points this process's CUPS environment at the domain socket, and polls until an IPP request is
 * answered. Each queue and job helper opens its own connection to SocketPath(), sends one IPP
 * request and turns any failure into an exception through Fail, which appends the scheduler's
 * logs. queues_ and defaultQueue_ remember raw queues and the default queue, so a later Start
 * recreates them. The destructor stops the scheduler, restores the saved environment and deletes
 * the folder.
 */
#include "tests/support/PrivateCupsd.h"

#include <cups/cups.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "transport/spooler/CupsConnection.h"

namespace talven::test {

namespace {

namespace fs = std::filesystem;

// Tried in this order; FindCupsd takes the first one that this process may execute.
const char* const kCupsdPaths[] = {"/usr/sbin/cupsd", "/usr/local/sbin/cupsd"};
const char* const kSocketBackend = "/usr/lib/cups/backend/socket";
// The variables that PointEnvironmentHere saves and overrides, and that RestoreEnvironment puts
// back.
const char* const kEnvironmentNames[] = {"CUPS_SERVER", "HOME", "PRINTER", "LPDEST"};

std::optional<std::string> FindCupsd() {
  for (const char* path : kCupsdPaths) {
    if (::access(path, X_OK) == 0) return path;
  }
  return std::nullopt;
}

std::string PrinterUri(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  // HTTP_URI_CODING_ALL percent-encodes the queue name, so a name with spaces or slashes still
  // gives a valid resource path under /printers/.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", queue.c_str());
  return uri;
}

// Owns one IPP response and deletes it when the scope ends, so early throws from Fail do not leak
// it.
class TIppResponse {
 public:
  explicit TIppResponse(ipp_t* response) : response_(response) {}
  ~TIppResponse() { ippDelete(response_); }
  TIppResponse(const TIppResponse&) = delete;
  TIppResponse& operator=(const TIppResponse&) = delete;
  ipp_t* Get() const { return response_; }

 private:
  ipp_t* response_;
};

}  // namespace

std::optional<std::string> TPrivateCupsd::MissingReason() {
  // Callers such as TALVEN_SKIP_WITHOUT_CUPSD use this to skip rather than fail; Start checks for
  // cupsd again but not for the socket backend.
  if (!FindCupsd()) return "cupsd is not installed (Debian package cups)";
  if (::access(kSocketBackend, X_OK) != 0) {
    return std::string("the socket backend ") + kSocketBackend +
           " is missing (Debian package cups)";
  }
  return std::nullopt;
}

TPrivateCupsd::TPrivateCupsd() {
  std::string pattern = (fs::temp_directory_path() / "talven-cupsd-XXXXXX").string();
  // mkdtemp rewrites the six X characters in place, so pattern then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + " failed");
  }
  folder_ = pattern;
  // As root, cupsd runs its backends as `lp`, which must pass through this folder.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // cups-files.conf later points the request, temp, cache, state and log directories at these
  // subfolders, and home becomes HOME, so all must exist before the first Start.
  for (const char* sub : {"run", "spool", "spool/tmp", "cache", "state", "log", "home"}) {
    fs::create_directories(folder_ / sub);
  }
}

TPrivateCupsd::~TPrivateCupsd() {
  // The scheduler is stopped before the folder is removed, so it is no longer writing logs or
  // spool files into it.
  process_.Terminate();
  RestoreEnvironment();
  std::error_code ignored;
  // Errors are ignored because a destructor must not throw.
  fs::remove_all(folder_, ignored);
}

std::string TPrivateCupsd::SocketPath() const { return (folder_ / "run" / "cups.sock").string(); }

std::size_t TPrivateCupsd::RequestsLogged(const std::string& operation) const {
  // The access log has one line per request; a missing log leaves the stream failed, so the count
  // is 0.
  std::ifstream in(folder_ / "log" / "access_log");
  std::size_t count = 0;
  // Padding with spaces avoids counting longer operation names that start with the same text: "
  // Get-Jobs " does not match inside " Get-Jobs-Extra ".
  const std::string word = " " + operation + " ";
  for (std::string line; std::getline(in, line);) {
    if (line.find(word) != std::string::npos) ++count;
  }
  return count;
}

std::string TPrivateCupsd::ErrorLog() const {
  std::ifstream in(folder_ / "log" / "error_log");
  std::stringstream text;
  text << in.rdbuf();
  // cupsd.out is the output file handed to process_.Start, so start-up messages written before the
  // error log opens are included.
  std::ifstream err(folder_ / "log" / "cupsd.out");
  text << err.rdbuf();
  return text.str();
}

void TPrivateCupsd::Fail(const std::string& what) const {
  throw std::runtime_error("private cupsd: " + what + "\n--- error log ---\n" + ErrorLog());
}

std::uint16_t TPrivateCupsd::ListenOnTcp() {
  // A second call returns the port that is already chosen, so the configuration and callers agree
  // on one number.
  if (tcpPort_ != 0) return tcpPort_;
  // A port free a moment ago; the scheduler takes it at its start.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The address is zero-initialised, so sin_port is 0 and bind lets the kernel pick a free port,
  // which getsockname then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (probe >= 0) ::close(probe);
    Fail("no free TCP port for the scheduler");
  }
  ::close(probe);
  tcpPort_ = ntohs(address.sin_port);
  return tcpPort_;
}

void TPrivateCupsd::WriteConfiguration() const {
  const std::string d = folder_.string();
  std::ofstream conf(folder_ / "cupsd.conf");
  conf << "Listen " << SocketPath() << "\n";
  // Added only when ListenOnTcp was called before this Start; otherwise the domain socket is the
  // only address.
  if (tcpPort_ != 0) conf << "Listen 127.0.0.1:" << tcpPort_ << "\n";
  conf
       << "Browsing No\n"
          "WebInterface No\n"
          "DefaultAuthType None\n"
          "ErrorPolicy abort-job\n"
          "MaxLogSize 0\n"
          "LogLevel warn\n"
          // Every request in the access log: a benchmark counts them there.
          "AccessLogLevel all\n"
          // Finished jobs keep their names, which tests read back.
          "PreserveJobHistory Yes\n"
          "<Location />\n"
          "  Order allow,deny\n"
          "  Allow all\n"
          "</Location>\n"
          "<Policy default>\n"
          "  JobPrivateAccess all\n"
          "  JobPrivateValues none\n"
          "  SubscriptionPrivateAccess all\n"
          "  SubscriptionPrivateValues none\n"
          "  <Limit All>\n"
          "    Order deny,allow\n"
          "  </Limit>\n"
          "</Policy>\n";
  std::ofstream files(folder_ / "cups-files.conf");
  files << "ServerRoot " << d << "\n"
        << "RequestRoot " << d << "/spool\n"
        << "TempDir " << d << "/spool/tmp\n"
        << "CacheDir " << d << "/cache\n"
        << "StateDir " << d << "/state\n"
        << "ErrorLog " << d << "/log/error_log\n"
        << "AccessLog " << d << "/log/access_log\n"
        << "PageLog " << d << "/log/page_log\n"
        // A test's spool need not survive a power cut; fsync only slows every job.
        << "SyncOnClose No\n";
}

void TPrivateCupsd::PointEnvironmentHere() {
  // The outside values are saved only on the first call, so a Start after a Stop does not record
  // the private socket as the value to restore.
  if (!environmentSet_) {
    savedEnvironment_.clear();
    for (const char* name : kEnvironmentNames) {
      const char* value = std::getenv(name);
      savedEnvironment_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    environmentSet_ = true;
  }
  ::setenv("CUPS_SERVER", SocketPath().c_str(), 1);
  ::setenv("HOME", (folder_ / "home").c_str(), 1);
  ::unsetenv("PRINTER");
  ::unsetenv("LPDEST");
  cupsSetServer(nullptr);  // drop this thread's cached server; the next call reads CUPS_SERVER
}

// Does nothing unless PointEnvironmentHere ran, so the destructor is harmless for a scheduler that
// never started.
void TPrivateCupsd::RestoreEnvironment() {
  if (!environmentSet_) return;
  for (const auto& [name, value] : savedEnvironment_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  environmentSet_ = false;
  // Clears the calling thread's cached server again so later libcups calls stop using the private
  // socket.
  cupsSetServer(nullptr);
}

void TPrivateCupsd::Start() {
  // A second Start while the scheduler runs does nothing; after Stop it rewrites the
  // configuration, which picks up a port from ListenOnTcp.
  if (Running()) return;
  const auto cupsd = FindCupsd();
  if (!cupsd) Fail("cupsd is not installed");
  WriteConfiguration();
  std::error_code ignored;
  // Removes a socket file left by an earlier run, so the readiness loop cannot connect to a stale
  // socket.
  fs::remove(SocketPath(), ignored);
  process_.Start({*cupsd, "-f", "-c", (folder_ / "cupsd.conf").string(), "-s",
                  (folder_ / "cups-files.conf").string()},
                 (folder_ / "log" / "cupsd.out").string());
  PointEnvironmentHere();

  // Ready when an IPP request gets an answer (any answer: "no default queue" is one).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    // Checking for an exit first turns a bad configuration into an immediate failure with the
    // logs, instead of a 15-second wait.
    if (auto status = process_.Poll()) {
      Fail("cupsd exited during start-up with wait status " + std::to_string(*status));
    }
    if (auto connection = TCupsConnection::To(SocketPath(), 0, {std::chrono::milliseconds(500),
                                                                std::chrono::milliseconds(1000)})) {
      TIppResponse response(
          cupsDoRequest(connection->Get(), ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
      if (response.Get() != nullptr) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      process_.Terminate();
      Fail("cupsd did not answer within 15 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Iterates over a copy because AddRawQueue erases and re-appends the entry in queues_, which
  // would invalidate iterators into the live vector.
  for (const auto& [name, port] : std::vector(queues_)) AddRawQueue(name, port);
  if (!defaultQueue_.empty()) SetDefaultQueue(defaultQueue_);
}

void TPrivateCupsd::Stop() { process_.Terminate(); }

void TPrivateCupsd::Pause() { process_.Signal(SIGSTOP); }

void TPrivateCupsd::Resume() { process_.Signal(SIGCONT); }

namespace {

// Sends an administrative request for `queue` and fails the caller on an IPP error.
void AdminRequest(const std::string& socket, ipp_t* request, const std::string& what) {
  std::string reason;
  auto connection = TCupsConnection::To(socket, 0, {}, &reason);
  if (!connection) {
    // cupsDoRequest takes ownership of the request, but it is never reached here, so the request
    // is deleted by hand.
    ippDelete(request);
    throw std::runtime_error(what + ": cannot connect: " + reason);
  }
  TIppResponse response(cupsDoRequest(connection->Get(), request, "/admin/"));
  // Status codes up to IPP_STATUS_OK_CONFLICTING count as success; anything higher, or no response
  // at all, throws with libcups' last error text.
  if (response.Get() == nullptr || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
    throw std::runtime_error(what + ": " + cupsLastErrorString());
  }
}

}  // namespace

void TPrivateCupsd::AddRawQueue(const std::string& name, std::uint16_t port) {
  const std::string device = "socket://127.0.0.1:" + std::to_string(port) +
                             "/?waiteof=false&contimeout=3";
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(name).c_str());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, device.c_str());
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  try {
    AdminRequest(SocketPath(), request, "adding queue " + name);
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
  // Removing any old entry before appending keeps one entry per name, so adding a queue again only
  // updates its port for the next Start.
  std::erase_if(queues_, [&](const auto& q) { return q.first == name; });
  queues_.emplace_back(name, port);
}

void TPrivateCupsd::AddQueueOnDevice(const std::string& name, const std::string& deviceUri) {
  // Not recorded in queues_, so Start does not recreate this queue after a Stop.
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(name).c_str());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, deviceUri.c_str());
  try {
    AdminRequest(SocketPath(), request, "adding queue " + name);
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
}

void TPrivateCupsd::RemoveQueue(const std::string& name) {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_DELETE_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(name).c_str());
  try {
    AdminRequest(SocketPath(), request, "removing queue " + name);
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
  std::erase_if(queues_, [&](const auto& q) { return q.first == name; });
  // Forgetting the default keeps the next Start from setting a default queue that no longer
  // exists.
  if (defaultQueue_ == name) defaultQueue_.clear();
}

void TPrivateCupsd::PauseQueue(const std::string& name, bool pause) {
  ipp_t* request = ippNewRequest(pause ? IPP_OP_PAUSE_PRINTER : IPP_OP_RESUME_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(name).c_str());
  try {
    AdminRequest(SocketPath(), request, (pause ? "stopping queue " : "resuming queue ") + name);
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
}

void TPrivateCupsd::SetDefaultQueue(const std::string& name) {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_SET_DEFAULT);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(name).c_str());
  try {
    AdminRequest(SocketPath(), request, "setting default queue " + name);
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
  // Recorded only after the scheduler accepted the request, because Fail throws on failure.
  defaultQueue_ = name;
}

std::vector<TJobRecord> TPrivateCupsd::Jobs(const std::string& queue) {
  std::string reason;
  auto connection = TCupsConnection::To(SocketPath(), 0, {}, &reason);
  if (!connection) Fail("listing jobs: cannot connect: " + reason);
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(queue).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  // Only these three attributes are requested, which is all the parsing loop below reads.
  const char* const attributes[] = {"job-id", "job-name", "job-state"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                attributes);
  TIppResponse response(cupsDoRequest(connection->Get(), request, "/"));
  if (response.Get() == nullptr || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
    Fail("listing jobs of " + queue + ": " + cupsLastErrorString());
  }

  std::vector<TJobRecord> jobs;
  std::optional<TJobRecord> current;
  for (ipp_attribute_t* attr = ippFirstAttribute(response.Get()); attr != nullptr;
       attr = ippNextAttribute(response.Get())) {
    const char* name = ippGetName(attr);
    // The response lists jobs one after another in the job group, separated by separator entries
    // without a name; an operation-group attribute or a separator ends the current job.
    if (ippGetGroupTag(attr) != IPP_TAG_JOB || name == nullptr) {
      // A separator or another group ends the job's attributes.
      if (current) jobs.push_back(*current);
      current.reset();
      continue;
    }
    if (!current) current.emplace();
    const std::string attribute = name;
    if (attribute == "job-id") current->Id = ippGetInteger(attr, 0);
    if (attribute == "job-name") current->Name = ippGetString(attr, 0, nullptr);
    // The cast relies on IPP job-state numbers matching TJobState, for example 9 becoming
    // Completed.
    if (attribute == "job-state") current->State = static_cast<TJobState>(ippGetInteger(attr, 0));
  }
  if (current) jobs.push_back(*current);
  // Sorted so that callers get a stable order whatever order the scheduler answers in.
  std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.Id < b.Id; });
  // The scheduler unloads a finished job's attributes about a second after it ends, and
  // Get-Jobs then answers without the name; Get-Job-Attributes reloads the job.
  for (TJobRecord& job : jobs) {
    if (!job.Name.empty()) continue;
    ipp_t* jobRequest = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string jobUri = "ipp://localhost/jobs/" + std::to_string(job.Id);
    ippAddString(jobRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, jobUri.c_str());
    // The requesting user is the one libcups reports for this process, so the scheduler treats the
    // request as coming from the job's owner.
    ippAddString(jobRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    TIppResponse jobResponse(cupsDoRequest(connection->Get(), jobRequest, "/"));
    // A job whose attributes cannot be reloaded keeps its empty name rather than failing the whole
    // listing.
    if (jobResponse.Get() == nullptr) continue;
    if (ipp_attribute_t* name = ippFindAttribute(jobResponse.Get(), "job-name", IPP_TAG_ZERO)) {
      if (const char* text = ippGetString(name, 0, nullptr)) job.Name = text;
    }
  }
  return jobs;
}

std::vector<std::string> TPrivateCupsd::JobNames(const std::string& queue) {
  std::vector<std::string> names;
  for (const TJobRecord& job : Jobs(queue)) names.push_back(job.Name);
  return names;
}

std::vector<TJobState> TPrivateCupsd::JobStates(const std::string& queue) {
  std::vector<TJobState> states;
  for (const TJobRecord& job : Jobs(queue)) states.push_back(job.State);
  return states;
}

// Polls the queue every 20 ms; the deadline is checked only after a full pass, so even a zero
// timeout looks at the jobs once.
bool TPrivateCupsd::WaitUntilJobsDone(const std::string& queue, std::size_t count,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t done = 0;
    for (TJobState state : JobStates(queue)) {
      // Canceled, Aborted and Completed are the three highest values, so one comparison counts all
      // finished states: with count 2 and states Completed, Processing, Aborted, done reaches 2
      // and the wait returns true.
      if (state >= TJobState::Canceled) ++done;
    }
    if (done >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace talven::test
