#include "firmware/FirmwareImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/support/TempFolder.h"

namespace talven {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using test_files::MakeFirmware;
using test_files::PutLittleEndian32;

// A stream that a failed preparation must leave exactly as it found it.
TMemoryStream OldImage() {
  TMemoryStream image;
  const char old[] = "old image";
  image.Write(old, sizeof old);
  image.SetPosition(3);
  return image;
}

void ExpectOldImage(const TMemoryStream& image) {
  const TMemoryStream old = OldImage();
  EXPECT_EQ(image.Bytes(), old.Bytes());
  EXPECT_EQ(image.Position(), 3u);
}

struct CheckCase {
  const char* Name;
  std::size_t Size;
  std::function<void(Bytes&)> Damage;
  TFirmwareCheck Expected;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.Name; }

class CheckFirmwareTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckFirmwareTable, GivesExpectedResult) {
  const CheckCase& c = GetParam();
  Bytes bytes = MakeFirmware(c.Size);
  if (c.Damage) c.Damage(bytes);
  EXPECT_EQ(CheckFirmware(bytes.data(), bytes.size()), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFirmwareTable,
    ::testing::Values(
        CheckCase{"exactly256", 256, nullptr, TFirmwareCheck::Valid},
        CheckCase{"oneTrailingByte", 257, nullptr, TFirmwareCheck::Valid},
        CheckCase{"threeTrailingBytes", 259, nullptr, TFirmwareCheck::Valid},
        CheckCase{"only255", 255, nullptr, TFirmwareCheck::TooShort},
        CheckCase{"lengthFieldOneMore", 256,
                  [](Bytes& b) { PutLittleEndian32(b, 4, 257); },
                  TFirmwareCheck::LengthMismatch},
        // Read big-endian the field would say 256: only little-endian is right.
        CheckCase{"lengthFieldBigEndian", 256,
                  [](Bytes& b) { PutLittleEndian32(b, 4, 0x00010000u); },
                  TFirmwareCheck::LengthMismatch},
        CheckCase{"bitFlippedInMiddleWord", 1024, [](Bytes& b) { b[517] ^= 0x10; },
                  TFirmwareCheck::BadSum},
        CheckCase{"bitFlippedInLastWord", 259, [](Bytes& b) { b[255] ^= 0x80; },
                  TFirmwareCheck::BadSum},
        CheckCase{"bitFlippedInTrailingByteUndetected", 259,
                  [](Bytes& b) { b[258] ^= 0x01; }, TFirmwareCheck::Valid},
        CheckCase{"bitFlippedInFirstTrailingByteUndetected", 257,
                  [](Bytes& b) { b[256] ^= 0x40; }, TFirmwareCheck::Valid}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST(CheckFirmware, EmptyInputIsTooShort) {
  EXPECT_EQ(CheckFirmware(nullptr, 0), TFirmwareCheck::TooShort);
}

TEST(Describe, GivesDistinctReasons) {
  EXPECT_STREQ(Describe(TFirmwareCheck::TooShort), "shorter than 256 bytes");
  const std::vector<std::string> texts = {
      Describe(TFirmwareCheck::Valid), Describe(TFirmwareCheck::TooShort),
      Describe(TFirmwareCheck::LengthMismatch), Describe(TFirmwareCheck::BadSum)};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_FALSE(texts[i].empty());
    for (std::size_t j = i + 1; j < texts.size(); ++j) EXPECT_NE(texts[i], texts[j]);
  }
}

TEST(DownloadHeader, IsBigEndianSizeAfterCommand) {
  EXPECT_EQ(DownloadHeader(256), (std::array<std::uint8_t, 6>{0x1F, 0x75, 0, 0, 1, 0}));
  EXPECT_EQ(DownloadHeader(0x01020304u),
            (std::array<std::uint8_t, 6>{0x1F, 0x75, 1, 2, 3, 4}));
  EXPECT_EQ(DownloadHeader(0xFFFFFFFFu),
            (std::array<std::uint8_t, 6>{0x1F, 0x75, 0xFF, 0xFF, 0xFF, 0xFF}));
}

Bytes Concat(const std::array<std::uint8_t, 6>& header, const Bytes& file) {
  Bytes all(header.begin(), header.end());
  all.insert(all.end(), file.begin(), file.end());
  return all;
}

TEST(PrepareFirmwareImage, SmallestValidFileGivesHeaderAndFile) {
  test::TTempFolder dir;
  const Bytes file = MakeFirmware(256);
  TMemoryStream image = OldImage();
  EXPECT_EQ(PrepareFirmwareImage(test::WriteFile(dir / "fw.bin", file), image), TFirmwareCheck::Valid);
  ASSERT_EQ(image.Size(), 262u);
  EXPECT_EQ(Bytes(image.Bytes().begin(), image.Bytes().begin() + 6),
            (Bytes{0x1F, 0x75, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(image.Bytes(), Concat(DownloadHeader(256), file));
  EXPECT_EQ(image.Position(), 0u);
}

TEST(PrepareFirmwareImage, LargeFileWithTrailingBytesIsFramedWhole) {
  test::TTempFolder dir;
  const Bytes file = MakeFirmware(1000003);
  TMemoryStream image;
  EXPECT_EQ(PrepareFirmwareImage(test::WriteFile(dir / "fw.bin", file), image), TFirmwareCheck::Valid);
  ASSERT_EQ(image.Size(), 1000009u);
  EXPECT_EQ(Bytes(image.Bytes().begin() + 2, image.Bytes().begin() + 6),
            (Bytes{0x00, 0x0F, 0x42, 0x43}));
  EXPECT_TRUE(image.Bytes() == Concat(DownloadHeader(1000003), file));
  EXPECT_EQ(image.Position(), 0u);
}

TEST(PrepareFirmwareImage, InvalidFilesLeaveTheImageUntouched) {
  struct Case {
    const char* Name;
    Bytes File;
    TFirmwareCheck Expected;
  };
  Bytes mismatch = MakeFirmware(300);
  PutLittleEndian32(mismatch, 4, 301);
  Bytes badSum = MakeFirmware(300);
  badSum[100] ^= 0x02;
  const std::vector<Case> cases = {
      {"empty", {}, TFirmwareCheck::TooShort},
      {"hundredBytes", Bytes(100, 0), TFirmwareCheck::TooShort},
      {"mismatch", mismatch, TFirmwareCheck::LengthMismatch},
      {"badSum", badSum, TFirmwareCheck::BadSum},
  };
  test::TTempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryStream image = OldImage();
    EXPECT_EQ(PrepareFirmwareImage(test::WriteFile(dir / c.Name, c.File), image), c.Expected);
    ExpectOldImage(image);
  }
}

TEST(PrepareFirmwareImage, UnreadablePathThrowsAndLeavesTheImageUntouched) {
  test::TTempFolder dir;
  fs::create_directory(dir.Path() / "folder.bin");
  for (const fs::path& path : {dir.Path() / "folder.bin", dir.Path() / "missing.bin"}) {
    SCOPED_TRACE(path.string());
    TMemoryStream image = OldImage();
    try {
      PrepareFirmwareImage(path, image);
      ADD_FAILURE() << "no EFileError";
    } catch (const EFileError& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
    ExpectOldImage(image);
  }
}

// Sizes that rule a file out are judged before reading. A file of mode 000 cannot be
// opened by an ordinary user, so there a read attempt would throw; as root the result
// still shows the file was refused, and the 4 GiB case would need 4 GiB to read.
TEST(PrepareFirmwareImage, SizesRuledOutAreRefusedWithoutReading) {
  test::TTempFolder dir;
  const fs::path small = test::WriteFile(dir / "small.bin", Bytes(100, 0xAB));
  const fs::path huge = test::WriteFile(dir / "huge.bin", {});
  fs::resize_file(huge, (std::uintmax_t{1} << 32) + 1);  // sparse: no disk used
  for (const auto& [path, expected] :
       {std::pair{small, TFirmwareCheck::TooShort},
        std::pair{huge, TFirmwareCheck::LengthMismatch}}) {
    SCOPED_TRACE(path.string());
    fs::permissions(path, fs::perms::none);
    TMemoryStream image = OldImage();
    EXPECT_EQ(PrepareFirmwareImage(path, image), expected);
    ExpectOldImage(image);
  }
}

TEST(PrepareFirmwareImage, ValidFileReplacesAnEarlierImage) {
  test::TTempFolder dir;
  TMemoryStream image;
  ASSERT_EQ(PrepareFirmwareImage(test::WriteFile(dir / "a.bin", MakeFirmware(512)), image),
            TFirmwareCheck::Valid);
  const Bytes second = MakeFirmware(258);
  ASSERT_EQ(PrepareFirmwareImage(test::WriteFile(dir / "b.bin", second), image), TFirmwareCheck::Valid);
  EXPECT_EQ(image.Bytes(), Concat(DownloadHeader(258), second));
}

}  // namespace
}  // namespace talven
