// The printer's code pages: the name the operator picks and the number the parameter
// block carries. Constant data; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace talven {

// Both as text, the number in decimal. The names keep their irregular spelling and
// punctuation: operators and printer documentation know them in exactly this form.
struct TCodePage {
  const char* Name;
  const char* Number;
};

// Row order is the list order of the code page drop-down (row = selected index).
extern const std::array<TCodePage, 49> CodePageTable;

// The row's number as the one byte sent. Throws std::out_of_range for a row past the
// table (a caller bug: the list always has a selection).
std::uint8_t CodePageNumber(std::size_t row);

// The row an operator means: its number, its whole name, or the name's first word when
// only one row starts so ("CP437" of "CP437 [U.S.A., Standard Europe]"); letters in any
// case. None when nothing or more than one row fits.
std::optional<std::size_t> FindCodePage(std::string_view text);

}  // namespace talven
