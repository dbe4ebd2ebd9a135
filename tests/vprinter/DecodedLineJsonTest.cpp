#include "tools/vprinter/decoder/PrinterDecoder.h"

#include <gtest/gtest.h>

namespace talven {
namespace {

TEST(ToJson, ShortCommandCarriesRawHex) {
  const TDecodedLine line{12, "drawer", "drawer kick: pin 2, on 256 ms, off 256 ms",
                          {0x1B, 0x70, 0x00, 0x80, 0x80}};
  EXPECT_EQ(ToJson(line),
            R"({"offset":12,"kind":"drawer","text":"drawer kick: pin 2, on 256 ms, off 256 ms",)"
            R"("raw":"1B 70 00 80 80"})");
  EXPECT_EQ(ToJson(line, 3).rfind(R"({"job":3,"offset":12,)", 0), 0u);
}

TEST(ToJson, EscapesEverythingJsonCannotHoldRaw) {
  const TDecodedLine line{0, "text", std::string("say \"hi\" \\ \x01\n\x7F \xE4\xB8\xAD \xFF"), {}};
  EXPECT_EQ(ToJson(line),
            "{\"offset\":0,\"kind\":\"text\",\"text\":"
            "\"say \\\"hi\\\" \\\\ \\u0001\\u000A\\u007F \xE4\xB8\xAD \\uFFFD\"}");
}

}  // namespace
}  // namespace talven
