#include "app/cli/CliActions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

#include "app/Form.h"
#include "app/cli/CliChoices.h"
#include "app/cli/CliDevicePath.h"
#include "app/cli/CliLine.h"
#include "app/cli/CliStatus.h"
#include "common/JsonText.h"
#include "common/MemoryStream.h"
#include "common/Sha256.h"
#include "common/Utf8Path.h"
#include "discovery/FindFiles.h"
#include "discovery/TestFileFolders.h"
#include "firmware/FirmwareImage.h"
#include "parameters/CodePageTable.h"
#include "parameters/FactoryParameters.h"
#include "procedures/Actions.h"
#include "records/RecordsQuery.h"
#include "records/UnitRecords.h"
#include "status/FirmwareVerdict.h"
#include "status/ReadingRecord.h"
#include "status/ReadingTarget.h"

namespace talven::cli {

namespace {

using enum TControlId;
namespace fs = std::filesystem;

// An IPP name: at most 255 bytes.
constexpr std::size_t kMaxJobName = 255;

[[noreturn]] void Misuse(const TRun& run, const std::string& text) {
  throw ECliError(TExitStatus::Usage, text + " (see: talven-cli " + std::string(run.Command.Name) + " --help)");
}

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// ---- options shared by the commands ---------------------------------------------------

std::optional<std::string> GivenValue(const TRun& run, std::string_view option) {
  std::optional<std::string> value = run.Args.Value(option);
  if (value && value->empty()) Misuse(run, "--" + std::string(option) + " is empty");
  return value;
}

std::string RequiredValue(const TRun& run, std::string_view option) {
  std::optional<std::string> value = GivenValue(run, option);
  if (!value) Misuse(run, "--" + std::string(option) + " is required");
  return *value;
}

void NoPositionals(const TRun& run) {
  if (!run.Args.Positionals.empty()) Misuse(run, "unexpected argument \"" + run.Args.Positionals[0] + "\"");
}

std::string OnlyFile(const TRun& run) {
  if (run.Args.Positionals.empty()) Misuse(run, "FILE is missing");
  if (run.Args.Positionals.size() > 1) Misuse(run, "one FILE only; unexpected \"" + run.Args.Positionals[1] + "\"");
  if (run.Args.Positionals[0].empty()) Misuse(run, "FILE is empty");
  return run.Args.Positionals[0];
}

TSessionOptions SessionOptions(const TRun& run, std::string button) {
  TSessionOptions options;
  options.Button = std::move(button);
  options.Wait = run.Args.Has("wait");
  if (const std::optional<std::string> timeout = GivenValue(run, "timeout")) {
    if (!options.Wait && !run.Args.Has("verify-port") && !run.Args.Has("verify-host")) {
      Misuse(run, run.Command.Name == "firmware" ? "--timeout goes with --wait, --verify-port or --verify-host"
                                                 : "--timeout goes with --wait");
    }
    unsigned seconds = 0;
    const auto [end, ec] = std::from_chars(timeout->data(), timeout->data() + timeout->size(), seconds);
    if (ec != std::errc() || end != timeout->data() + timeout->size() || seconds == 0 || seconds > 86'400) {
      Misuse(run, "--timeout takes whole seconds from 1 to 86400, not \"" + *timeout + "\"");
    }
    options.Timeout = std::chrono::seconds(seconds);
  }
  if (const std::optional<std::string> answer = GivenValue(run, "answer-timeout")) {
    unsigned ms = 0;
    const auto [end, ec] = std::from_chars(answer->data(), answer->data() + answer->size(), ms);
    if (ec != std::errc() || end != answer->data() + answer->size() || ms < 10 || ms > 60'000) {
      Misuse(run, "--answer-timeout takes milliseconds from 10 to 60000, not \"" + *answer + "\"");
    }
    options.AnswerTimeout = std::chrono::milliseconds(ms);
  }
  return options;
}

TCliSession& StartSession(TRun& run, TSessionOptions options) {
  return run.Session.emplace(run.Environment, run.Err, std::move(options));
}

// The spooler must know the queue, as the window only offers the queues it lists. Letter
// case is the spooler's to ignore; the name goes out as the spooler lists it.
std::string CheckedQueue(const TRun& run, const std::string& queue) {
  const std::vector<std::string> queues = run.Environment.StationSpooler->ListQueues();
  if (std::find(queues.begin(), queues.end(), queue) != queues.end()) return queue;
  std::vector<std::string> alike;
  std::copy_if(queues.begin(), queues.end(), std::back_inserter(alike),
               [&](const std::string& name) { return SameIgnoringCase(name, queue); });
  if (alike.size() == 1) return alike[0];
  if (queues.empty() && run.Environment.SpoolerTrouble) {
    if (const std::optional<std::string> why = run.Environment.SpoolerTrouble()) {
      throw ECliError(TExitStatus::TransferFailed, "cannot reach the print spooler (" + *why + ")");
    }
  }
  throw ECliError(TExitStatus::UnknownTarget,
                  "no queue \"" + queue + "\" on this station" +
                      (queues.empty() ? std::string(" (the spooler lists none)") : " (queues: " + Join(queues) + ")"));
}

std::vector<TSerialPortName> StationPorts(const TRun& run) {
  std::vector<TSerialPortName> ports;
  if (run.Environment.ListSerialPorts) run.Environment.ListSerialPorts(ports);
  return ports;
}

// A port the window lists, by its name or path, or any device path.
TSerialTarget CheckedPort(const TRun& run, const std::string& port) {
  const std::vector<TSerialPortName> ports = StationPorts(run);
  for (const TSerialPortName& listed : ports) {
    if (listed.Name == port || listed.Path == port) return {listed.Name, listed.Path};
  }
  switch (CheckDevicePath(port)) {
    case TDeviceCheck::NotADevicePath:
      break;
    case TDeviceCheck::Missing:
      throw ECliError(TExitStatus::UnknownTarget, "no serial port \"" + port + "\": no such device");
    case TDeviceCheck::NotASerialPort:
      throw ECliError(TExitStatus::UnknownTarget, "\"" + port + "\" is not a serial port");
    case TDeviceCheck::Present:
      return {port, port};
  }
  std::vector<std::string> names;
  for (const TSerialPortName& listed : ports) names.push_back(listed.Name);
  throw ECliError(TExitStatus::UnknownTarget,
                  "no serial port \"" + port + "\" on this station" +
                      (names.empty() ? std::string(" (it lists none)") : " (ports: " + Join(names) + ")"));
}

// A path as given, or the name of a test file the window lists: the first one of that
// name in the program's folder and below, then the station's folder, as the window's
// list shows it.
fs::path TestFilePath(const TRun& run, std::string_view mask) {
  const fs::path file = PathFromUtf8(OnlyFile(run));
  std::error_code ec;
  if (file.has_parent_path() || fs::symlink_status(file, ec).type() != fs::file_type::not_found) return file;
  std::vector<fs::path> found;
  for (const fs::path& folder : TestFileFolders(run.Environment.ProgramDirectory)) {
    FindFilesRecursive(found, folder, mask);
  }
  for (const fs::path& path : found) {
    if (path.filename() == file) return path;
  }
  return file;
}

TByteBuffer LoadFile(const fs::path& path) {
  try {
    return ReadWholeFile(path);
  } catch (const EFileError& error) {
    throw ECliError(TExitStatus::Usage, error.what());
  }
}

std::string CheckedJobName(const TRun& run, const std::string& name) {
  if (name.size() > kMaxJobName) Misuse(run, "--job-name is longer than 255 bytes");
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = Utf8CharacterLength(std::string_view(name).substr(i));
    const auto c = static_cast<unsigned char>(name[i]);
    if (length == 0 || c < 0x20 || c == 0x7F) Misuse(run, "--job-name must be UTF-8 text without control characters");
    i += length;
  }
  return name;
}

// --NAME and --no-NAME for a check box of the window.
bool Switch(const TRun& run, const std::string& name, TControlId checkBox) {
  const bool on = run.Args.Has(name);
  const bool off = run.Args.Has("no-" + name);
  if (on && off) Misuse(run, "--" + name + " and --no-" + name + " contradict each other");
  return on ? true : off ? false : DefaultChecked(checkBox);
}

int Pick(const TRun& run, TControlId list, std::string_view option, std::span<const TAlias> aliases = {}) {
  const std::optional<std::string> value = GivenValue(run, option);
  return value ? PickItem(list, option, *value, aliases) : DefaultIndex(list);
}

std::uint32_t SerialBaudRate(const TRun& run) {
  return PickSerialBaudRate(GivenValue(run, "baud").value_or(std::string(DefaultItem(cbbBaudrate))));
}

std::string ControlName(TControlId control) { return std::string(Control(control).Name); }

// --host HOST[:PORT] as a reading's target.
TReadingTarget HostTarget(const TRun& run, std::string_view option) {
  const std::string text = RequiredValue(run, option);
  const std::optional<THostPort> address = ParseHostPort(text);
  if (!address) Misuse(run, "--" + std::string(option) + " takes HOST or HOST:PORT (1 to 65535), not \"" + text + "\"");
  TReadingTarget target;
  target.Kind = TReadingTarget::TKind::Network;
  target.Host = address->Host;
  target.TcpPort = address->Port;
  return target;
}

TReadingTarget PortTarget(const TRun& run, const std::string& portName, std::uint32_t baudRate) {
  const TSerialTarget port = CheckedPort(run, portName);
  TReadingTarget target;
  target.Port = port.Name;
  target.PortPath = port.Path;
  target.BaudRate = baudRate;
  return target;
}

// A reading as one JSON object, with the fields of the station log's line.
std::string ReadingJson(const TStatusReading& reading) {
  TJsonObject object;
  for (const auto& [name, value] : ReadingFields(reading)) object.AddRaw(name, value);
  return object.Text();
}

// A reading's fields in the JSON object, and its text.
void Report(TRun& run, const TStatusReading& reading) {
  for (const auto& [name, value] : ReadingFields(reading)) run.Result.AddRaw(name, value);
  run.Text += ReadingText(reading);
}

// Ends the command with the reading's status, when it is not 0, and why; `then` is
// added to the message (what did not happen because of it).
void EndWith(const TStatusReading& reading, const std::string& then = {}) {
  const TExitStatus status = StatusOf(reading);
  if (status == TExitStatus::Ok) return;
  throw ECliError(status, ReadingProblem(reading) + then);
}

// ---- the commands ----------------------------------------------------------------------

void RunList(TRun& run) {
  if (run.Args.Positionals.size() > 1) Misuse(run, "unexpected argument \"" + run.Args.Positionals[1] + "\"");
  const std::string what = run.Args.Positionals.empty() ? "" : run.Args.Positionals[0];
  if (!what.empty() && what != "queues" && what != "ports" && what != "files" && what != "code-pages") {
    Misuse(run, "unknown list \"" + what + "\" (choose from: queues, ports, files, code-pages)");
  }
  const auto wanted = [&](std::string_view part) { return what.empty() ? part != "code-pages" : what == part; };
  const auto section = [&](const std::string& title, const std::vector<std::pair<std::string, std::string>>& rows) {
    if (run.Json) return;
    run.Out << title << ":\n";
    if (rows.empty()) run.Out << "  (none)\n";
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    for (const auto& [name, detail] : rows) {
      run.Out << "  " << name;
      if (!detail.empty()) run.Out << std::string(width - name.size() + 2, ' ') << detail;
      run.Out << "\n";
    }
  };

  std::optional<std::string> spoolerTrouble;
  if (wanted("queues")) {
    const std::vector<std::string> queues = run.Environment.StationSpooler->ListQueues();
    if (queues.empty() && run.Environment.SpoolerTrouble) spoolerTrouble = run.Environment.SpoolerTrouble();
    // The start-up selections: the firmware list takes the first queue, the parallel, USB
    // and network lists the second, third and fourth.
    static constexpr const char* kSelectedFor[] = {"firmware", "parallel", "usb", "network"};
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> json;
    for (std::size_t i = 0; i < queues.size(); ++i) {
      const char* selected = i < 4 ? kSelectedFor[i] : "";
      rows.emplace_back(queues[i], selected);
      TJsonObject queue;
      queue.Add("name", queues[i]);
      if (*selected != '\0') queue.Add("window_selects_for", selected);
      json.push_back(queue.Text());
    }
    section("Queues (and the step the window selects each for)", rows);
    run.Result.AddRaw("queues", JsonArray(json));
  }
  if (wanted("ports")) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> json;
    for (const TSerialPortName& port : StationPorts(run)) {
      rows.emplace_back(port.Name, port.Path);
      json.push_back(TJsonObject().Add("name", port.Name).Add("path", port.Path).Text());
    }
    section("Serial ports", rows);
    run.Result.AddRaw("serial_ports", JsonArray(json));
  }
  if (wanted("files")) {
    for (const auto& [mask, title, field] :
         {std::tuple{"*.bin", "Test files (*.bin)", "test_files"},
          std::tuple{"*.rtt", "Black-block files (*.rtt)", "black_block_files"}}) {
      std::vector<fs::path> found;
      for (const fs::path& folder : TestFileFolders(run.Environment.ProgramDirectory)) {
        FindFilesRecursive(found, folder, mask);
      }
      std::vector<std::pair<std::string, std::string>> rows;
      std::vector<std::string> json;
      for (const fs::path& path : found) {
        rows.emplace_back(Utf8FromPath(path.filename()), Utf8FromPath(path));
        json.push_back(TJsonObject().Add("name", Utf8FromPath(path.filename())).Add("path", Utf8FromPath(path)).Text());
      }
      section(title, rows);
      run.Result.AddRaw(field, JsonArray(json));
    }
  }
  if (wanted("code-pages")) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> json;
    for (std::size_t row = 0; row < CodePageTable.size(); ++row) {
      rows.emplace_back(CodePageTable[row].Number, CodePageTable[row].Name);
      json.push_back(TJsonObject()
                         .Add("name", CodePageTable[row].Name)
                         .Add("number", static_cast<std::uint64_t>(CodePageNumber(row)))
                         .Text());
    }
    section("Code pages (number, name)", rows);
    run.Result.AddRaw("code_pages", JsonArray(json));
  }
  if (spoolerTrouble) throw ECliError(TExitStatus::TransferFailed, "cannot reach the print spooler (" + *spoolerTrouble + ")");
}

