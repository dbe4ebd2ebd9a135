// vprinter_render, the renderer as a command: a print file's images beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/vprinter/RenderCases.h"
#include "tests/vprinter/VprinterHarness.h"

namespace talven::test {
namespace {

namespace fs = std::filesystem;
using render_test::Cmd;
using render_test::operator+;

// vprinter_render, the renderer as a command: a file's images beside it.
class RenderFileCommand : public testing::Test {
 protected:
  int Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VPRINTER_RENDER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, (folder_ / "out.txt").string());
  }
  std::string Out() const { return ReadWholeFile(folder_ / "out.txt"); }
  fs::path Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    return folder_ / name;
  }

  TTempFolder folder_;
};

TEST_F(RenderFileCommand, SaysHowManyImagesItLeftOut) {
  Bytes job;
  for (int i = 0; i < 103; ++i) job = job + BytesOf("cut\n") + Cmd({0x1D, 'V', 0});
  const fs::path file = Write("cuts.bin", job);
  EXPECT_EQ(Run({file.string()}), 0) << Out();
  EXPECT_TRUE(fs::exists(folder_ / "cuts-100.png"));
  EXPECT_FALSE(fs::exists(folder_ / "cuts-101.png"));
  EXPECT_TRUE(Contains(Out(), "3 images past the limit of 100 not written\n")) << Out();
}

TEST_F(RenderFileCommand, NeverWritesOverItsInput) {
  // A print file that happens to be named like the image it would write.
  const Bytes job = Concat({BytesOf("receipt"), {0x0A}});
  const fs::path file = Write("X.png", job);
  EXPECT_NE(Run({file.string()}), 0);
  EXPECT_TRUE(Contains(Out(), "is the input file: not written over")) << Out();
  EXPECT_EQ(ReadWholeFile(file), std::string(job.begin(), job.end()));
  // Reached by another name, too.
  fs::create_symlink(file, folder_ / "alias.png");
  EXPECT_NE(Run({file.string(), (folder_ / "alias").string()}), 0);
  EXPECT_EQ(ReadWholeFile(file), std::string(job.begin(), job.end()));
  EXPECT_EQ(Run({file.string(), (folder_ / "other").string()}), 0) << Out();
  EXPECT_TRUE(fs::exists(folder_ / "other.png"));
}

}  // namespace
}  // namespace talven::test
