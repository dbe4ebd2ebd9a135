// One run of a talven-cli command: the parsed arguments, where it writes, its JSON fields
// and, once every input has passed its checks, the session that sends. Each command
// checks all of its input before it makes the session.
//
// Thread contract: the thread that runs the command.
#pragma once

#include <optional>
#include <chrono>
#include <ostream>
#include <string>

#include "app/cli/CliArguments.h"
#include "app/cli/CliCommands.h"
#include "app/cli/CliEnvironment.h"
#include "app/cli/CliReport.h"
#include "app/cli/CliSession.h"
#include "common/MemoryStream.h"
#include "status/ReadingTarget.h"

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
  bool DeliveriesSaid = false;  // the command said each delivery as it went (text output)
  std::optional<TCliSession> Session;
};

// Runs the command's action. Throws ECliError for input it refuses and for a delivery
// that ends the command; what was delivered until then stays in run.Session.
void RunAction(TRun& run);

// Commands in files of their own: the unit records (CliRecords.cpp) and the bring-up of a
// unit by the station's plan (CliBringUp.cpp).
void RunUnits(TRun& run);
void RunUnit(TRun& run);
void RunBringUp(TRun& run);

// A firmware download verified by the printer's versions before and after its restart, as
// `talven-cli firmware --verify-*` makes it (its --help tells how): the printer read first
// and refused when it would hold the image, the download, the wait for the restart, the
// reading after it and the verdict. Its fields go to `result`, its lines to `text`; throws
// ECliError with the exit status when it did not come to a version changed or expected.
void VerifiedDownload(TCliSession& session, const std::string& queue, TMemoryStream image, const std::string& sha256,
                      const std::string& fileName, const TReadingTarget& target,
                      const std::optional<std::string>& expected, std::chrono::milliseconds timeout,
                      TJsonObject& result, std::string& text);

}  // namespace talven::cli
