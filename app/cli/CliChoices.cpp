#include "app/cli/CliChoices.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "app/cli/CliStatus.h"
#include "parameters/CodePageTable.h"

namespace talven::cli {

namespace {

// ASCII letters only: the Chinese items must match exactly anyway.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<unsigned> ParseNumber(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int PickItem(TControlId list, std::string_view option, std::string_view text, std::span<const TAlias> aliases) {
  const auto& items = Control(list).Items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (SameIgnoringCase(items[i], text)) return static_cast<int>(i);
  }
  for (const TAlias& alias : aliases) {
    if (SameIgnoringCase(alias.Word, text)) return alias.Index;
  }
  std::string choices = ItemsText(list);
  for (const TAlias& alias : aliases) choices += ", " + std::string(alias.Word);
  throw ECliError(TExitStatus::Usage, "unknown value \"" + std::string(text) + "\" for --" + std::string(option) +
                                          " (choose from: " + choices + ")");
}

std::string ItemsText(TControlId list) {
  std::string text;
  for (std::string_view item : Control(list).Items) text += (text.empty() ? "" : ", ") + std::string(item);
  return text;
}

std::string_view DefaultItem(TControlId list) {
  const TControlSpec& spec = Control(list);
  return spec.DefaultIndex >= 0 ? spec.Items.at(static_cast<std::size_t>(spec.DefaultIndex)) : std::string_view();
}

int DefaultIndex(TControlId list) { return Control(list).DefaultIndex; }

bool DefaultChecked(TControlId checkBox) { return Control(checkBox).Checked; }

std::uint32_t PickSerialBaudRate(std::string_view text) {
  const int index = PickItem(TControlId::cbbBaudrate, "baud", text);
  return *ParseNumber(Control(TControlId::cbbBaudrate).Items.at(static_cast<std::size_t>(index)));
}

std::size_t PickCodePage(std::string_view text) {
  if (const auto row = FindCodePage(text)) return *row;
  throw ECliError(TExitStatus::Usage, "unknown code page \"" + std::string(text) +
                                          "\" (see: talven-cli list code-pages)");
}

}  // namespace talven::cli
