// TPrinterChannel: one way into the printer, a TCP connection or the serial line, and
// its answers going back the same way.
//
// Bytes from the host are decoded as they are read, the way a printer takes them into
// its receive buffer. A real-time question (DLE EOT n) is answered at once, whatever the
// printer's state. Every other command waits in the buffer and runs in order while the
// printer takes print data (ready, or paper near end); GS r and GS I are answered when
// their turn comes, after everything sent before them, so a host can learn from them that
// its data has been printed. While the printer does not take data the commands stay
// held, and once the buffer is full Room() is 0: the transport stops reading and the
// host's bytes wait in the operating system, which blocks the sender. During a restart
// nothing is read or answered at all.
//
// Thread contract: one thread (the virtual printer's event loop) owns the channel, its
// unit and its callbacks; the log may be shared with other threads.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vprinter/PrinterLog.h"
#include "tools/vprinter/decoder/PrinterDecoder.h"
#include "tools/vprinter/printer/PrinterUnit.h"
#include "tools/vprinter/printer/StatusAnswers.h"

namespace talven::vprinter {

class TPrinterChannel {
 public:
  // Sends bytes back to the host; must not block.
  using TSend = std::function<void(const std::vector<std::uint8_t>&)>;
  // A job has ended: its interface, number and every byte it brought.
  using TJobEnded = std::function<void(const std::string& interface, std::size_t job, std::vector<std::uint8_t> bytes)>;

  // A receipt printer's usual receive buffer.
  static constexpr std::size_t kReceiveBuffer = 4096;
  // How long one interface's bytes are read and decoded before the others get their turn,
  // in reads of a kilobyte (a kilobyte of commands, each a line of the log, takes a few
  // milliseconds): a question on another connection or the serial line waits no longer.
  static constexpr std::chrono::milliseconds kReadSlice{5};
  static constexpr std::size_t kReadChunk = 1024;

  TPrinterChannel(std::string interface, TPrinterUnit& unit, TPrinterLog& log, TSend send,
                  TJobEnded jobEnded);
  TPrinterChannel(const TPrinterChannel&) = delete;
  TPrinterChannel& operator=(const TPrinterChannel&) = delete;

  const std::string& Interface() const { return interface_; }
  bool JobOpen() const { return jobOpen_; }
  // The open job's number, or the last one's.
  std::size_t Job() const { return LogJob(); }
  // Bytes of the open job read so far.
  std::size_t Received() const { return received_; }
  // Numbers a new job (Receive begins one itself when none is open).
  void BeginJob();

  // How many bytes may be read now: 0 while restarting, after the end of input, or while
  // the receive buffer is full.
  std::size_t Room() const;
  void Receive(const std::uint8_t* data, std::size_t n, TClock::time_point now);
  // The host has sent all it will: what the decoder still holds is decoded (a command cut
  // off is reported as such) and runs or waits like the rest.
  void EndOfInput(TClock::time_point now);
  bool InputEnded() const { return inputEnded_; }
  // Nothing waits in the receive buffer.
  bool Idle() const { return queue_.empty(); }
  // Runs what waits, as far as the printer takes data.
  void Run(TClock::time_point now);
  // Reports the job's end; the channel is ready for the next job.
  void EndJob();
  // The printer is switched off: a printer that takes data decodes the rest as usual,
  // otherwise what the buffer holds is reported as lost. The job ends.
  void PowerOff(TClock::time_point now);
  // The connection is gone with the printer's restart: what the buffer holds is lost, the
  // job ends with what it brought.
  void Drop();

  // The state changed: sends the automatic status when it is on and a watched bit changed.
  void StateChanged();
  // The restart is over: real-time questions read just before it are answered now.
  void Restarted(TClock::time_point now);

 private:
  static bool IsRealTimeQuestion(const TDecodedLine& line);
  void ResetDecoder();
  void Take(std::vector<TDecodedLine> lines, TClock::time_point now);
  void Execute(const TDecodedLine& line, TClock::time_point now);
  void UpdateProcessed();
  std::size_t Held() const;
  void ReportLost(const std::string& why);
  // Sends `answer` as the printer's fault allows and logs `line` with what went out;
  // `description` says in words what a healthy answer means.
  void Reply(TDecodedLine line, std::vector<std::uint8_t> answer, bool identityBlock,
             const std::string& description);
  void AnswerRealTime(const TDecodedLine& line);
  void AnswerTransmittedStatus(const TDecodedLine& line);
  void AnswerPrinterId(const TDecodedLine& line);
  void SetAutomaticStatus(const TDecodedLine& line);
  bool AutomaticStatusOn() const;
  std::size_t LogJob() const { return jobOpen_ ? job_ : lastJob_; }

  std::string interface_;
  TPrinterUnit& unit_;
  TPrinterLog& log_;
  TSend send_;
  TJobEnded jobEnded_;
  TPrinterDecoder decoder_;

  bool jobOpen_ = false;
  std::size_t job_ = 0;
  std::size_t lastJob_ = 0;
  std::vector<std::uint8_t> bytes_;
  bool inputEnded_ = false;
  std::size_t received_ = 0;   // bytes of this job read so far
  std::size_t processed_ = 0;  // job offset up to which everything has run
  // Real-time questions answered since the buffer was last empty: they take no room.
  std::size_t realTimeBytes_ = 0;
  std::deque<TDecodedLine> queue_;  // commands waiting in the receive buffer
  bool holdReported_ = false;
  // Versions of the valid firmware files decoded, by their frame's offset.
  std::deque<std::pair<std::size_t, std::string>> firmwareVersions_;

  std::uint8_t automaticEnable_ = 0;  // GS a n's enable bits
  std::uint64_t automaticSince_ = 0;  // the unit's restart count when they were set
  TAutomaticStatus lastAutomatic_{};
};

}  // namespace talven::vprinter
