// What the station tells its unit records: a reading of a printer, a stage of a delivery,
// the end of a continuous cutter test, the versions around a verified download, the
// operator closing the unit. Plain values (any thread), and the sink that takes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "procedures/JobEvents.h"
#include "status/StatusReading.h"

namespace talven {

// One run of a program, as the records name it.
struct TRecordRun {
  std::string Run;       // as the station log names it
  std::string Program;   // "" the window, "talven-cli"
  std::string Operator;  // the user it runs as
  // A run that owns the units it opens closes them when it ends (the window); a single
  // talven-cli command leaves the unit it opened to the station.
  bool OwnsUnits = false;
};

// Where a reading or a delivery went, as one key: "serial:PORT", "queue:NAME",
// "host:HOST:PORT". A step is confirmed by a reading on its own path.
std::string PathOfReading(const TReadingTarget& target);
std::string PathOfDelivery(const TJobEvent& event);

struct TReadingEntry {
  std::chrono::system_clock::time_point Time;
  std::uint64_t Action = 0;
  std::string Button;
  // A reading through the station's identity path opens the unit it names (closing the
  // one before); any other is kept as a reading of that printer and changes nothing.
  bool IdentityPath = false;
  TStatusReading Reading;
  std::string Fields;  // the reading's members as one JSON object
  // The delivery this reading was made to verify (its run and job); none when 0.
  std::string VerifiesRun;
  std::uint64_t VerifiesJob = 0;
};

struct TStepEntry {
  TJobEvent Event;  // the delivery's latest stage (its File names what it carried)
};

// The versions read around a download, for its step.
struct TFirmwareCheckEntry {
  std::string Run;
  std::uint64_t Job = 0;
  std::string Before, After, Outcome;
};

enum class TCloseReason : std::uint8_t {
  NextUnit,  // a reading on the identity path named another unit
  Operator,  // 下一台, talven-cli unit close
  RunEnded,  // the run that owned it ended
  Abandoned,  // the run that owned it ended without closing it (killed): unfinished
  Interrupted,  // a bring-up was stopped before its plan was through: unfinished
};
// "next-unit", "operator", "run-ended", "abandoned", "interrupted".
const char* CloseReasonName(TCloseReason reason);

// The unit open on the station, as a program last saw it.
struct TOpenUnit {
  std::int64_t Id = 0;                      // 0: none open
  std::optional<std::string> SerialNumber;  // nullopt: the record of unidentified actions
  bool operator==(const TOpenUnit&) const = default;
};

// Printer texts as shown: well-formed UTF-8 as it is, every other byte as \xNN.
std::string ShownText(std::string_view bytes);

// What the unit records take from the deliveries and readings (TUnitRecords, in the
// records layer, which knows the database; nothing here does).
//
// Thread contract: the owner's thread, but Current, from any thread.
class TUnitRecordsSink {
 public:
  virtual ~TUnitRecordsSink() = default;
  virtual void AddReading(TReadingEntry entry) = 0;
  virtual void AddStep(TStepEntry entry) = 0;
  virtual void EndContinuous() = 0;
  virtual void AddFirmwareCheck(TFirmwareCheckEntry entry) = 0;
  virtual TOpenUnit Current() const = 0;
};

}  // namespace talven
