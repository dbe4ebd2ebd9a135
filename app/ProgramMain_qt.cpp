#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/Main.h"
#include "app/StationPorts.h"
#include "app/qt/QtFormView.h"
#include "app/qt/QtNotifyChannel.h"
#include "transport/spooler/CupsSpooler.h"

namespace {

volatile std::sig_atomic_t stopAtOnce = 0;

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  talven::PrepareQtApplication();

  talven::TCupsSpooler spooler;
  talven::TQtNotifyChannel channel;
  talven::TQtFormView view;
  talven::TFormEnvironment environment;
  environment.ProgramDirectory = talven::ExecutableDirectory();
  environment.ListSerialPorts = talven::StationSerialPorts();
  talven::TForm1 form(view, spooler, channel, std::move(environment));
  view.Connect({[&form](talven::TControlId id) { form.Click(id); },
                [&form](talven::TTimerId id) { form.Tick(id); }, [&form] { form.FormClose(); }});
  form.FormCreate();
  view.Show();
  const int status = application.exec();

  // The window is gone; jobs the operator started still reach their printers. Each
  // spooler call is bounded, so this ends; a signal ends it at once.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, [](int) { stopAtOnce = 1; });
  const std::string program = talven::ApplicationTitle();
  const std::size_t waiting = form.Jobs().Waiting();
  if (waiting > 0) std::fprintf(stderr, "%s: finishing %zu print job(s)\n", program.c_str(), waiting);
  // The event loop keeps turning, without the window, so that the jobs' outcomes still
  // reach the station log.
  const auto undelivered = form.Jobs().Finish([] {
    QCoreApplication::processEvents();
    return stopAtOnce != 0;
  });
  QCoreApplication::processEvents();
  for (const talven::TJobNote& job : undelivered) {
    std::fprintf(stderr, "%s: job not delivered: \"%s\" to %s\n", program.c_str(), job.Name.c_str(),
                 job.Queue.empty() ? "no queue (none selected)" : ("queue \"" + job.Queue + "\"").c_str());
  }
  // A job may still be inside a spooler call: leave without waiting for it.
  const int result = undelivered.empty() ? status : 1;
  if (stopAtOnce != 0) {
    // Ending at once still leaves the jobs given up in the station log, briefly waited for.
    form.StationLog().WaitUntilWritten(std::chrono::seconds(1));
    std::_Exit(result);
  }
  return result;
}
