// The Linux program: the window on Qt, raw jobs through CUPS.
//
// SIGTERM, SIGINT and SIGHUP (a logout, a service stop, Ctrl-C in the terminal) take the
// path of a close: the window goes, the jobs the operator started still go out, and every
// one of them gets its final line in the station log. A second stop (signal, or a signal
// after the window was closed) gives up the job being handed over; a third ends the
// program on the spot.
#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "app/Main.h"
#include "app/StationPorts.h"
#include "app/qt/QtFormView.h"
#include "app/qt/QtNotifyChannel.h"
#include "line/LineCalls.h"
#include "transport/spooler/CupsSpooler.h"

namespace {

int signalPipe[2] = {-1, -1};
std::atomic<int> signalsSeen{0};

void OnStopSignal(int) {
  // Only what is safe in a signal handler: the loop learns of it through the pipe.
  const int seen = signalsSeen.fetch_add(1) + 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
  if (seen >= 3) ::_exit(130);
}

void CatchStopSignals() {
  static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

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
  // A close by the operator counts as the first stop.
  bool closedByOperator = false;
  view.Connect({[&form](talven::TControlId id) { form.Click(id); },
                [&form](talven::TTimerId id) { form.Tick(id); },
                [&] {
                  closedByOperator = signalsSeen.load() == 0;
                  form.FormClose();
                }});
  form.FormCreate();

  // Installed before the window shows: a stop while it is open must not kill the
  // program with its waiting jobs.
  CatchStopSignals();
  std::unique_ptr<QSocketNotifier> stops;
  if (signalPipe[0] >= 0) {
    stops = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(stops.get(), &QSocketNotifier::activated, [&view] {
      char bytes[16];
      while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
      }
      // A box open in a handler returns as cancelled: the handler ends and sends nothing.
      if (view.Window()->isVisible()) view.Window()->close();
      QCoreApplication::quit();
    });
  }
  view.Show();
  const int status = application.exec();
  const auto stopAtOnce = [&] { return signalsSeen.load() + (closedByOperator ? 1 : 0) >= 2; };

  // The window is gone; jobs the operator started still reach their printers, and the
  // event loop keeps turning, without the window, so that their outcomes reach the
  // station log.
  const std::string program = talven::ApplicationTitle();
  const std::size_t waiting = form.Jobs().Waiting();
  if (waiting > 0) std::fprintf(stderr, "%s: finishing %zu print job(s)\n", program.c_str(), waiting);
  const talven::TEndReport end = form.FinishJobs([] { QCoreApplication::processEvents(); }, stopAtOnce);
  std::fputs(talven::EndReportText(program, end).c_str(), stderr);
  const int result = end.Undelivered.empty() ? status : 1;
  // A job given up may still be inside a spooler call: leave without waiting for it.
  if (end.Cut) std::_Exit(result);
  talven::EndIfLineCallsUnderWay(result);
  return result;
}
