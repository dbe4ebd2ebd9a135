#include "tools/vprinter/printer/PrinterState.h"

#include <array>
#include <utility>

namespace talven::vprinter {

namespace {

constexpr std::array<std::pair<TCondition, const char*>, 6> kConditions{{
    {TCondition::Ready, "ready"},
    {TCondition::NearEnd, "near-end"},
    {TCondition::PaperOut, "paper-out"},
    {TCondition::CoverOpen, "cover-open"},
    {TCondition::CutterError, "cutter-error"},
    {TCondition::Offline, "offline"},
}};

constexpr std::array<std::pair<TFault, const char*>, 4> kFaults{{
    {TFault::None, "none"},
    {TFault::Silent, "silent"},
    {TFault::Garbled, "garbled"},
    {TFault::PartialId, "partial-id"},
}};

template <typename T, std::size_t N>
std::optional<T> Find(const std::array<std::pair<T, const char*>, N>& table, std::string_view name) {
  for (const auto& [value, text] : table) {
    if (name == text) return value;
  }
  return std::nullopt;
}

template <typename T, std::size_t N>
const char* NameOf(const std::array<std::pair<T, const char*>, N>& table, T value) {
  for (const auto& [entry, text] : table) {
    if (entry == value) return text;
  }
  return "?";
}

}  // namespace

const char* const ConditionNames = "ready|near-end|paper-out|cover-open|cutter-error|offline";
const char* const FaultNames = "none|silent|garbled|partial-id";

std::optional<TCondition> ParseCondition(std::string_view name) { return Find(kConditions, name); }
const char* ConditionName(TCondition condition) { return NameOf(kConditions, condition); }
std::optional<TFault> ParseFault(std::string_view name) { return Find(kFaults, name); }
const char* FaultName(TFault fault) { return NameOf(kFaults, fault); }

bool TakesPrintData(TCondition condition) {
  return condition == TCondition::Ready || condition == TCondition::NearEnd;
}

bool IsOffline(TCondition condition) { return !TakesPrintData(condition); }

}  // namespace talven::vprinter
