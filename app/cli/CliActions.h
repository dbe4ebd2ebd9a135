// One run of a talven-cli command: the parsed arguments, where it writes, its JSON fields
// and, once every input has passed its checks, the session that sends. Each command
// checks all of its input before it makes the session.
//
// Thread contract: the thread that runs the command.
#pragma once

#include <optional>
#include <ostream>

#include "app/cli/CliArguments.h"
#include "app/cli/CliCommands.h"
#include "app/cli/CliEnvironment.h"
#include "app/cli/CliReport.h"
#include "app/cli/CliSession.h"

namespace talven::cli {

struct TRun {
  TRun(const TCommand& command, const TArguments& args, const TCliEnvironment& environment, std::ostream& out,
       std::ostream& err, bool json)
      : Command(command), Args(args), Environment(environment), Out(out), Err(err), Json(json) {}

  const TCommand& Command;
  const TArguments& Args;
  const TCliEnvironment& Environment;
  std::ostream& Out;
  std::ostream& Err;
  bool Json = false;
  TJsonObject Result;  // the command's own fields of its JSON object
  std::string Text;    // the command's own lines of text output, after the deliveries
  std::optional<TCliSession> Session;
};

// Runs the command's action. Throws ECliError for input it refuses and for a delivery
// that ends the command; what was delivered until then stays in run.Session.
void RunAction(TRun& run);

}  // namespace talven::cli
