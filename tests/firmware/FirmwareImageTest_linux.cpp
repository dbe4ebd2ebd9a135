// Firmware preparation where it needs Linux to be shown: a process with little memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "firmware/FirmwareImage.h"
#include "tests/support/TempFolder.h"

namespace talven {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Runs `body` in a child whose address space may grow by at most `headroom` bytes and
// returns its exit status: a stand-in for a station with little free memory.
int ExitStatusUnderMemoryLimit(std::size_t headroom, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto limit = static_cast<rlim_t>(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom);
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(90);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Just under 4 GiB: a length field that cannot match is seen after eight bytes, and one
// that matches but does not fit in memory is a file error with a reason, never a
// bad_alloc that escapes to the window.
TEST(PrepareFirmwareImage, HugeFilesAreJudgedBeforeTheyAreReadAndNeverExhaustMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory leaves no room for an address-space limit";
#endif
  test::TTempFolder dir;
  const fs::path mismatch = test::WriteFile(dir / "mismatch.bin", {});
  const fs::path matching = test::WriteFile(dir / "matching.bin", Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  for (const fs::path& path : {mismatch, matching}) {
    ASSERT_EQ(::truncate(path.c_str(), off_t{0xFFFFFFFF}), 0);  // sparse: no disk used
  }
  enum : int { kOk = 0, kWrongResult = 10, kBadAllocEscaped = 11, kOtherException = 12 };
  const auto run = [](const fs::path& path, std::optional<TFirmwareCheck> expected) {
    return [path, expected] {
      TMemoryStream image;
      try {
        const TFirmwareCheck check = PrepareFirmwareImage(path, image);
        return expected == check && image.Size() == 0 ? kOk : kWrongResult;
      } catch (const EFileError& e) {
        return !expected && std::string(e.what()).find("Not enough memory") != std::string::npos ? kOk
                                                                                                 : kWrongResult;
      } catch (const std::bad_alloc&) {
        return kBadAllocEscaped;
      } catch (...) {
        return kOtherException;
      }
    };
  };
  constexpr std::size_t kHeadroom = 256u << 20;
  EXPECT_EQ(ExitStatusUnderMemoryLimit(kHeadroom, run(mismatch, TFirmwareCheck::LengthMismatch)), kOk);
  EXPECT_EQ(ExitStatusUnderMemoryLimit(kHeadroom, run(matching, std::nullopt)), kOk);
}

}  // namespace
}  // namespace talven
