// What the virtual printer makes of a job, one line per command: tests compare jobs by
// this as well as by their bytes, so a failure says which command differs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vprinter/decoder/PrinterDecoder.h"

namespace talven::test {

inline std::vector<std::string> Decoded(const std::vector<std::uint8_t>& job) {
  TPrinterDecoder decoder;
  std::vector<std::string> texts;
  for (const auto& line : decoder.Feed(job.data(), job.size())) texts.push_back(line.Text);
  for (const auto& line : decoder.Finish()) texts.push_back(line.Text);
  return texts;
}

}  // namespace talven::test
