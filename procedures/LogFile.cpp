#include "procedures/LogFile.h"

#include <cstdio>

namespace talven {

std::filesystem::path RotatedLogFile(const std::filesystem::path& file, std::chrono::system_clock::time_point time,
                                     unsigned sequence) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "-%04d%02u%02u-%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string suffix = stamp;
  if (sequence > 1) {
    // Three digits and '_' (after '.' in every code page): "…Z.jsonl" < "…Z_002" < "…Z_010".
    char number[16];
    std::snprintf(number, sizeof number, "_%03u", sequence);
    suffix += number;
  }
  std::filesystem::path name = file.stem();
  name += suffix;
  name += file.extension();
  return file.parent_path() / name;
}

TWholeLines WholeLinesIn(std::string_view text, std::size_t written, bool ledByNewline) {
  TWholeLines whole;
  std::size_t newlines = 0;
  for (std::size_t i = 0; i < written && i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ++newlines;
    whole.Bytes = i + 1;
  }
  whole.Lines = ledByNewline && newlines > 0 ? newlines - 1 : newlines;
  return whole;
}

}  // namespace talven
