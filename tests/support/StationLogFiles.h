// Reads a station log folder the way a person collecting the records would: the rotated
// files in the order of their names, then station.jsonl, each line checked to be one
// whole JSON object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/FlatJson.h"

namespace talven::test {

struct TStationLogRead {
  std::vector<std::map<std::string, std::string>> Lines;
  std::vector<std::string> Bad;                // lines that are not one whole record
  std::vector<std::filesystem::path> Files;    // in reading order
  std::vector<std::uint64_t> Sizes;            // of each file
};

inline TStationLogRead ReadStationLog(const std::filesystem::path& folder) {
  TStationLogRead read;
  std::vector<std::filesystem::path> rotated;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("station-") && name.ends_with(".jsonl")) rotated.push_back(entry.path());
  }
  std::sort(rotated.begin(), rotated.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  read.Files = rotated;
  if (std::filesystem::exists(folder / "station.jsonl")) read.Files.push_back(folder / "station.jsonl");
  for (const auto& file : read.Files) {
    read.Sizes.push_back(std::filesystem::file_size(file));
    std::ifstream in(file, std::ios::binary);
    for (std::string text; std::getline(in, text);) {
      if (auto line = ParseFlatObject(text)) {
        read.Lines.push_back(std::move(*line));
      } else {
        read.Bad.push_back(text);
      }
    }
  }
  return read;
}

}  // namespace talven::test
