#include "app/cli/CliRun.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "app/cli/CliActions.h"
#include "app/cli/CliCommands.h"
#include "app/cli/CliReport.h"
#include "app/cli/CliStatus.h"
#include "common/ErrorText.h"

namespace talven::cli {

namespace {

constexpr const char* kProgram = "talven-cli";

// A result that never reached its reader is no success: a script would take the run for
// done (stdout on a full disk, a closed pipe). Returns the exit status that says so.
int OutputWritten(std::ostream& out, std::ostream& err, int status) {
  errno = 0;
  out.flush();
  if (out) return status;
  const int why = errno;
  err << kProgram << ": cannot write the output" << (why != 0 ? std::string(": ") + std::strerror(why) : "") << "\n";
  return status == Code(TExitStatus::Ok) ? Code(TExitStatus::Internal) : status;
}

// What the run came to: the deliveries on stdout (or the JSON object), the errors on
// stderr, one line each; returns the exit status.
TExitStatus Report(const TCommand& command, TRun* run, TExitStatus status, std::optional<std::string> error,
                   bool json, std::ostream& out, std::ostream& err) {
  std::vector<TJobEvent> deliveries;
  bool wait = false;
  bool interrupted = false;
  if (run != nullptr && run->Session) {
    run->Session->Finish();
    deliveries = run->Session->Deliveries();
    wait = run->Session->Waits();
    interrupted = run->Session->Interrupted();
  }
  std::vector<std::string> problems;
  for (const TJobEvent& delivery : deliveries) {
    if (!json && !(run != nullptr && run->DeliveriesSaid)) out << DeliveryText(delivery) << "\n";
    if (const std::optional<std::string> problem = DeliveryProblem(delivery, wait)) {
      problems.push_back(*problem);
      if (status == TExitStatus::Ok) status = StatusOf(delivery, wait);
    }
  }
  if (!json && run != nullptr) out << run->Text;
  if (interrupted && !error) {
    status = TExitStatus::Interrupted;
    error = "interrupted";
  }
  // A failed open was recorded as a delivery and also ended the command: say it once.
  if (error && !problems.empty() && deliveries.back().Outcome == TJobOutcome::PortError) problems.pop_back();
  for (const std::string& problem : problems) err << kProgram << ": " << problem << "\n";
  if (error) err << kProgram << ": " << *error << "\n";

  if (json) {
    TJsonObject object;
    object.Add("command", command.Name).Add("status", static_cast<std::uint64_t>(Code(status)));
    if (error || !problems.empty()) object.Add("error", error ? *error : problems.front());
    if (run != nullptr) object.Merge(run->Result);
    std::vector<std::string> lines;
    for (const TJobEvent& delivery : deliveries) lines.push_back(DeliveryJson(delivery));
    // A reading and a look at the records deliver nothing.
    if (command.Name != "status" && command.Name != "units" && command.Name != "unit" && command.Name != "db") {
      object.AddRaw("deliveries", JsonArray(lines));
    }
    out << object.Text() << "\n";
  }
  return status;
}

int Run(std::span<const std::string> args, const TCliEnvironment& environment, std::ostream& out,
        std::ostream& err) {
  if (args.empty()) {
    err << ProgramHelp();
    return Code(TExitStatus::Usage);
  }
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || (name == "help" && args.size() == 1)) {
    out << ProgramHelp();
    return Code(TExitStatus::Ok);
  }
  if (name == "--version") {
    out << kProgram << " 2.06\n";
    return Code(TExitStatus::Ok);
  }
  const std::string& commandName = name == "help" ? args[1] : name;
  const TCommand* command = FindCommand(commandName);
  if (command == nullptr) {
    err << kProgram << ": unknown command \"" << commandName << "\" (see: talven-cli --help)\n";
    return Code(TExitStatus::Usage);
  }
  if (name == "help") {
    out << CommandHelp(*command);
    return Code(TExitStatus::Ok);
  }

  TExitStatus status = TExitStatus::Ok;
  std::optional<std::string> error;
  TArguments parsed;
  std::optional<TRun> run;
  // The one parse of the options decides text or JSON; an error of the parse itself is
  // said as text, since what the options ask for is not known then.
  bool json = false;
  try {
    parsed = ParseArguments(command->Name, command->Options, args.subspan(1));
    json = parsed.Flags.contains("json");
    if (parsed.Flags.contains("help")) {
      out << CommandHelp(*command);
      return Code(TExitStatus::Ok);
    }
    run.emplace(*command, parsed, environment, out, err, json);
    RunAction(*run);
  } catch (const ECliError& failure) {
    status = failure.Status();
    error = failure.what();
  } catch (const std::exception& failure) {
    status = TExitStatus::Internal;
    error = std::string("internal error: ") + ErrorText(failure);
  }
  const int reported = Code(Report(*command, run ? &*run : nullptr, status, std::move(error), json, out, err));
  // A second stop ends the program once the report and the log lines are out (Finish
  // wrote those): nothing left behind on another thread is waited for.
  const bool stoppedTwice = environment.Stops != nullptr && environment.Stops->load() >= 2;
  if (run && run->Session && (run->Session->Cut() || stoppedTwice) && environment.EndAtOnce) {
    environment.EndAtOnce(OutputWritten(out, err, reported));
  }
  return reported;
}

}  // namespace

int RunCli(std::span<const std::string> args, const TCliEnvironment& environment, std::ostream& out,
           std::ostream& err) {
  return OutputWritten(out, err, Run(args, environment, out, err));
}

}  // namespace talven::cli