void RunFirmware(TRun& run) {
  const bool checkOnly = run.Args.Has("check-only");
  const bool verify = run.Args.Has("verify-port") || run.Args.Has("verify-host");
  if (checkOnly && (run.Args.Has("queue") || run.Args.Has("wait") || verify)) {
    Misuse(run, "--check-only sends nothing: it takes no --queue, --wait or --verify-*");
  }
  if (run.Args.Has("verify-port") && run.Args.Has("verify-host")) Misuse(run, "give --verify-port or --verify-host, not both");
  if (!run.Args.Has("verify-port") && run.Args.Has("baud")) Misuse(run, "--baud goes with --verify-port");
  if (!verify && (run.Args.Has("expect") || run.Args.Has("answer-timeout"))) {
    Misuse(run, run.Args.Has("expect") ? "--expect goes with --verify-port or --verify-host"
                                       : "--answer-timeout goes with --verify-port or --verify-host");
  }
  const std::optional<std::string> expected = GivenValue(run, "expect");
  const std::optional<std::string> queueName = checkOnly ? std::nullopt : std::optional(RequiredValue(run, "queue"));
  TSessionOptions options = SessionOptions(run, ControlName(btnUpdateFW));
  const std::chrono::milliseconds timeout = options.Timeout;
  const std::string fileName = OnlyFile(run);
  const fs::path file = PathFromUtf8(fileName);

  TMemoryStream image;
  TFirmwareCheck check = TFirmwareCheck::Valid;
  try {
    check = PrepareFirmwareImage(file, image);
  } catch (const EFileError& error) {
    throw ECliError(TExitStatus::Usage, error.what());
  }
  if (check != TFirmwareCheck::Valid) {
    run.Result.Add("file", fileName).Add("valid", false).Add("check", std::string_view(Describe(check)));
    throw ECliError(TExitStatus::InvalidFirmware,
                    "invalid firmware \"" + fileName + "\": " + Describe(check) + "; nothing sent");
  }
  // The file's own checksum, without the download header, as the window logs it.
  constexpr std::size_t kHeader = 6;
  const std::size_t size = image.Size() - kHeader;
  const std::string sha256 = Sha256Hex({image.Memory() + kHeader, size});
  run.Result.Add("file", fileName).Add("valid", true).Add("size", static_cast<std::uint64_t>(size)).Add("sha256", sha256);
  if (checkOnly) {
    if (!run.Json) run.Out << "firmware " << fileName << ": valid, " << size << " bytes, sha256 " << sha256 << "\n";
    return;
  }
  const std::string queue = CheckedQueue(run, *queueName);
  if (!verify) {
    TCliSession& session = StartSession(run, std::move(options));
    session.SubmitStream(queue, FirmwareJobName, std::move(image), sha256, Utf8FromPath(file.filename()));
    session.WaitForJobs();
    return;
  }
  const std::uint32_t baudRate = SerialBaudRate(run);
  const TReadingTarget target = run.Args.Has("verify-port")
                                    ? PortTarget(run, RequiredValue(run, "verify-port"), baudRate)
                                    : HostTarget(run, "verify-host");
  TCliSession& session = StartSession(run, std::move(options));
  if (expected) run.Result.Add("expect", *expected);
  std::uint64_t download = 0;
  std::string downloadFate;
  const auto record = [&](const std::string& before, const std::string& after, const char* outcome,
                          const std::string& detail) {
    // A version not read is absent, as in every reading: "" would compare as one.
    if (!before.empty()) run.Result.Add("firmware_before", before);
    if (!after.empty()) run.Result.Add("firmware_after", after);
    run.Result.Add("verify", outcome);
    if (!downloadFate.empty()) run.Result.Add("download", downloadFate);
    session.RecordFirmwareVerify({download, target, before, after, outcome, detail, downloadFate});
  };
  // Unless the printer answers now, nothing tells whether the download took; one that
  // would hold the image (offline, paper out, an error) would flash itself later, when
  // nobody is watching and another unit may stand there.
  const TStatusReading before = session.ReadPrinter(target);
  run.Result.AddRaw("before", ReadingJson(before));
  const std::string was = before.Identity.Firmware;
  if (before.Outcome != TReadingOutcome::Answered) {
    run.Text += "before the download: " + ReadingText(before);
    if (before.Outcome != TReadingOutcome::Stopped) record(was, "", "not-sent", ReadingProblem(before));
    EndWith(before, "; nothing sent");
  }
  if (HoldsData(before.State)) {
    run.Text += "before the download: " + ReadingText(before);
    const std::string why = "not ready: " + NotReadyText(before.State);
    record(was, "", "not-sent", why);
    throw ECliError(TExitStatus::NotReady, why + "; nothing sent");
  }
  session.SubmitStream(queue, FirmwareJobName, std::move(image), sha256, Utf8FromPath(file.filename()));
  session.WaitForJobs();
  download = session.LastDelivery();
  const std::vector<TJobEvent> deliveries = session.Deliveries();
  if (deliveries.empty() || StatusOf(deliveries.back(), session.Waits()) != TExitStatus::Ok) return;

  TRestartWait wait = session.WaitForRestart(target, was);
  // A restart while the spooler still holds the image is not the download's (a loaded
  // station can also make an answer late enough to look like one): wait on for it.
  while (wait.End == TRestartEnd::Back && session.StillUnsent(download) && wait.Waited < timeout) {
    const auto waitedBefore = wait.Waited;
    wait = session.WaitForRestart(target, was, timeout - wait.Waited);
    wait.Waited += waitedBefore;
  }
  const std::string waited = std::to_string(wait.Waited.count() / 1000) + " s";
  if (wait.End != TRestartEnd::Back) {
    // The printer has not taken the image: one that still waits on the spooler must not
    // flash it later; one being sent is never cut.
    const std::optional<TJobEvent> job = session.Delivery(download);
    const std::string name = "job " + std::to_string(job ? job->JobId : 0) + " in " + queue;
    const TCancelResult cancel = session.CancelUnsentJob(download);
    if (cancel.Outcome == TCancelOutcome::Cancelled) {
      downloadFate = "cancelled";
      run.Text += "the download (" + name + ") had not been sent and was cancelled: it will not reach the printer\n";
    } else if (cancel.Outcome != TCancelOutcome::Finished) {
      downloadFate = "still-being-delivered";
      run.Text += "the download (" + name + ") is still being delivered (" + cancel.Why +
                  ") and will flash the printer when it arrives\n";
    }
  }
  switch (wait.End) {
    case TRestartEnd::Stopped:
      record(was, "", "stopped", "stopped while waiting for the printer");
      return;
    case TRestartEnd::NoRestart:
      record(was, was, "no-restart", "the printer answered throughout for " + waited);
      run.Text += "firmware " + (was.empty() ? std::string("unknown") : was) +
                  ": the printer answered throughout and never restarted\n";
      throw ECliError(TExitStatus::NotCompleted,
                      "the printer never restarted after the download (it answered throughout " + waited +
                          (was.empty() ? std::string() : ", firmware still " + was) + ")");
    case TRestartEnd::NoAnswer:
      record(was, "", "no-answer", "no answer within " + waited + " after the download");
      run.Text += "firmware before: " + (was.empty() ? std::string("unknown") : was) +
                  "; the printer did not answer again\n";
      throw ECliError(TExitStatus::NoAnswer, "the printer did not answer again within " + waited + " after the download");
    case TRestartEnd::Back:
      break;
  }
  const TStatusReading after = session.ReadPrinter(target);
  run.Result.AddRaw("after", ReadingJson(after));
  const std::string now = after.Identity.Firmware;
  if (after.Outcome != TReadingOutcome::Answered) {
    record(was, now, "no-answer", ReadingProblem(after));
    run.Text += "after the restart: " + ReadingText(after);
    EndWith(after);
  }
  const TFirmwareVerdict verdict = JudgeFirmware(before, after, expected);
  record(was, now, FirmwareOutcomeName(verdict.Outcome), verdict.Why);
  run.Text += "firmware before: " + (was.empty() ? std::string("unknown") : was) + ", after: " +
              (now.empty() ? std::string("unknown") : now) + (now == was && !now.empty() ? " (unchanged)" : "") +
              (expected ? ", expected " + *expected : std::string()) + ", on " + ReadingWhere(target) + "\n";
  switch (verdict.Outcome) {
    case TFirmwareOutcome::Changed:
    case TFirmwareOutcome::Unchanged:
    case TFirmwareOutcome::Expected:
      return;
    case TFirmwareOutcome::Unexpected:
      throw ECliError(TExitStatus::UnexpectedFirmware, verdict.Why);
    case TFirmwareOutcome::Unknown:
      throw ECliError(verdict.NotOnline ? TExitStatus::NotReady : TExitStatus::NoAnswer, verdict.Why);
  }
}

