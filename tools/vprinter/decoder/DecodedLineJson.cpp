#include "common/JsonText.h"
#include "tools/vprinter/decoder/PrinterDecoder.h"

namespace talven {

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
