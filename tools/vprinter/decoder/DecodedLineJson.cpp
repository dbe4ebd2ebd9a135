#include <cstdio>

#include "tools/vprinter/decoder/PrinterDecoder.h"

namespace talven {

namespace {

// Length of the well-formed UTF-8 sequence at `p`, or 0.
std::size_t Utf8Length(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (length > n) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// A JSON string. Ill-formed UTF-8 becomes U+FFFD so every line stays valid JSON, even
// for a line that was not made by the decoder.
void AppendJsonString(std::string& json, const std::string& text) {
  json += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      json += escaped;
      ++i;
    } else if (const std::size_t length = Utf8Length(p + i, n - i); length > 0) {
      json.append(text, i, length);
      i += length;
    } else {
      json += "\\uFFFD";
      ++i;
    }
  }
  json += '"';
}

}  // namespace

std::string ToJson(const TDecodedLine& line, std::optional<std::size_t> job) {
  std::string json = "{";
  if (job) json += "\"job\":" + std::to_string(*job) + ",";
  json += "\"offset\":" + std::to_string(line.Offset) + ",\"kind\":";
  AppendJsonString(json, line.Kind);
  json += ",\"text\":";
  AppendJsonString(json, line.Text);
  if (!line.Raw.empty()) {
    json += ",\"raw\":\"" + HexBytes(line.Raw.data(), line.Raw.size()) + "\"";
  }
  json += "}";
  return json;
}

}  // namespace talven
