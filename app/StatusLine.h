// The status line under the panels: what became of the operator's latest action, in
// the window's words. It listens to the job events; it knows no handler.
//
// Thread contract: the window's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/FormView.h"
#include "procedures/JobEvents.h"

namespace talven {

struct TStatusText {
  std::string Text;
  bool Alarm = false;
  bool operator==(const TStatusText&) const = default;
};

// The status line's text for one event.
TStatusText StatusText(const TJobEvent& event);

class TStatusLine final : public TJobEventSink {
 public:
  explicit TStatusLine(TFormView& view) : view_(view) {}

  // Shows the news of the latest action only (older ones go to the station log). Within
  // an action, a red line stays until another red one or the next action.
  void OnJobEvent(const TJobEvent& event) override;
  // The station log cannot be written: said once, in red.
  void ShowLogTrouble(const std::string& reason);

 private:
  TFormView& view_;
  std::uint64_t action_ = 0;
  bool alarm_ = false;
};

}  // namespace talven
