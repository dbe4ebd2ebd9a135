// Errors as the station shows them: the system's wide text, never the ANSI one that
// MinGW's error_code::message() gives (only a station with non-ASCII messages shows the
// difference; Wine's messages are English).
#include "common/ErrorText.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/Win32Error_win32.h"

namespace talven {
namespace {

TEST(ErrorText, AWindowsErrorIsTheSystemsWideTextAfterTheCallersWords) {
  const std::string wide = TWin32Error{"", ERROR_ACCESS_DENIED}.Message();
  const std::error_code denied(ERROR_ACCESS_DENIED, std::system_category());
  EXPECT_EQ(ErrorText(denied), wide);
  EXPECT_EQ(ErrorText(std::system_error(denied, "CreateWindowExW")), "CreateWindowExW: " + wide);
  EXPECT_EQ(ErrorText(std::system_error(denied)), wide);
  // The C runtime's texts and other exceptions stay as they are.
  const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(ErrorText(missing), missing.message());
  EXPECT_EQ(ErrorText(std::runtime_error("Cannot open file \"固件.bin\".")), "Cannot open file \"固件.bin\".");
}

}  // namespace
}  // namespace talven
