#include "tools/vprinter/printer/FaultyAnswer.h"

#include <utility>

namespace talven::vprinter {

std::optional<std::vector<std::uint8_t>> ApplyFault(TFault fault, std::vector<std::uint8_t> answer,
                                                    bool identityBlock) {
  switch (fault) {
    case TFault::Silent:
      return std::nullopt;
    case TFault::Garbled:
      for (auto& b : answer) b = static_cast<std::uint8_t>(~b);
      break;
    case TFault::PartialId:
      if (identityBlock && !answer.empty()) answer.pop_back();
      break;
    case TFault::None:
      break;
  }
  return answer;
}

}  // namespace talven::vprinter
