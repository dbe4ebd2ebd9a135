#include "app/cli/CliArguments.h"

#include <algorithm>

#include "app/cli/CliStatus.h"

namespace talven::cli {

namespace {

[[noreturn]] void Misuse(std::string_view command, const std::string& text) {
  throw ECliError(TExitStatus::Usage,
                  text + " (see: talven-cli " + std::string(command) + " --help)");
}

}  // namespace

std::optional<std::string> TArguments::Value(std::string_view name) const {
  const auto found = Values.find(name);
  if (found == Values.end()) return std::nullopt;
  return found->second;
}

TArguments ParseArguments(std::string_view command, std::span<const TOptionSpec> options,
                          std::span<const std::string> args) {
  TArguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      parsed.Positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      parsed.PositionalsBeforeEnd = parsed.Positionals.size();
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      parsed.Flags.insert("help");
      continue;
    }
    if (!arg.starts_with("--")) Misuse(command, "unknown option " + arg);
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const auto spec = std::find_if(options.begin(), options.end(),
                                   [&](const TOptionSpec& option) { return option.Name == name; });
    if (spec == options.end()) Misuse(command, "unknown option --" + name);
    if (parsed.Has(name)) Misuse(command, "--" + name + " given twice");
    if (spec->Value.empty()) {
      if (equals != std::string::npos) Misuse(command, "--" + name + " takes no value");
      parsed.Flags.insert(name);
      continue;
    }
    if (equals != std::string::npos) {
      parsed.Values[name] = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      parsed.Values[name] = args[++i];
    } else {
      Misuse(command, "--" + name + " needs a value (" + std::string(spec->Value) + ")");
    }
  }
  return parsed;
}

}  // namespace talven::cli
