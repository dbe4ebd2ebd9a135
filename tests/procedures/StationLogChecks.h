// What every test of writers appending at once asserts about the log folder they leave.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/StationLogFiles.h"

namespace talven::test {

// Each writer wrote jobs 1..count on its port, in small batches (far below `rotateAt`):
// every line is whole and there exactly once, each writer's in its order across the
// files read in name order; with rotations, no file grew past `rotateAt`.
inline void ExpectEveryLineOnceInOrder(const std::filesystem::path& folder, const std::vector<std::string>& ports,
                                       std::uint64_t count, std::uint64_t rotateAt) {
  const TStationLogRead read = ReadStationLog(folder);
  EXPECT_TRUE(read.Bad.empty()) << read.Bad.size() << " lines split or joined, the first: " << read.Bad.front();
  std::map<std::string, std::uint64_t> last;
  std::size_t outOfOrder = 0;
  for (const auto& line : read.Lines) {
    const std::uint64_t job = std::stoull(line.at("job"));
    std::uint64_t& previous = last[line.at("port")];
    if (job != previous + 1) ++outOfOrder;
    previous = job;
  }
  EXPECT_EQ(outOfOrder, 0u) << "lines lost, doubled or out of order";
  for (const std::string& port : ports) EXPECT_EQ(last[port], count) << port;
  EXPECT_EQ(read.Lines.size(), ports.size() * count);
  const std::uint64_t logSize = ports.size() * count * 200;  // lines are longer than 200 bytes
  if (rotateAt < logSize) {
    EXPECT_GT(read.Files.size(), logSize / rotateAt) << "rotated";
    for (std::size_t i = 0; i < read.Files.size(); ++i) {
      EXPECT_LE(read.Sizes[i], rotateAt) << read.Files[i];
    }
  } else {
    EXPECT_EQ(read.Files.size(), 1u);
  }
}

}  // namespace talven::test