void RunPrint(TRun& run) {
  const std::string queueName = RequiredValue(run, "queue");
  const std::string testName = GivenValue(run, "test").value_or(std::string(ParallelPrintTest.Key));
  const auto test = std::find_if(PrintTests.begin(), PrintTests.end(),
                                 [&](const TPrintTest& t) { return SameIgnoringCase(t.Key, testName); });
  if (test == PrintTests.end()) {
    Misuse(run, "unknown value \"" + testName + "\" for --test (choose from: parallel, usb, network, black-block)");
  }
  static constexpr TControlId kButtons[] = {btnLPTTest, btnUSBTest, btnETHTest, btnBlackBlock_Test};
  const TControlId button = kButtons[test - PrintTests.begin()];
  const std::optional<std::string> givenName = GivenValue(run, "job-name");
  const std::string jobName = givenName ? CheckedJobName(run, *givenName) : std::string(test->JobName);
  TSessionOptions options = SessionOptions(run, ControlName(button));
  const fs::path path = TestFilePath(run, test->Key == BlackBlockPrintTest.Key ? "*.rtt" : "*.bin");
  TByteBuffer file = LoadFile(path);
  const std::string queue = CheckedQueue(run, queueName);
  TCliSession& session = StartSession(run, std::move(options));
  session.SubmitPrintTest(*test, queue, jobName, std::move(file), Utf8FromPath(path.filename()));
  session.WaitForJobs();
}

