#include "status/PrinterStatus.h"

#include <algorithm>

namespace talven {

std::vector<TNotReady> NotReadyReasons(const TPrinterState& state) {
  std::vector<TNotReady> reasons;
  if (state.Paper == TPaper::Out) reasons.push_back(TNotReady::PaperOut);
  if (state.Paper == TPaper::NearEnd) reasons.push_back(TNotReady::PaperNearEnd);
  if (state.CoverOpen) reasons.push_back(TNotReady::CoverOpen);
  if (state.CutterError) reasons.push_back(TNotReady::CutterError);
  if (state.UnrecoverableError) reasons.push_back(TNotReady::UnrecoverableError);
  if (state.RecoverableError) reasons.push_back(TNotReady::RecoverableError);
  // A printer stopped by paper out or an open cover is offline too; that says nothing more.
  if (!state.Online && (reasons.empty() || reasons == std::vector{TNotReady::PaperNearEnd})) {
    reasons.push_back(TNotReady::Offline);
  }
  return reasons;
}

bool HoldsData(const TPrinterState& state) {
  const std::vector<TNotReady> reasons = NotReadyReasons(state);
  return std::any_of(reasons.begin(), reasons.end(), [](TNotReady reason) { return reason != TNotReady::PaperNearEnd; });
}

const char* ReasonName(TNotReady reason) {
  switch (reason) {
    case TNotReady::PaperOut: return "paper-out";
    case TNotReady::PaperNearEnd: return "near-end";
    case TNotReady::CoverOpen: return "cover-open";
    case TNotReady::CutterError: return "cutter-error";
    case TNotReady::UnrecoverableError: return "unrecoverable-error";
    case TNotReady::RecoverableError: return "recoverable-error";
    case TNotReady::Offline: return "offline";
  }
  return "offline";
}

const char* PaperName(TPaper paper) {
  switch (paper) {
    case TPaper::Ok: return "ok";
    case TPaper::NearEnd: return "near-end";
    case TPaper::Out: return "out";
  }
  return "ok";
}

}  // namespace talven
