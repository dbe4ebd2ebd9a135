// Short print jobs, one per thing the renderer draws, with a byte builder to write them
// readably. Each has its own golden image; the fuzz run starts from them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace talven::render_test {

using Bytes = std::vector<std::uint8_t>;

// Command bytes: Cmd({0x1B, '!', 0x30}).
Bytes Cmd(std::initializer_list<int> bytes);
// ASCII text as it stands.
Bytes Text(std::string_view text);
// UTF-8 source text converted to an encoding iconv knows ("GB18030", "CP1252", ...).
Bytes Encoded(std::string_view utf8, const char* encoding);
Bytes operator+(Bytes a, const Bytes& b);

struct TRenderCase {
  std::string Name;
  Bytes Job;
  int PaperDots = 576;
};

std::vector<TRenderCase> CommandCases();

}  // namespace talven::render_test