void RunStatus(TRun& run) {
  NoPositionals(run);
  const int given = (run.Args.Has("port") ? 1 : 0) + (run.Args.Has("queue") ? 1 : 0) + (run.Args.Has("host") ? 1 : 0);
  if (given != 1) Misuse(run, "give one of --port, --queue or --host");
  if (!run.Args.Has("port") && run.Args.Has("baud")) Misuse(run, "--baud goes with --port");
  TSessionOptions options = SessionOptions(run, ControlName(btnReadStatus));
  std::optional<TReadingTarget> target;
  std::optional<std::string> queue;
  if (run.Args.Has("port")) {
    const std::uint32_t baudRate = SerialBaudRate(run);
    target = PortTarget(run, RequiredValue(run, "port"), baudRate);
  } else if (run.Args.Has("host")) {
    target = HostTarget(run, "host");
  } else {
    queue = CheckedQueue(run, RequiredValue(run, "queue"));
  }
  TCliSession& session = StartSession(run, std::move(options));
  const TStatusReading reading = target ? session.ReadPrinter(*target) : session.ReadQueuePrinter(*queue);
  Report(run, reading);
  EndWith(reading);
}

void RunSerial(TRun& run) {
  const std::string portName = RequiredValue(run, "port");
  const std::uint32_t baudRate = SerialBaudRate(run);
  TSessionOptions options = SessionOptions(run, ControlName(btnCOM));
  const fs::path path = TestFilePath(run, "*.bin");
  const TByteBuffer file = LoadFile(path);
  const TSerialTarget port = CheckedPort(run, portName);
  StartSession(run, std::move(options)).TransferOverSerial(port, baudRate, file, Utf8FromPath(path.filename()));
}

