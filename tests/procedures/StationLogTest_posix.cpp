// The station log's file on Linux, with the real faults: a write cut short by a
// file-size limit (as by a full disk), and two programs appending and rotating at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "procedures/StationLog.h"
#include "tests/procedures/LogTestEvents.h"
#include "tests/procedures/StationLogChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StationLogFiles.h"
#include "tests/support/TempFolder.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven::test {
namespace {

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lines of an earlier run, then a writer whose disk fills in the middle of a line: the
// file keeps only whole lines, and the lines that did not fit are written, whole and
// once, when there is room again.
TEST(StationLogFile, AWriteCutShortLeavesOnlyWholeLinesAndTheRestFollowsLater) {
  TTempFolder folder;
  std::string earlier;
  for (std::uint64_t job = 1; job <= 3; ++job) {
    earlier += TStationLog::LineFor(SerialEvent("ttyS0", job, true), "earlier") + "\n";
  }
  {
    std::ofstream out(folder / "station.jsonl", std::ios::binary);
    out << earlier;
  }
  const std::size_t lineSize = TStationLog::LineFor(SerialEvent("ttyS9", 1, false), "cut-short").size() + 1;
  constexpr std::uint64_t kCount = 20;
  for (const std::size_t room : {lineSize / 2, lineSize + lineSize / 2, 5 * lineSize + 7}) {
    SCOPED_TRACE(room);
    std::filesystem::resize_file(folder / "station.jsonl", earlier.size());
    const std::string output = (folder / "writer.out").string();
    std::filesystem::remove(output);
    const int status = RunProgram({TALVEN_CUT_SHORT_WRITER, folder.Path().string(),
                                   std::to_string(earlier.size() + room), std::to_string(kCount)},
                                  output);
    const std::string heard = ReadText(output);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << heard;
    EXPECT_NE(heard.find("health: trouble waiting "), std::string::npos) << heard;
    EXPECT_NE(heard.find("station.jsonl: write: File too large"), std::string::npos) << heard;
    EXPECT_NE(heard.find("health: ok"), std::string::npos) << heard;

    const TStationLogRead read = ReadStationLog(folder.Path());
    EXPECT_TRUE(read.Bad.empty()) << read.Bad.size() << " lines split or joined";
    ASSERT_EQ(read.Lines.size(), 3 + kCount + 1);
    for (std::size_t i = 0; i < read.Lines.size(); ++i) {
      const bool before = i < 3;
      EXPECT_EQ(read.Lines[i].at("run"), before ? "earlier" : "cut-short") << i;
      EXPECT_EQ(read.Lines[i].at("job"), std::to_string(before ? i + 1 : i - 2)) << i;
    }
    EXPECT_EQ(ReadText(folder / "station.jsonl").substr(0, earlier.size()), earlier);
  }
}

// Something that is not a file in the log's place (a FIFO would hold an open for writing
// until someone reads it): refused at once, said, and the lines kept.
TEST(StationLogFile, AFifoInTheLogsPlaceIsRefusedWithoutWaiting) {
  using namespace std::chrono_literals;
  TTempFolder folder;
  ASSERT_EQ(::mkfifo((folder / "station.jsonl").c_str(), 0600), 0);
  TQueueNotifyChannel channel;
  std::vector<TLogHealth> heard;
  TStationLog log({.Folder = folder.Path(), .Run = "r"}, channel,
                  [&heard](const TLogHealth& health) { heard.push_back(health); });
  log.OnJobEvent(SerialEvent("ttyS0", 1, true));
  ASSERT_TRUE(channel.RunUntil([&] { return !heard.empty(); }, 30s));
  EXPECT_FALSE(heard[0].Ok);
  EXPECT_NE(heard[0].Reason.find("not a regular file"), std::string::npos) << heard[0].Reason;
  EXPECT_EQ(log.Close(30s), 1u);
}

// The window and talven-cli are two programs: their batches and rotations interleave
// through the lock on the file.
TEST(StationLogFile, TwoProgramsAppendingAndRotatingAtOnceKeepEveryLineOnce) {
  constexpr std::uint64_t kLinesEach = 2000;
  constexpr std::uint64_t kRotateAt = 8 * 1024;
  TTempFolder folder;
  TChildProcess first, second;
  const std::string output = (folder / "writers.out").string();
  for (auto [child, port] : {std::pair{&first, "ttyUSB0"}, std::pair{&second, "ttyUSB1"}}) {
    child->Start({TALVEN_STATION_LOG_WRITER, (folder / "state").string(), port, std::to_string(kLinesEach),
                  std::to_string(kRotateAt)},
                 output);
  }
  const int firstStatus = first.Wait();
  const int secondStatus = second.Wait();
  EXPECT_EQ(firstStatus, 0) << ReadText(output);
  EXPECT_EQ(secondStatus, 0) << ReadText(output);
  ExpectEveryLineOnceInOrder(folder / "state", {"ttyUSB0", "ttyUSB1"}, kLinesEach, kRotateAt);
}

}  // namespace
}  // namespace talven::test
