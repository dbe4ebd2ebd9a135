#include "status/CupsDeviceUri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talven {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(CupsDeviceUri, PortsThatNameACupsQueue) {
  struct TCase {
    const char* Port;
    const char* Server;  // CUPS_SERVER
    std::optional<TCupsQueueRef> Expected;
  };
  const TCase cases[] = {
      {"CUPS:4-network", "", TCupsQueueRef{"localhost", 631, "4-network"}},
      {"CUPS:4-network", "/run/cups/cups.sock", TCupsQueueRef{"localhost", 631, "4-network"}},
      {"CUPS:4-network", "127.0.0.1:40631", TCupsQueueRef{"127.0.0.1", 40631, "4-network"}},
      {"cups:pos", "printserver", TCupsQueueRef{"printserver", 631, "pos"}},
      {"http://192.0.2.7:631/printers/pos", "", TCupsQueueRef{"192.0.2.7", 631, "pos"}},
      {"http://printserver/printers/pos%20two?x=1", "", TCupsQueueRef{"printserver", 631, "pos two"}},
      {"ipp://user@[2001:db8::7]:8631/printers/pos", "", TCupsQueueRef{"2001:db8::7", 8631, "pos"}},
      {"CUPS:", "", std::nullopt},
      {"http://printserver/classes/all", "", std::nullopt},
      {"http://printserver/printers/", "", std::nullopt},
      {"socket://192.0.2.10:9100", "", std::nullopt},
      {"USB001", "", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Port) + " / " + c.Server);
    const std::optional<TCupsQueueRef> ref = CupsQueueOfPort(c.Port, c.Server);
    EXPECT_EQ(ref, c.Expected);
  }
}

TEST(CupsDeviceUri, TheRequestAsksForTheDeviceUriAlone) {
  const std::vector<std::uint8_t> request = DeviceUriRequest({"127.0.0.1", 40631, "q 4"});
  const std::string text(request.begin(), request.end());
  EXPECT_TRUE(text.starts_with("POST /printers/q%204 HTTP/1.1\r\nHost: 127.0.0.1:40631\r\n")) << text;
  EXPECT_NE(text.find("Content-Type: application/ipp\r\n"), std::string::npos);
  const std::size_t body = text.find("\r\n\r\n") + 4;
  EXPECT_NE(text.find("Content-Length: " + std::to_string(text.size() - body) + "\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(body, 4), std::string("\x01\x01\x00\x0B", 4)) << "IPP/1.1 Get-Printer-Attributes";
  EXPECT_NE(text.find("ipp://127.0.0.1:40631/printers/q%204"), std::string::npos);
  EXPECT_TRUE(text.ends_with(std::string("requested-attributes\x00\x0A", 22) + "device-uri\x03"));
}

std::string IppAnswer(std::uint16_t status, const std::string& attributes) {
  std::string body{0x01, 0x01, static_cast<char>(status >> 8), static_cast<char>(status & 0xFF), 0, 0, 0, 1};
  return body + attributes + "\x03";
}

std::string Attribute(char tag, const std::string& name, const std::string& value) {
  return std::string(1, tag) + static_cast<char>(name.size() >> 8) + static_cast<char>(name.size()) + name +
         static_cast<char>(value.size() >> 8) + static_cast<char>(value.size()) + value;
}

TEST(CupsDeviceUri, TheAnswerIsReadWholeOrTheReasonGiven) {
  // Appended piece by piece: MinGW's GCC 12 warns (-Wrestrict) about a chain of + here.
  std::string attributes(1, '\x01');
  attributes += Attribute(0x47, "attributes-charset", "utf-8");
  attributes += '\x04';
  attributes += Attribute(0x45, "device-uri", "socket://127.0.0.1:9100");
  const std::string found = IppAnswer(0, attributes);
  std::string why;
  const std::string plain = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
                            std::to_string(found.size()) + "\r\n\r\n" + found;
  EXPECT_EQ(DeviceUriFromResponse(Bytes(plain), why), "socket://127.0.0.1:9100") << why;
  // In two chunks, the cut inside an attribute.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + [&] {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", std::size_t{20});
    std::string rest = found.substr(20);
    char restSize[16];
    std::snprintf(restSize, sizeof restSize, "%zx", rest.size());
    return std::string(size) + "\r\n" + found.substr(0, 20) + "\r\n" + restSize + "\r\n" + rest + "\r\n0\r\n\r\n";
  }();
  EXPECT_EQ(DeviceUriFromResponse(Bytes(chunked), why), "socket://127.0.0.1:9100") << why;

  const std::string missing = IppAnswer(0x0406, "");
  EXPECT_EQ(DeviceUriFromResponse(Bytes("HTTP/1.1 200 OK\r\n\r\n" + missing), why), std::nullopt);
  EXPECT_EQ(why, "the scheduler refused: IPP status 0x0406 (no such queue)");
  EXPECT_EQ(DeviceUriFromResponse(Bytes("HTTP/1.1 403 Forbidden\r\n\r\n"), why), std::nullopt);
  EXPECT_EQ(why, "the scheduler answered HTTP 403");
  EXPECT_EQ(DeviceUriFromResponse(Bytes("HTTP/1.1 200 OK\r\n\r\n" + IppAnswer(0, "")), why), std::nullopt);
  EXPECT_EQ(why, "the scheduler gives no device URI for the queue");
  const std::string cut = "HTTP/1.1 200 OK\r\n\r\n" + found.substr(0, found.size() - 10);
  EXPECT_EQ(DeviceUriFromResponse(Bytes(cut), why), std::nullopt);
}

}  // namespace
}  // namespace talven