void RunDeviceTest(TRun& run, const TDeviceTest& test, TControlId button) {
  NoPositionals(run);
  const std::optional<std::string> portName = GivenValue(run, "port");
  const std::optional<std::string> queueName = GivenValue(run, "queue");
  if (!portName && !queueName) Misuse(run, "give --port, --queue or both");
  if (!portName && run.Args.Has("baud")) Misuse(run, "--baud goes with --port");
  const std::uint32_t baudRate = SerialBaudRate(run);
  TSessionOptions options = SessionOptions(run, ControlName(button));
  const std::optional<TSerialTarget> port = portName ? std::optional(CheckedPort(run, *portName)) : std::nullopt;
  const std::optional<std::string> queue = queueName ? std::optional(CheckedQueue(run, *queueName)) : std::nullopt;
  TCliSession& session = StartSession(run, std::move(options));
  if (port) session.CommandOverSerial(*port, baudRate, test, std::string(Control(button).Caption));
  if (queue) {
    session.SubmitBuffer("firmware", *queue, test.JobName, TByteBuffer(test.Command.begin(), test.Command.end()));
    session.WaitForJobs();
  }
}

void RunFactory(TRun& run) {
  NoPositionals(run);
  const std::string queueName = RequiredValue(run, "queue");
  static constexpr TAlias kFonts[] = {{"A", 0}, {"B", 1}, {"C", 2}};
  static constexpr TAlias kDensities[] = {{"normal", 0}, {"darker", 1}};
  TBaseParameters parameters;
  parameters.BaudIndex = Pick(run, cbbCPBR, "baud");
  parameters.ParityIndex = Pick(run, cbbCPPARITY, "parity");
  parameters.FontIndex = Pick(run, cbbFont, "font", kFonts);
  parameters.DensityIndex = Pick(run, cbbDesity, "density", kDensities);
  parameters.CharsPerLineIndex = Pick(run, cbbCHS, "chars");
  // The code page list is filled at start-up and selects its first row.
  const std::optional<std::string> codePage = GivenValue(run, "code-page");
  parameters.CodePageRow = codePage ? static_cast<int>(PickCodePage(*codePage)) : 0;
  parameters.Cutter = Switch(run, "cutter", chkCutter);
  parameters.Buzzer = Switch(run, "buzzer", chkBuzzer);
  parameters.Drawer = Switch(run, "drawer", chkDrawer);
  const bool reprint = Switch(run, "reprint", chkReprint);
  const bool beep = Switch(run, "beep-after-print", chkBAP);
  TSessionOptions options = SessionOptions(run, ControlName(btnSBaseSet));
  const std::string queue = CheckedQueue(run, queueName);

  const auto block = BuildBaseParameterBlock(parameters);
  const auto reprintCommand = BuildReprintCommand(reprint);
  const auto beepCommand = BuildBeepAfterPrintCommand(beep);
  TCliSession& session = StartSession(run, std::move(options));
  // Each goes out on its own, as in the window: one that fails does not stop the next.
  session.SubmitBuffer("firmware", queue, BaseParameterJobName, TByteBuffer(block.begin(), block.end()));
  session.SubmitBuffer("firmware", queue, ReprintJobName, TByteBuffer(reprintCommand.begin(), reprintCommand.end()));
  session.SubmitBuffer("firmware", queue, BeepAfterPrintJobName, TByteBuffer(beepCommand.begin(), beepCommand.end()));
  session.WaitForJobs();
}

