#include "tests/win32app/TalvenOnWine.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "tests/support/ChildProcess.h"
#include "tests/wine/ProbeLines.h"
#include "tests/wine/WinspoolTrace.h"

namespace talven::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path Driver() { return TWineSuite::WindowsBuild() / "tests" / "win32app" / "window_driver.exe"; }

}  // namespace

fs::path TTalvenOnWine::Program() { return TWineSuite::WindowsBuild() / "bin" / "talven.exe"; }

std::optional<std::string> TTalvenOnWine::MissingReason() {
  if (auto why = TWineSuite::MissingReason()) return why;
  std::error_code ec;
  for (const fs::path& program : {Program(), Driver()}) {
    if (!fs::exists(program, ec)) return program.string() + " is missing: build the Windows build's talven and window_driver";
  }
  return std::nullopt;
}

TTalvenOnWine::TTalvenOnWine(const TWineSuite& suite, const fs::path& folder, const std::vector<std::string>& environment)
    : TTalvenOnWine(
          suite,
          [&folder] {
            const fs::path copy = folder / "talven.exe";
            fs::copy_file(Program(), copy, fs::copy_options::overwrite_existing);
            return copy.string();
          }(),
          environment) {}

TTalvenOnWine::TTalvenOnWine(const TWineSuite& suite, const std::string& program,
                             const std::vector<std::string>& environment) {
  std::ifstream(suite.WineDirectory() / "display") >> display_;
  // The names the program's documents carry, as Windows' winspool gets them.
  std::vector<std::string> variables{"WINEDEBUG=-all,trace+winspool"};
  variables.insert(variables.end(), environment.begin(), environment.end());
  program_ = std::make_unique<TWineProbe>(suite, program, variables);
  driver_ = std::make_unique<TWineProbe>(suite, Driver());
  const TWineProbe::Fields window = Ask({"window"}, "window", 90s);
  if (window.size() != 7) throw std::runtime_error("the driver did not find the window: " + JoinTabs(window));
  geometry_ = {std::stoi(window[1]), std::stoi(window[2]), std::stoi(window[3]),
               std::stoi(window[4]), std::stoi(window[5]), std::stoi(window[6])};
}

TTalvenOnWine::~TTalvenOnWine() {
  if (driver_) driver_->Finish(10s);
  driver_.reset();
  program_.reset();  // kills the program if it still runs
}

TWineProbe::Fields TTalvenOnWine::Ask(const TWineProbe::Fields& command, const std::string& answer,
                                      std::chrono::milliseconds timeout) {
  TWineProbe::Fields line = driver_->Ask(command, answer, timeout);
  CollectEvents();
  return line;
}

void TTalvenOnWine::Collect(const TWineProbe::Fields& event) {
  if (event[0] == "box" && event.size() == 5) {
    boxes_.push_back({event[1], event[2], event[3] == "1", event[4]});
  } else if (event[0] == "dialog" && event.size() >= 2) {
    dialogs_.push_back(event[1]);
  } else if (event[0] == "error") {
    throw std::runtime_error("window driver: " + JoinTabs(event));
  }
}

void TTalvenOnWine::CollectEvents() {
  for (const TWineProbe::Fields& event : driver_->TakeEvents()) Collect(event);
}

void TTalvenOnWine::Click(const std::string& control) { Ask({"click", control}, "clicked", 300s); }

void TTalvenOnWine::MouseClicks(const std::string& control, int count) {
  if (display_.empty()) throw std::runtime_error("the Wine run has no display for the mouse");
  const TWineProbe::Fields rect = Ask({"rect", control}, "rect");
  if (rect.size() != 5) throw std::runtime_error("no place for " + control + ": " + JoinTabs(rect));
  const int x = std::stoi(rect[1]) + std::stoi(rect[3]) / 2;
  const int y = std::stoi(rect[2]) + std::stoi(rect[4]) / 2;
  const int status = RunProgram({"/usr/bin/env", "DISPLAY=" + display_, "/usr/bin/xdotool", "mousemove", std::to_string(x),
                                 std::to_string(y), "click", "--repeat", std::to_string(count), "--delay", "120", "1"});
  if (status != 0) throw std::runtime_error("xdotool failed to click " + control);
}

bool TTalvenOnWine::Select(const std::string& list, const std::string& text) {
  return Ask({"select", list, text}, "selected").at(1) == "1";
}

void TTalvenOnWine::Check(const std::string& box, bool checked) { Ask({"check", box, checked ? "1" : "0"}, "checked"); }

std::string TTalvenOnWine::Text(const std::string& control) {
  const TWineProbe::Fields line = Ask({"text", control}, "text");
  return line.size() > 1 ? line[1] : "";
}

std::vector<std::string> TTalvenOnWine::Items(const std::string& list) {
  const TWineProbe::Fields line = Ask({"items", list}, "items");
  return {line.begin() + 1, line.end()};
}

std::string TTalvenOnWine::Status() {
  const TWineProbe::Fields line = Ask({"status"}, "status");
  return line.size() > 1 ? line[1] : "";
}

bool TTalvenOnWine::StatusIsRed() { return Ask({"statuscolour"}, "statuscolour").at(1) == "red"; }

std::string TTalvenOnWine::Unit() {
  const TWineProbe::Fields line = Ask({"unit"}, "unit");
  return line.size() > 1 ? line[1] : "";
}

void TTalvenOnWine::SetUnitText(const std::string& text) { Ask({"setunit", text}, "unitset"); }

bool TTalvenOnWine::Enabled(const std::string& control) { return Ask({"enabled", control}, "enabled").at(1) == "1"; }

void TTalvenOnWine::AnswerBoxes(const std::vector<std::string>& answers) {
  TWineProbe::Fields command{"answer"};
  command.insert(command.end(), answers.begin(), answers.end());
  Ask(command, "answers");
}

void TTalvenOnWine::ChooseFile(const std::string& windowsPath) { Ask({"file", windowsPath}, "files"); }

void TTalvenOnWine::Close() { Ask({"close"}, "closing"); }

bool TTalvenOnWine::EndSession() { return Ask({"endsession"}, "ending").at(1) == "1"; }

bool TTalvenOnWine::WindowExists() { return Ask({"exists"}, "exists").at(1) == "1"; }

std::vector<TShownBox> TTalvenOnWine::Boxes(std::size_t count, std::chrono::milliseconds timeout) {
  CollectEvents();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (boxes_.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (auto line = driver_->Next(100ms)) Collect(*line);
  }
  return boxes_;
}

std::vector<std::string> TTalvenOnWine::DialogTypes() {
  CollectEvents();
  return dialogs_;
}

std::optional<int> TTalvenOnWine::WaitForExit(std::chrono::milliseconds timeout) { return program_->Finish(timeout); }

std::string TTalvenOnWine::ErrorOutput() const { return program_->ErrorOutput(); }

std::vector<std::string> TTalvenOnWine::DocumentNames() const { return test::DocumentNames(ErrorOutput()); }

}  // namespace talven::test
