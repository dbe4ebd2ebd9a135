// The one stream of what becomes of the operator's deliveries: every raw job and every
// serial transfer, from the moment it is handed over to its end. The status line and the
// station log both listen to it; neither knows the handlers.
//
// Thread contract: events are delivered on the owner's thread (the window's), in the
// order they happened for any one delivery.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace talven {

enum class TJobStage : std::uint8_t {
  HandedOver,  // taken by the job worker or the serial component
  Sent,        // the spooler holds the whole job; its outcome is being followed
  Progress,    // a serial transfer under way
  Held,        // with the spooler, in a queue that stopped (paper out, printer off); followed on
  Ended,       // the outcome is known, or following gave up: the delivery's one final event
};

enum class TJobOutcome : std::uint8_t {
  None,  // not ended yet
  // Spooler deliveries.
  Completed,     // the spooler says the printer took the whole job
  Aborted,       // the spooler aborted it (the printer could not be reached)
  Cancelled,
  Stopped,       // the queue stopped with the job on it
  StillWaiting,  // still pending when following stopped
  Sent,          // handed over whole; the spooler tells nothing more
  NotOpened,     // the queue could not be opened, or none is selected
  Failed,        // opened, but the job could not be handed over whole
  NotSent,       // the program was stopped before the job's turn came
  // Serial deliveries.
  AllWritten,
  StoppedByOperator,
  PortLost,   // the port failed or went away during the transfer
  PortError,  // the port could not be opened
};

// Outcomes the operator must not miss: they show in red.
bool IsAlarm(TJobOutcome outcome);
// The station log's word for an outcome: "completed", "port-lost"...
const char* OutcomeName(TJobOutcome outcome);

struct TJobEvent {
  std::chrono::system_clock::time_point Time;
  std::uint64_t Action = 0;  // the click that made the delivery, numbered from 1 per run
  std::uint64_t Job = 0;     // the delivery, numbered from 1 per run
  TJobStage Stage = TJobStage::HandedOver;
  std::string Button;     // the control that started it, e.g. "btnLPTTest"
  std::string Program;    // "" for the window; "talven-cli" for the same action from a script
  std::string Interface;  // "firmware", "parallel", "usb", "network" or "serial"
  std::string Queue;      // spooler deliveries; "" when none is selected
  std::string Port;       // serial deliveries: the port's name as listed
  std::uint32_t BaudRate = 0;
  std::string JobName;
  std::uint64_t Bytes = 0;  // handed over (spooler) or written so far (serial)
  std::uint64_t Total = 0;  // what the delivery carries
  std::string File;         // the test file or firmware file sent (its name); "" for a command
  std::string Command;      // a command's bytes in hex ("1F 73 02 …"); "" for a file
  std::string Sha256;       // of the test file or firmware file sent; "" for a command
  int JobId = 0;            // the spooler's number; 0 when none
  TJobOutcome Outcome = TJobOutcome::None;
  double BytesPerSecond = 0;  // serial progress
  std::string Detail;         // why it failed, when known; for Held, why the queue stopped
  // The unit it belongs to, as the program knew it when the stage came: the records' id
  // (0 when not known yet) and the serial number the printer reported ("" none).
  std::int64_t Unit = 0;
  std::string SerialNumber;
};

// True for the one event that closes a delivery.
inline bool IsFinal(const TJobEvent& event) { return event.Stage == TJobStage::Ended; }

// A delivery as its events will name it; the stage, bytes and outcome come later.
TJobEvent NewDelivery(std::uint64_t action, std::uint64_t job, std::string button, std::string interface,
                      std::string queue, std::string jobName, std::uint64_t total, std::string sha256);

class TJobEventSink {
 public:
  virtual ~TJobEventSink() = default;
  virtual void OnJobEvent(const TJobEvent& event) = 0;
};

// Hands every event to each listener in the order they were added.
class TJobEvents final : public TJobEventSink {
 public:
  void Add(TJobEventSink& listener) { listeners_.push_back(&listener); }
  void OnJobEvent(const TJobEvent& event) override {
    for (TJobEventSink* listener : listeners_) listener->OnJobEvent(event);
  }

 private:
  std::vector<TJobEventSink*> listeners_;
};

}  // namespace talven
