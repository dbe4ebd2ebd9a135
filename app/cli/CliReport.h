// What talven-cli says about a run: one line per delivery on stdout, or with --json one
// object per action; the exit status the deliveries add up to; the one-line error of a
// delivery that failed. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/CliStatus.h"
#include "procedures/JobEvents.h"
#include "status/StatusReading.h"

namespace talven::cli {

// A JSON object built field by field, in the order added.
class TJsonObject {
 public:
  TJsonObject& Add(std::string_view name, std::string_view text);
  // Without it a literal would take the bool overload.
  TJsonObject& Add(std::string_view name, const char* text) { return Add(name, std::string_view(text)); }
  TJsonObject& Add(std::string_view name, std::uint64_t number);
  TJsonObject& Add(std::string_view name, bool value);
  // `json` is already valid JSON: an array or an object.
  TJsonObject& AddRaw(std::string_view name, std::string_view json);
  // Appends the other object's fields after these.
  TJsonObject& Merge(const TJsonObject& other);
  std::string Text() const { return "{" + fields_ + "}"; }

 private:
  void Name(std::string_view name);
  std::string fields_;
};

// "[a,b]" of JSON texts.
std::string JsonArray(const std::vector<std::string>& items);

// How a delivery's latest event counts for the exit status. `wait`: the run waited for
// the spooler's last word.
TExitStatus StatusOf(const TJobEvent& delivery, bool wait);
// The line on stdout for a delivery: "Feed_Test to q1-firmware: 2 of 2 bytes, spooler job 7, sent".
std::string DeliveryText(const TJobEvent& delivery);
// The one-line error for a delivery whose status is not Ok; nullopt otherwise.
std::optional<std::string> DeliveryProblem(const TJobEvent& delivery, bool wait);
// The station log's fields for a delivery, as one JSON object.
std::string DeliveryJson(const TJobEvent& delivery);

// A reading as text: who the printer is and where it was asked, then its state
// ("ready: online, paper ok, ..." or "not ready (paper out): ..."); or what came of it
// when it did not answer. Ends with a line break.
std::string ReadingText(const TStatusReading& reading);
// The one-line error on stderr for a reading that did not come to a ready printer: which
// of "no printer listening at", "no such host", "no answer from", "not a serial port"...
std::string ReadingProblem(const TStatusReading& reading);
// "ttyUSB0 at 19200 baud", "192.0.2.10:9100 (queue 4-network)".
std::string ReadingWhere(const TReadingTarget& target);
// The exit status a reading comes to: 0 ready, 7 not ready, 8 no answer (or none that
// can come), 4 not a serial port, 5 a port that would not open or a spooler that failed,
// 130 stopped.
TExitStatus StatusOf(const TStatusReading& reading);

}  // namespace talven::cli
