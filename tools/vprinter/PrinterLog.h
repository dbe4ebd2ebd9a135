// TPrinterLog: what the virtual printer reports. Every decoded command becomes one line
// on the human log, "[parallel #3] drawer kick: pin 2, on 256 ms, off 256 ms", and the
// same as one JSON object per line in the JSON log, with the interface and job number
// added. A question's line also says what the printer answered,
// "[network #3] real-time status 1 (printer) → 0x12: online, drawer pin 3 low". A job's
// end is reported with its size; with a jobs folder its bytes are saved, and with a job
// renderer the images of what it prints beside them.
//
// Thread contract: every member may be called from any thread; lines of one call are
// written together. Job numbers count every interface's jobs from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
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
  // and returns the lines that name what it made. Set before any job ends.
  using TJobRenderer = std::function<std::vector<TDecodedLine>(const std::vector<std::uint8_t>& bytes,
                                                               const std::filesystem::path& jobFile)>;
  void SetJobRenderer(TJobRenderer renderer) { renderer_ = std::move(renderer); }

  std::size_t BeginJob();
  void Lines(const std::string& interface, std::size_t job, const std::vector<TDecodedLine>& lines);
  // A question and what the printer did about it: the line's text says it in words; the
  // JSON line also carries the bytes that went back as "answer" (hex), when any did.
  void Answered(const std::string& interface, std::size_t job, const TDecodedLine& line,
                const std::vector<std::uint8_t>& answer);
  void EndJob(const std::string& interface, std::size_t job, const std::vector<std::uint8_t>& bytes);
  // A line of the program's own (start-up, errors): human log only.
  void Note(const std::string& text);

  // "{"interface":"usb",…": the decoder's JSON with the interface in front.
  static std::string JsonLine(const std::string& interface, std::size_t job, const TDecodedLine& line);

 private:
  void WriteHuman(const std::string& line);
  void WriteJson(const std::string& line);

  std::mutex mutex_;
  std::FILE* human_;
  std::FILE* json_ = nullptr;
  std::filesystem::path jobsFolder_;
  std::size_t jobs_ = 0;
  TJobRenderer renderer_;
};

}  // namespace talven::vprinter
