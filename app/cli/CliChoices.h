// The values an option may take where the window offers a list or a check box, read from
// the form description: the command offers exactly what the window offers, with the
// window's start-up values as defaults. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/Form.h"

namespace talven::cli {

// Another word for a list item, for items awkward to type ("darker" for "加深").
struct TAlias {
  std::string_view Word;
  int Index;
};

// The position of the item of `list` that `text` names: the item's text, letter case
// ignored, or one of `aliases`. Throws ECliError (usage) naming `option` and the choices.
int PickItem(TControlId list, std::string_view option, std::string_view text,
             std::span<const TAlias> aliases = {});
// "9600, 19200, 38400, 57600, 115200", for help and messages.
std::string ItemsText(TControlId list);
// The item the window selects at start-up.
std::string_view DefaultItem(TControlId list);
int DefaultIndex(TControlId list);
bool DefaultChecked(TControlId checkBox);

// A serial baud rate from the window's list; throws ECliError (usage) for any other.
std::uint32_t PickSerialBaudRate(std::string_view text);

// The row of the code page table that `text` names: its number as the printer gets it
// ("47"), its full name, or the name's first word when that names one row only ("CP437");
// letter case ignored. Throws ECliError (usage).
std::size_t PickCodePage(std::string_view text);

}  // namespace talven::cli