void RunCutterTest(TRun& run) {
  NoPositionals(run);
  const std::string queueName = RequiredValue(run, "queue");
  const int index = Pick(run, cbbCutterTimes, "count");
  const std::string_view count = Control(cbbCutterTimes).Items.at(static_cast<std::size_t>(index));
  int cuts = 0;
  std::from_chars(count.data(), count.data() + count.size(), cuts);
  TSessionOptions options = SessionOptions(run, ControlName(btnTest_Cutter));
  const std::string queue = CheckedQueue(run, queueName);
  TCliSession& session = StartSession(run, std::move(options));
  session.SubmitBuffer("firmware", queue, CutterTestJobName, CutterTestBlock(cuts));
  session.WaitForJobs();
}

void RunRestart(TRun& run) {
  NoPositionals(run);
  const std::string queueName = RequiredValue(run, "queue");
  TSessionOptions options = SessionOptions(run, ControlName(btnReset));
  const std::string queue = CheckedQueue(run, queueName);
  TCliSession& session = StartSession(run, std::move(options));
  session.SubmitBuffer("firmware", queue, RestartJobName, TByteBuffer(RestartCommand.begin(), RestartCommand.end()));
  session.WaitForJobs();
}

// ---- the unit records ----------------------------------------------------------------

// The station's records, read-only; nullopt when none were ever written.
std::optional<TSqliteConnection> OpenRecords(const TRun& run) {
  const fs::path file = RecordsFile(CliFolders(run.Environment).Records);
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  try {
    return std::optional<TSqliteConnection>(std::in_place, file, std::chrono::seconds(2), true);
  } catch (const ERecordsError& error) {
    throw ECliError(TExitStatus::TransferFailed, "cannot read the unit records: " + std::string(error.what()));
  }
}

