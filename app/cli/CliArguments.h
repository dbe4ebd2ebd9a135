// Parsing of one sub-command's arguments: GNU-style long options ("--queue Q" or
// "--queue=Q"), flags, "--" before a positional that starts with '-', and -h/--help.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talven::cli {

struct TOptionSpec {
  std::string_view Name;   // without the leading "--"
  std::string_view Value;  // the value's name in help ("QUEUE"); empty for a flag
  std::string Help;
};

struct TArguments {
  std::map<std::string, std::string, std::less<>> Values;
  std::set<std::string, std::less<>> Flags;
  std::vector<std::string> Positionals;
  // How many positionals came before "--" (all of them when there was none): those after
  // it are meant as they are, never as a word of the command.
  std::size_t PositionalsBeforeEnd = SIZE_MAX;

  bool Has(std::string_view name) const { return Values.contains(name) || Flags.contains(name); }
  std::optional<std::string> Value(std::string_view name) const;
};

// Throws ECliError with the usage status naming the argument at fault: an unknown option,
// a missing value, a value given to a flag, an option given twice. "--help" and "-h"
// always parse, as the flag "help".
TArguments ParseArguments(std::string_view command, std::span<const TOptionSpec> options,
                          std::span<const std::string> args);

}  // namespace talven::cli
