// The status line under the panels: what became of the operator's latest action, in
// the window's words. It listens to the job events; it knows no handler.
//
// Thread contract: the window's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/FormView.h"
#include "procedures/JobEvents.h"
#include "procedures/StationLog.h"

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

  // Shows the news of the latest action; older actions' news go to the station log only.
  // A delivery that ended in red stays shown until a newer one does or the operator
  // clicks again, whichever action it came from: the continuous cutter test's ticks never
  // hide a failed download.
  void OnJobEvent(const TJobEvent& event) override;
  // News of an action that is no delivery (a status reading), under the same rules: the
  // latest action's news shows, and red stays in sight until the operator clicks again.
  void ShowNews(std::uint64_t action, const std::string& button, const TStatusText& news, bool final = true);
  // While the station log cannot be written, the line says so in red, before the news,
  // until it works again.
  void ShowLogHealth(const TLogHealth& health);
  // The same for the unit records.
  void ShowRecordsHealth(bool ok, const std::string& reason, std::size_t waiting);

 private:
  void Take(std::uint64_t action, const std::string& button, const TStatusText& status, bool final);
  void Show();

  TFormView& view_;
  std::uint64_t action_ = 0;
  std::optional<TStatusText> news_;   // the latest action's latest news
  std::optional<TStatusText> alarm_;  // a failed delivery not yet followed by a click
  std::optional<std::string> logTrouble_;
  std::optional<std::string> recordsTrouble_;
};

}  // namespace talven
