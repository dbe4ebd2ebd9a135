#include "procedures/UnitEntries.h"

#include <cstdio>

#include "common/JsonText.h"

namespace talven {

std::string PathOfReading(const TReadingTarget& target) {
  if (target.Serial()) return "serial:" + target.Port;
  if (!target.Queue.empty()) return "queue:" + target.Queue;
  return "host:" + target.Where();
}

std::string PathOfDelivery(const TJobEvent& event) {
  if (event.Interface == "serial") return "serial:" + event.Port;
  return "queue:" + event.Queue;
}

const char* CloseReasonName(TCloseReason reason) {
  switch (reason) {
    case TCloseReason::NextUnit: return "next-unit";
    case TCloseReason::Operator: return "operator";
    case TCloseReason::RunEnded: return "run-ended";
    case TCloseReason::Abandoned: return "abandoned";
    case TCloseReason::Interrupted: return "interrupted";
  }
  return "operator";
}

std::string ShownText(std::string_view bytes) {
  std::string shown;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = Utf8CharacterLength(bytes.substr(i));
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (length == 0 || b < 0x20 || b == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      shown += escaped;
      ++i;
    } else {
      shown.append(bytes.substr(i, length));
      i += length;
    }
  }
  return shown;
}

}  // namespace talven
