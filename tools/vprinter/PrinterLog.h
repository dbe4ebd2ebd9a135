// TPrinterLog: what the virtual printer reports. Every decoded command becomes one line
// on the human log, "[parallel #3] drawer kick: pin 2, on 256 ms, off 256 ms", and the
// same as one JSON object per line in the JSON log, with the interface and job number
// added. A question's line also says what the printer answered,
// "[network #3] real-time status 1 (printer) → 0x12: online, drawer pin 3 low". A job's
// end is reported with its size; with a jobs folder its bytes are saved, and with a job
// renderer the images of what it prints beside them.
//
// With a job renderer, a job's end is handed to a thread of the log's own, which saves,
// draws and reports the jobs one after another, in the order they ended: drawing a long
// job never holds the printer's answers. A job's "end of job" line comes after its images'
// lines, once its files are there; lines of later jobs may come before it.
//
// Thread contract: every member may be called from any thread; lines of one call are
// written together. Job numbers count every interface's jobs from 1. Finish (or the
// destructor) waits for the ended jobs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/vprinter/decoder/PrinterDecoder.h"

namespace talven::vprinter {

class TPrinterLog {
 public:
  // `human` stays owned by the caller. Opens the JSON log for appending and creates the
  // jobs folder; throws std::system_error when either fails.
  TPrinterLog(std::FILE* human, const std::filesystem::path& jsonLog,
              const std::filesystem::path& jobsFolder);
  ~TPrinterLog();
  TPrinterLog(const TPrinterLog&) = delete;
  TPrinterLog& operator=(const TPrinterLog&) = delete;

  // Renders a job's bytes beside its saved file (the path given; the receipt images)
  // and returns the lines that name what it made. Set once, before any job ends; runs on
  // the log's own thread.
  using TJobRenderer = std::function<std::vector<TDecodedLine>(const std::vector<std::uint8_t>& bytes,
                                                               const std::filesystem::path& jobFile)>;
  void SetJobRenderer(TJobRenderer renderer);

  // Jobs waiting to be drawn may hold this much of their bytes; a job ending beyond it is
  // saved and reported without images.
  static constexpr std::size_t kMaxWaitingBytes = 256u << 20;

  std::size_t BeginJob();
  void Lines(const std::string& interface, std::size_t job, const std::vector<TDecodedLine>& lines);
  // A question and what the printer did about it: the line's text says it in words; the
  // JSON line also carries the bytes that went back as "answer" (hex), when any did.
  void Answered(const std::string& interface, std::size_t job, const TDecodedLine& line,
                const std::vector<std::uint8_t>& answer);
  void EndJob(const std::string& interface, std::size_t job, std::vector<std::uint8_t> bytes);
  // Waits until every job ended so far has been saved, drawn and reported.
  void Finish();
  // A line of the program's own (start-up, errors): human log only.
  void Note(const std::string& text);

  // "{"interface":"usb",…": the decoder's JSON with the interface in front.
  static std::string JsonLine(const std::string& interface, std::size_t job, const TDecodedLine& line);

 private:
  struct TEndedJob {
    std::string Interface;
    std::size_t Job = 0;
    std::vector<std::uint8_t> Bytes;
    bool Draw = true;
  };

  void WriteHuman(const std::string& line);
  void WriteJson(const std::string& line);
  // Saves the job, draws it when asked to, and writes its lines.
  void CompleteJob(const TEndedJob& ended);
  void DrawJobs();

  std::mutex mutex_;  // the files, the job count and the lines' order
  std::FILE* human_;
  std::FILE* json_ = nullptr;
  std::filesystem::path jobsFolder_;
  std::size_t jobs_ = 0;
  TJobRenderer renderer_;

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<TEndedJob> waiting_;  // guarded by queueMutex_
  std::size_t waitingBytes_ = 0;   // guarded by queueMutex_
  bool drawing_ = false;           // guarded by queueMutex_: a job is being completed
  bool stopping_ = false;          // guarded by queueMutex_
  std::thread drawer_;
};

}  // namespace talven::vprinter