std::string Csv(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

TJsonObject UnitJson(const TUnitRow& unit) {
  TJsonObject object;
  object.Add("unit", static_cast<std::uint64_t>(unit.Id));
  if (!unit.Station.empty()) object.Add("station", unit.Station);
  if (unit.SerialNumber) object.Add("serial_number", *unit.SerialNumber);
  object.Add("identified", unit.SerialNumber.has_value());
  if (!unit.Model.empty()) object.Add("model", unit.Model);
  if (!unit.Maker.empty()) object.Add("maker", unit.Maker);
  if (!unit.Firmware.empty()) object.Add("firmware", unit.Firmware);
  if (!unit.Path.empty()) object.Add("identified_on", unit.Path);
  object.Add("state", unit.State);
  if (!unit.CloseReason.empty()) object.Add("close_reason", unit.CloseReason);
  object.Add("opened", unit.OpenedAt);
  if (!unit.ClosedAt.empty()) object.Add("closed", unit.ClosedAt);
  object.Add("opened_by", unit.OpenedBy).Add("operator", unit.Operator);
  object.Add("steps", static_cast<std::uint64_t>(unit.Steps))
      .Add("steps_done", static_cast<std::uint64_t>(unit.StepsDone))
      .Add("steps_failed", static_cast<std::uint64_t>(unit.StepsFailed))
      .Add("steps_assumed", static_cast<std::uint64_t>(unit.StepsAssumed));
  return object;
}

std::string Who(const TUnitRow& unit) {
  std::string who = unit.SerialNumber ? *unit.SerialNumber : std::string("(unidentified)");
  std::string about;
  for (const std::string* part : {&unit.Model, &unit.Maker}) {
    if (!part->empty()) about += (about.empty() ? "" : ", ") + *part;
  }
  if (!unit.Firmware.empty()) about += (about.empty() ? "" : ", ") + std::string("firmware ") + unit.Firmware;
  return about.empty() ? who : who + " (" + about + ")";
}

// "unit 41", or from the line database "unit L3-S07/41".
std::string UnitName(const TUnitRow& unit) {
  return "unit " + (unit.Station.empty() ? std::string() : unit.Station + "/") + std::to_string(unit.Id);
}

std::optional<std::int64_t> TimeOption(const TRun& run, std::string_view option, bool endOfDay) {
  const std::optional<std::string> text = GivenValue(run, option);
  if (!text) return std::nullopt;
  const std::optional<std::int64_t> ms = ParseIsoTime(*text, endOfDay);
  if (!ms) {
    Misuse(run, "--" + std::string(option) + " takes an ISO 8601 date or date-time (2026-12-13, 2026-12-13T10:31, "
                "2026-12-13T10:31:00+08:00), not \"" + *text + "\"");
  }
  return ms;
}

void RunUnits(TRun& run) {
  NoPositionals(run);
  if (run.Args.Has("json") && run.Args.Has("csv")) Misuse(run, "give --json or --csv, not both");
  TUnitFilter filter;
  filter.SerialNumber = GivenValue(run, "serial");
  filter.SinceMs = TimeOption(run, "since", false);
  filter.UntilMs = TimeOption(run, "until", true);
  const bool line = run.Args.Has("line");
  std::vector<TUnitRow> units;
  if (line) {
    units = LineUnits(run, filter);
  } else if (std::optional<TSqliteConnection> db = OpenRecords(run)) {
    try {
      units = ListUnits(*db, filter);
    } catch (const ERecordsError& error) {
      throw ECliError(TExitStatus::TransferFailed, "cannot read the unit records: " + std::string(error.what()));
    }
  }
  std::vector<std::string> json;
  for (const TUnitRow& unit : units) json.push_back(UnitJson(unit).Text());
  run.Result.AddRaw("units", JsonArray(json));
  if (run.Args.Has("csv")) {
    run.Out << (line ? "station," : "")
            << "unit,serial_number,model,maker,firmware,state,close_reason,opened,closed,steps,steps_done,"
               "steps_failed,steps_assumed,operator\n";
    for (const TUnitRow& unit : units) {
      if (line) run.Out << Csv(unit.Station) << ',';
      run.Out << unit.Id << ',' << Csv(unit.SerialNumber.value_or("")) << ',' << Csv(unit.Model) << ','
              << Csv(unit.Maker) << ',' << Csv(unit.Firmware) << ',' << unit.State << ',' << unit.CloseReason << ','
              << unit.OpenedAt << ',' << unit.ClosedAt << ',' << unit.Steps << ',' << unit.StepsDone << ','
              << unit.StepsFailed << ',' << unit.StepsAssumed << ',' << Csv(unit.Operator) << "\n";
    }
    return;
  }
  if (run.Json) return;
  if (units.empty()) run.Out << (line ? "no units in the line database" : "no units in the records");
  for (const TUnitRow& unit : units) {
    run.Out << UnitName(unit) << ": " << Who(unit) << ", " << unit.State
            << (unit.CloseReason.empty() ? "" : " (" + unit.CloseReason + ")") << ", opened " << unit.OpenedAt
            << (unit.ClosedAt.empty() ? "" : ", closed " + unit.ClosedAt) << "; " << unit.Steps << " step(s): "
            << unit.StepsDone << " done, " << unit.StepsFailed << " failed, " << unit.StepsAssumed
            << " only assumed\n";
  }
  if (units.empty()) run.Out << "\n";
}

std::string StepText(const TStepRow& step) {
  std::string text = "  " + step.StartedAt + "  " + step.Step + " (" + step.JobName + ")";
  text += step.Interface == "serial" ? " on " + step.Port : " to " + (step.Queue.empty() ? "no queue" : step.Queue);
  if (!step.File.empty()) text += ", " + step.File;
  if (!step.Sha256.empty()) text += " sha256 " + step.Sha256.substr(0, 12) + "…";
  if (step.JobsSent) {
    text += ", " + std::to_string(*step.JobsSent) + " jobs sent, " + std::to_string(step.JobsFailed.value_or(0)) +
            " failed";
  } else {
    text += ", " + std::to_string(step.Bytes) + " of " + std::to_string(step.Total) + " bytes";
  }
  text += ", " + (step.Outcome.empty() ? std::string("under way") : step.Outcome);
  if (!step.Verify.empty()) text += ", firmware " + step.FirmwareBefore + " -> " + step.FirmwareAfter + " (" + step.Verify + ")";
  text += step.Confirmed ? ", confirmed" : ", assumed";
  if (!step.Detail.empty()) text += " (" + step.Detail + ")";
  return text + "\n";
}

void RunUnit(TRun& run) {
  const std::vector<std::string>& words = run.Args.Positionals;
  if (words.empty()) Misuse(run, "SERIAL is missing (or \"close\")");
  if (words.size() > 1) Misuse(run, "one SERIAL only; unexpected \"" + words[1] + "\"");
  const bool line = run.Args.Has("line");
  if (words[0] == "close" && run.Args.PositionalsBeforeEnd > 0) {
    if (line) Misuse(run, "the unit on the bench is closed at the station, not with --line");
    TCliSession& session = StartSession(run, SessionOptions(run, ControlName(btnNextUnit)));
    session.CloseUnit();
    run.Result.Add("closed", true);
    if (!run.Json) run.Text += "the unit on the bench is closed\n";
    return;
  }
  const std::string serial = words[0];
  std::vector<TUnitRecord> records;
  if (line) {
    records = LineRecordsOf(run, serial);
  } else if (std::optional<TSqliteConnection> db = OpenRecords(run)) {
    try {
      records = UnitRecords(*db, serial);
    } catch (const ERecordsError& error) {
      throw ECliError(TExitStatus::TransferFailed, "cannot read the unit records: " + std::string(error.what()));
    }
  }
  if (records.empty()) {
    throw ECliError(TExitStatus::UnknownTarget, "no unit with serial number \"" + serial + "\" in the " +
                                                    (line ? "line database" : "records"));
  }
  std::vector<std::string> json;
  for (const TUnitRecord& record : records) {
    TJsonObject unit = UnitJson(record.Unit);
    std::vector<std::string> steps;
    for (const TStepRow& step : record.Steps) {
      TJsonObject s;
      s.Add("step", step.Step).Add("button", step.Button).Add("program", step.Program.empty() ? "talven" : step.Program);
      s.Add("operator", step.Operator).Add("action", static_cast<std::uint64_t>(step.Action));
      s.Add("interface", step.Interface);
      if (!step.Queue.empty()) s.Add("queue", step.Queue);
      if (!step.Port.empty()) s.Add("port", step.Port).Add("baud", static_cast<std::uint64_t>(step.Baud));
      s.Add("job_name", step.JobName);
      if (!step.File.empty()) s.Add("file", step.File);
      if (!step.Sha256.empty()) s.Add("sha256", step.Sha256);
      if (step.JobsSent) {
        s.Add("jobs_sent", static_cast<std::uint64_t>(*step.JobsSent))
            .Add("jobs_failed", static_cast<std::uint64_t>(step.JobsFailed.value_or(0)));
      } else {
        s.Add("bytes", static_cast<std::uint64_t>(step.Bytes)).Add("total", static_cast<std::uint64_t>(step.Total));
      }
      if (step.JobId > 0) s.Add("job_id", static_cast<std::uint64_t>(step.JobId));
      if (!step.Outcome.empty()) s.Add("outcome", step.Outcome);
      s.Add("final", step.Final);
      if (!step.Detail.empty()) s.Add("detail", step.Detail);
      s.Add("started", step.StartedAt);
      if (!step.EndedAt.empty()) s.Add("ended", step.EndedAt);
      s.Add("confirmed", step.Confirmed);
      if (!step.Verify.empty()) {
        if (!step.FirmwareBefore.empty()) s.Add("firmware_before", step.FirmwareBefore);
        if (!step.FirmwareAfter.empty()) s.Add("firmware_after", step.FirmwareAfter);
        s.Add("verify", step.Verify);
      }
      steps.push_back(s.Text());
    }
    std::vector<std::string> readings;
    for (const TReadingRow& reading : record.Readings) {
      TJsonObject r;
      r.Add("time", reading.Time).Add("program", reading.Program.empty() ? "talven" : reading.Program);
      r.Add("identity_path", reading.IdentityPath).AddRaw("reading", reading.Fields);
      readings.push_back(r.Text());
    }
    unit.AddRaw("steps_in_order", JsonArray(steps)).AddRaw("readings", JsonArray(readings));
    json.push_back(unit.Text());
    if (!run.Json) {
      const TUnitRow& u = record.Unit;
      run.Text += UnitName(u) + ": " + Who(u) + ", " + u.State +
                  (u.CloseReason.empty() ? "" : " (" + u.CloseReason + ")") + ", opened " + u.OpenedAt +
                  (u.ClosedAt.empty() ? "" : ", closed " + u.ClosedAt) + "\n";
      for (const TStepRow& step : record.Steps) run.Text += StepText(step);
      for (const TReadingRow& reading : record.Readings) {
        run.Text += "  " + reading.Time + "  reading on " + reading.Path + ": " + reading.Outcome +
                    (reading.Ready ? (*reading.Ready ? ", ready" : ", not ready") : "") +
                    (reading.Firmware.empty() ? "" : ", firmware " + reading.Firmware) + "\n";
      }
    }
  }
  run.Result.Add("serial_number", serial).AddRaw("units", JsonArray(json));
}

}  // namespace

void RunAction(TRun& run) {
  const std::string_view name = run.Command.Name;
  if (name == "list") return RunList(run);
  if (name == "firmware") return RunFirmware(run);
  if (name == "print") return RunPrint(run);
  if (name == "serial") return RunSerial(run);
  if (name == "factory") return RunFactory(run);
  if (name == "cutter-test") return RunCutterTest(run);
  if (name == "restart") return RunRestart(run);
  if (name == "status") return RunStatus(run);
  if (name == "units") return RunUnits(run);
  if (name == "unit") return RunUnit(run);
  if (name == "db") return RunDb(run);
  static constexpr std::pair<const TDeviceTest*, TControlId> kDevices[] = {
      {&FeedTest, btnFeed}, {&BuzzerTest, btnBuzzer}, {&CutterTest, btnCutter}, {&DrawerTest, btnDrawer}};
  for (const auto& [test, button] : kDevices) {
    if (test->Key == name) return RunDeviceTest(run, *test, button);
  }
  throw ECliError(TExitStatus::Internal, "command \"" + std::string(name) + "\" has no action");
}

}  // namespace talven::cli
