#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "app/Main.h"
#include "app/qt/QtFormView.h"
#include "app/qt/QtNotifyChannel.h"
#include "transport/spooler/CupsSpooler.h"

namespace {

// TALVEN_SERIAL_PORTS (paths separated by ':') replaces the station's port list, so a
// demo or a test bench offers its virtual ports and never the machine's real ones.
std::function<void(std::vector<talven::TSerialPortName>&)> PortListFromEnvironment() {
  const char* ports = std::getenv("TALVEN_SERIAL_PORTS");
  if (ports == nullptr) return {};
  return [list = std::string(ports)](std::vector<talven::TSerialPortName>& out) {
    out.clear();
    std::istringstream paths(list);
    for (std::string path; std::getline(paths, path, ':');) {
      if (!path.empty()) out.push_back({std::filesystem::path(path).filename().string(), path});
    }
  };
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  talven::PrepareQtApplication();

  talven::TCupsSpooler spooler;
  talven::TQtNotifyChannel channel;
  talven::TQtFormView view;
  talven::TForm1 form(view, spooler, channel, {talven::ExecutableDirectory(), PortListFromEnvironment()});
  view.Connect({[&form](talven::TControlId id) { form.Click(id); },
                [&form](talven::TTimerId id) { form.Tick(id); }, [&form] { form.FormClose(); }});
  form.FormCreate();
  view.Show();
  return application.exec();
}
