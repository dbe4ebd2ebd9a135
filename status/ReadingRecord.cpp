#include "status/ReadingRecord.h"

#include "common/JsonText.h"
#include "status/PrinterQuestions.h"

namespace talven {

namespace {

std::string Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string NotReadyText(const TPrinterState& state) {
  std::string text;
  for (const TNotReady reason : NotReadyReasons(state)) {
    if (!text.empty()) text += ',';
    text += ReasonName(reason);
  }
  return text;
}

const char* InterfaceName(const TReadingTarget& target) {
  if (target.Serial()) return "serial";
  if (target.Queue.empty()) return "network";
  switch (target.DeviceKind) {
    case TQueueDeviceKind::Network: return "network";
    case TQueueDeviceKind::Usb: return "usb";
    case TQueueDeviceKind::Parallel: return "parallel";
    case TQueueDeviceKind::Serial: return "serial";
    case TQueueDeviceKind::Unknown:
    case TQueueDeviceKind::Other: return "unknown";
  }
  return "unknown";
}

std::vector<std::pair<std::string, std::string>> TargetFields(const TReadingTarget& target) {
  std::vector<std::pair<std::string, std::string>> fields;
  fields.emplace_back("interface", JsonString(InterfaceName(target)));
  if (target.Serial()) {
    fields.emplace_back("port", JsonString(target.Port));
    fields.emplace_back("baud", std::to_string(target.BaudRate));
  } else {
    // A queue whose printer cannot be asked has no address.
    if (!target.Host.empty()) {
      fields.emplace_back("host", JsonString(target.Host));
      fields.emplace_back("tcp_port", std::to_string(target.TcpPort));
    }
    if (!target.Queue.empty()) fields.emplace_back("queue", JsonString(target.Queue));
    if (!target.Device.empty()) fields.emplace_back("device", JsonString(target.Device));
  }
  return fields;
}

std::vector<std::pair<std::string, std::string>> ReadingFields(const TStatusReading& reading) {
  std::vector<std::pair<std::string, std::string>> fields = TargetFields(reading.Target);
  const auto text = [&fields](const char* name, const std::string& value) { fields.emplace_back(name, JsonString(value)); };
  const auto number = [&fields](const char* name, std::uint64_t value) { fields.emplace_back(name, std::to_string(value)); };
  const auto flag = [&fields](const char* name, bool value) { fields.emplace_back(name, Bool(value)); };

  text("outcome", ReadingOutcomeName(reading.Outcome));
  if (reading.Cause != TReadingCause::None) text("cause", ReadingCauseName(reading.Cause));
  if (reading.StateKnown) {
    // Known once the four real-time answers came, whatever became of the ID questions.
    flag("ready", IsReady(reading.State));
    if (!IsReady(reading.State)) text("not_ready", NotReadyText(reading.State));
    const TPrinterState& s = reading.State;
    flag("online", s.Online);
    text("paper", PaperName(s.Paper));
    flag("cover_open", s.CoverOpen);
    flag("cutter_error", s.CutterError);
    flag("unrecoverable_error", s.UnrecoverableError);
    flag("recoverable_error", s.RecoverableError);
    flag("paper_fed_by_button", s.PaperFedByButton);
    text("drawer_pin3", s.DrawerPin3High ? "high" : "low");
  }
  const TPrinterIdentity& id = reading.Identity;
  if (!id.Model.empty()) text("model", id.Model);
  if (!id.Maker.empty()) text("maker", id.Maker);
  if (!id.Firmware.empty()) text("firmware", id.Firmware);
  if (!id.SerialNumber.empty()) text("serial_number", id.SerialNumber);
  if (!id.Fonts.empty()) text("fonts", id.Fonts);
  if (id.ModelId) number("model_id", *id.ModelId);
  if (id.TypeId) number("type_id", *id.TypeId);
  if (id.RomVersion) number("rom_version", *id.RomVersion);
  text("asked", HexBytes(reading.Asked));
  text("answer", HexBytes(reading.Answer));
  number("answer_bytes", reading.AnswerBytes);
  if (!reading.Detail.empty()) text("detail", reading.Detail);
  return fields;
}

}  // namespace talven
