#include "app/StatusLine.h"

#include <cmath>

namespace talven {

namespace {

std::string N(std::uint64_t value) { return std::to_string(value); }

std::string JobSuffix(const TJobEvent& e) { return e.JobId > 0 ? "，任务 " + std::to_string(e.JobId) : ""; }

TStatusText SpoolerText(const TJobEvent& e) {
  const std::string& name = e.JobName;
  const std::string& q = e.Queue;
  switch (e.Stage) {
    case TJobStage::HandedOver:
      return {name + "：等待发送" + (q.empty() ? "" : "到 " + q), false};
    case TJobStage::Sent:
      return {name + "：已发送 " + N(e.Bytes) + " 字节到 " + q + JobSuffix(e) + "，等待打印机", false};
    case TJobStage::Held:
      return {name + "：打印队列已停止（" + q + JobSuffix(e) + "），等待恢复", true};
    case TJobStage::Progress:
    case TJobStage::Ended:
      break;
  }
  switch (e.Outcome) {
    case TJobOutcome::Completed:
      return {name + "：已完成，" + N(e.Bytes) + " 字节到 " + q + JobSuffix(e), false};
    case TJobOutcome::Aborted:
      return {name + "：任务被中止（" + q + JobSuffix(e) + "）", true};
    case TJobOutcome::Cancelled:
      return {name + "：任务已取消（" + q + JobSuffix(e) + "）", true};
    case TJobOutcome::Stopped:
      return {name + "：打印队列已停止（" + q + JobSuffix(e) + "）", true};
    case TJobOutcome::StillWaiting:
      return {name + "：仍在等待打印机（" + q + JobSuffix(e) + "），不再跟踪", false};
    case TJobOutcome::Sent:
      return {name + "：已发送 " + N(e.Bytes) + " 字节到 " + q + JobSuffix(e), false};
    case TJobOutcome::NotOpened:
      return {q.empty() ? name + "：未选择打印机，未发送" : name + "：无法打开打印机 " + q + "，未发送", true};
    case TJobOutcome::Failed:
      return {name + "：发送失败（" + q + "，已发送 " + N(e.Bytes) + "/" + N(e.Total) + " 字节）", true};
    case TJobOutcome::NotSent:
      return {name + "：程序已停止，未发送（" + q + "）", true};
    default:
      return {name, IsAlarm(e.Outcome)};
  }
}

TStatusText SerialText(const TJobEvent& e) {
  const std::string head = e.JobName + "：" + e.Port;
  const std::string part = N(e.Bytes) + "/" + N(e.Total) + " 字节";
  switch (e.Stage) {
    case TJobStage::HandedOver:
    case TJobStage::Sent:
    case TJobStage::Held:
      return {head + " " + N(e.BaudRate) + " 波特，开始写出 " + N(e.Total) + " 字节", false};
    case TJobStage::Progress: {
      const std::uint64_t percent = e.Total == 0 ? 100 : e.Bytes * 100 / e.Total;
      return {head + " 已写 " + part + "（" + N(percent) + "%），" +
                  N(static_cast<std::uint64_t>(std::llround(e.BytesPerSecond))) + " 字节/秒",
              false};
    }
    case TJobStage::Ended:
      break;
  }
  switch (e.Outcome) {
    case TJobOutcome::AllWritten: return {head + " 已全部写出 " + N(e.Total) + " 字节", false};
    case TJobOutcome::StoppedByOperator: return {head + " 已停止，写出 " + part, false};
    case TJobOutcome::PortLost: return {head + " 串口断开，写出 " + part, true};
    case TJobOutcome::PortError: return {e.JobName + "：无法打开串口 " + e.Port, true};
    case TJobOutcome::Failed: return {head + " 未写出", true};
    default: return {head, IsAlarm(e.Outcome)};
  }
}

}  // namespace

TStatusText StatusText(const TJobEvent& event) {
  return event.Interface == "serial" ? SerialText(event) : SpoolerText(event);
}

void TStatusLine::OnJobEvent(const TJobEvent& event) { Take(event.Action, event.Button, StatusText(event), IsFinal(event)); }

void TStatusLine::ShowNews(std::uint64_t action, const std::string& button, const TStatusText& news, bool final) {
  Take(action, button, news, final);
}

void TStatusLine::Take(std::uint64_t action, const std::string& button, const TStatusText& status, bool final) {
  // A stopped queue shows in red but is no end: the job may print yet.
  const bool failed = status.Alarm && final;
  if (action > action_) {
    action_ = action;
    // A timer's tick is no click of the operator's: what failed stays in sight.
    if (!button.starts_with("tmr")) alarm_.reset();
    news_ = status;
  } else if (action == action_) {
    news_ = status;
  } else if (!failed) {
    return;
  }
  if (failed) alarm_ = status;
  Show();
}

void TStatusLine::ShowLogHealth(const TLogHealth& health) {
  if (health.Ok) {
    logTrouble_.reset();
  } else {
    logTrouble_ = "站点日志无法写入：" + health.Reason +
                  (health.Waiting > 0 ? "（" + N(health.Waiting) + " 条记录待写入）" : std::string());
  }
  Show();
}

void TStatusLine::ShowRecordsHealth(bool ok, const std::string& reason, std::size_t waiting) {
  if (ok) {
    recordsTrouble_.reset();
  } else {
    recordsTrouble_ =
        "单元记录无法写入：" + reason + (waiting > 0 ? "（" + N(waiting) + " 条记录待写入）" : std::string());
  }
  Show();
}

void TStatusLine::Show() {
  const std::optional<TStatusText>& main = alarm_ ? alarm_ : news_;
  std::string text = logTrouble_.value_or("");
  if (recordsTrouble_) text += (text.empty() ? "" : "；") + *recordsTrouble_;
  if (main) text += (text.empty() ? "" : "；") + main->Text;
  view_.ShowStatus(text, logTrouble_.has_value() || recordsTrouble_.has_value() || (main && main->Alarm));
}

}  // namespace talven
