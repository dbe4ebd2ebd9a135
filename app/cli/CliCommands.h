// talven-cli's sub-commands as its help describes them: name, usage, options. The
// choices and defaults in the help come from the form description, like the options'
// values themselves. Built once; read-only afterwards, from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/cli/CliArguments.h"

namespace talven::cli {

struct TCommand {
  std::string_view Name;
  std::string Usage;    // after "talven-cli NAME "
  std::string Summary;  // one line, for the program's help
  std::vector<TOptionSpec> Options;
  std::string Details;  // what it sends and how, after the options
};

const std::vector<TCommand>& Commands();
// nullptr for a name that is no command.
const TCommand* FindCommand(std::string_view name);

std::string ProgramHelp();
std::string CommandHelp(const TCommand& command);
// The exit statuses, as both helps and the README list them.
std::string ExitStatusHelp();

}  // namespace talven::cli
