// talven-cli from its arguments to its exit status: parse, check every input, send, and
// report on stdout and stderr.
//
// Thread contract: runs on the calling thread, which it uses as the event loop of the
// run's deliveries; one run at a time per process (the station log and the spooler's
// environment are the process's).
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "app/cli/CliEnvironment.h"

namespace talven::cli {

// `args` without the program's name. Returns the exit status.
int RunCli(std::span<const std::string> args, const TCliEnvironment& environment, std::ostream& out,
           std::ostream& err);

}  // namespace talven::cli
