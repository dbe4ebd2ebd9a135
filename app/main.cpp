#include <QApplication>

#include "app/Main.h"
#include "app/qt/QtFormView.h"
#include "app/qt/QtNotifyChannel.h"
#include "transport/spooler/CupsSpooler.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  talven::PrepareQtApplication();

  talven::TCupsSpooler spooler;
  talven::TQtNotifyChannel channel;
  talven::TQtFormView view;
  talven::TForm1 form(view, spooler, channel, {talven::ExecutableDirectory(), {}});
  view.Connect({[&form](talven::TControlId id) { form.Click(id); },
                [&form](talven::TTimerId id) { form.Tick(id); }, [&form] { form.FormClose(); }});
  form.FormCreate();
  view.Show();
  return application.exec();
}
