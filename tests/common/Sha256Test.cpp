#include "common/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talven {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Sha256, KnownDigests) {
  struct TCase {
    std::string Input;
    const char* Digest;
  };
  const TCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Sha256Hex(Bytes(c.Input)), c.Digest) << c.Input.size();
}

TEST(Sha256, PiecesGiveTheSameDigestWhereverTheySplit) {
  std::vector<std::uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const std::string whole = Sha256Hex(data);
  for (std::size_t split = 0; split <= data.size(); split += 13) {
    TSha256 sha;
    sha.Update({data.data(), split});
    sha.Update({data.data() + split, data.size() - split});
    std::string hex;
    for (const std::uint8_t b : sha.Finish()) {
      static constexpr char kHex[] = "0123456789abcdef";
      hex += kHex[b >> 4];
      hex += kHex[b & 0x0F];
    }
    EXPECT_EQ(hex, whole) << split;
  }
}

}  // namespace
}  // namespace talven
