// The running program's own path, folder and title, on every platform.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Main.h"

namespace talven {
namespace {

namespace fs = std::filesystem;

TEST(ExecutablePath, NamesTheRunningProgramItsFolderAndTitle) {
  const fs::path exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(exe));
  EXPECT_EQ(ExecutableDirectory(), exe.parent_path());
  EXPECT_EQ(ApplicationTitle(), exe.stem().string());
}

}  // namespace
}  // namespace talven
