// Preparing a 16 MiB firmware image against the least any preparation must do: read the
// file and move it once to make room for the header. Goal: at most 1.5 times that.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/MemoryStream.h"
#include "firmware/FirmwareImage.h"
#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSize = 16u << 20;
constexpr int kRepetitions = 15;

using talven::test_files::MakeFirmware;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double Milliseconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const talven::test::TTempFolder dir;
  const fs::path file = dir / "firmware.bin";
  {
    const auto bytes = MakeFirmware(kSize);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(kSize));
  }

  std::vector<double> baseline;
  std::vector<double> prepare;
  std::size_t sink = 0;
  // Alternating keeps both measured under the same page cache and machine load.
  for (int i = 0; i < kRepetitions; ++i) {
    baseline.push_back(Milliseconds([&] {
      // Room for the header from the start, so that only the one move is extra.
      const auto size = static_cast<std::size_t>(fs::file_size(file));
      talven::TByteBuffer bytes(size + 6);
      std::ifstream in(file, std::ios::binary);
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
      std::memmove(bytes.data() + 6, bytes.data(), size);
      sink += bytes[size / 2];
    }));
    prepare.push_back(Milliseconds([&] {
      talven::TMemoryStream image;
      if (talven::PrepareFirmwareImage(file, image) != talven::TFirmwareCheck::Valid) {
        std::fprintf(stderr, "benchmark file is not valid\n");
        std::exit(1);
      }
      sink += image.Memory()[image.Size() / 2];
    }));
  }

  const double b = Median(baseline);
  const double p = Median(prepare);
  std::printf("firmware image of %zu MiB, median of %d runs\n", kSize >> 20, kRepetitions);
  std::printf("  read + one memmove      %8.2f ms\n", b);
  std::printf("  PrepareFirmwareImage    %8.2f ms\n", p);
  std::printf("  ratio                   %8.2f (goal <= 1.50) %s\n", p / b,
              p / b <= 1.5 ? "met" : "NOT met");
  std::printf("  (checksum %zu)\n", sink % 10);
  return 0;
}
