#include <cstdio>

#include "tools/vprinter/decoder/CommandText.h"
#include "tools/vprinter/decoder/PrinterDecoder.h"

namespace talven {

namespace {

// A JSON string. Ill-formed UTF-8 becomes U+FFFD so every line stays valid JSON, even
// for a line that was not made by the decoder.
void AppendJsonString(std::string& json, const std::string& text) {
  json += '"';
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      json += escaped;
      ++i;
    } else if (const std::size_t length = *decoder::PrintableCharacter(p + i, n - i, true);
               length > 0) {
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

std::string JsonString(const std::string& text) {
  std::string json;
  AppendJsonString(json, text);
  return json;
}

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
