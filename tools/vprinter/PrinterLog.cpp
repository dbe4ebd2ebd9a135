#include "tools/vprinter/PrinterLog.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "common/JsonText.h"

namespace talven::vprinter {

namespace {

std::string JobFileName(std::size_t job, const std::string& interface) {
  char number[32];
  std::snprintf(number, sizeof number, "%04zu", job);
  // Not ".bin": a jobs folder beside the tool must not show up among its test files.
  return std::string(number) + "-" + interface + ".prn";
}

}  // namespace

TPrinterLog::TPrinterLog(std::FILE* human, const std::filesystem::path& jsonLog,
                         const std::filesystem::path& jobsFolder)
    : human_(human), jobsFolder_(jobsFolder) {
  if (!jobsFolder_.empty()) std::filesystem::create_directories(jobsFolder_);
  if (!jsonLog.empty()) {
    json_ = std::fopen(jsonLog.c_str(), "ae");
    if (json_ == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot open " + jsonLog.string());
    }
  }
}

TPrinterLog::~TPrinterLog() {
  Finish();
  if (drawer_.joinable()) {
    {
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    queueChanged_.notify_all();
    drawer_.join();
  }
  if (json_ != nullptr) std::fclose(json_);
}

void TPrinterLog::SetJobRenderer(TJobRenderer renderer) {
  renderer_ = std::move(renderer);
  if (!drawer_.joinable()) drawer_ = std::thread([this] { DrawJobs(); });
}

void TPrinterLog::DrawJobs() {
  for (;;) {
    TEndedJob ended;
    {
      std::unique_lock lock(queueMutex_);
      queueChanged_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      ended = std::move(waiting_.front());
      waiting_.pop_front();
      drawing_ = true;
    }
    CompleteJob(ended);
    {
      std::lock_guard lock(queueMutex_);
      waitingBytes_ -= ended.Bytes.size();
      drawing_ = false;
    }
    queueChanged_.notify_all();
  }
}

void TPrinterLog::Finish() {
  std::unique_lock lock(queueMutex_);
  queueChanged_.wait(lock, [&] { return waiting_.empty() && !drawing_; });
}

std::size_t TPrinterLog::BeginJob() {
  std::lock_guard lock(mutex_);
  return ++jobs_;
}

std::string TPrinterLog::JsonLine(const std::string& interface, std::size_t job,
                                  const TDecodedLine& line) {
  // Interface names are plain ASCII without quotes (see IsInterfaceName): no escaping.
  return "{\"interface\":\"" + interface + "\"," + ToJson(line, job).substr(1);
}

void TPrinterLog::Lines(const std::string& interface, std::size_t job,
                        const std::vector<TDecodedLine>& lines) {
  if (lines.empty()) return;
  const std::string prefix = "[" + interface + " #" + std::to_string(job) + "] ";
  std::lock_guard lock(mutex_);
  for (const TDecodedLine& line : lines) {
    WriteHuman(prefix + line.Text);
    WriteJson(JsonLine(interface, job, line));
  }
}

void TPrinterLog::Answered(const std::string& interface, std::size_t job, const TDecodedLine& line,
                           const std::vector<std::uint8_t>& answer) {
  std::string json = JsonLine(interface, job, line);
  if (!answer.empty()) {
    json.pop_back();
    json += ",\"answer\":\"" + HexBytes(answer.data(), answer.size()) + "\"}";
  }
  std::lock_guard lock(mutex_);
  WriteHuman("[" + interface + " #" + std::to_string(job) + "] " + line.Text);
  WriteJson(json);
}

void TPrinterLog::EndJob(const std::string& interface, std::size_t job, std::vector<std::uint8_t> bytes) {
  TEndedJob ended{interface, job, std::move(bytes)};
  if (!renderer_ || jobsFolder_.empty()) {
    ended.Draw = false;
    return CompleteJob(ended);
  }
  {
    std::lock_guard lock(queueMutex_);
    // Jobs wait for the drawing thread with their bytes: bounded, they are saved undrawn.
    ended.Draw = waitingBytes_ + ended.Bytes.size() <= kMaxWaitingBytes;
    waitingBytes_ += ended.Bytes.size();
    waiting_.push_back(std::move(ended));
  }
  queueChanged_.notify_all();
}

void TPrinterLog::CompleteJob(const TEndedJob& ended) {
  const std::string& interface = ended.Interface;
  const std::size_t job = ended.Job;
  const std::vector<std::uint8_t>& bytes = ended.Bytes;
  std::string saved;
  if (!jobsFolder_.empty()) {
    const std::filesystem::path path = jobsFolder_ / JobFileName(job, interface);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    saved = out ? path.string() : std::string();
    if (!out) Note("cannot save job " + std::to_string(job) + " to " + path.string());
    if (renderer_ && ended.Draw) Lines(interface, job, renderer_(bytes, path));
    if (renderer_ && !ended.Draw) {
      TDecodedLine line;
      line.Offset = bytes.size();
      line.Kind = "receipt";
      line.Text = "receipt not drawn: the jobs waiting to be drawn hold more than " +
                  std::to_string(kMaxWaitingBytes >> 20) + " MB";
      Lines(interface, job, {line});
    }
  }
  const std::string prefix = "[" + interface + " #" + std::to_string(job) + "] ";
  std::string json = "{\"interface\":\"" + interface + "\",\"job\":" + std::to_string(job) +
                     ",\"kind\":\"end\",\"bytes\":" + std::to_string(bytes.size());
  std::string human = prefix + "end of job, " + std::to_string(bytes.size()) + " bytes";
  if (!saved.empty()) {
    // The folder's path is the user's and may hold any bytes: the line stays valid JSON,
    // and a path that is not UTF-8 (shown with U+FFFD) also comes as its exact bytes.
    const std::string file = JsonString(saved);
    json += ",\"file\":" + file;
    if (file.find("\\uFFFD") != std::string::npos) {
      json += ",\"file_bytes\":\"" + HexBytes(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()) + "\"";
    }
    human += ", saved as " + saved;
  }
  json += "}";
  std::lock_guard lock(mutex_);
  WriteHuman(human);
  WriteJson(json);
}

void TPrinterLog::Note(const std::string& text) {
  std::lock_guard lock(mutex_);
  WriteHuman(text);
}

void TPrinterLog::WriteHuman(const std::string& line) {
  // Flushed per line: the log is watched live (tail -f) and must survive a kill.
  std::fprintf(human_, "%s\n", line.c_str());
  std::fflush(human_);
}

void TPrinterLog::WriteJson(const std::string& line) {
  if (json_ == nullptr) return;
  std::fprintf(json_, "%s\n", line.c_str());
  std::fflush(json_);
}

}  // namespace talven::vprinter
