// The serial component's notification channel on Qt: a queued invocation on a context
// object that lives on the GUI thread, so work runs there from the event loop, in order.
#pragma once

#include <QMetaObject>
#include <QObject>

#include "transport/serial/NotifyChannel.h"

namespace talven {

class TQtNotifyChannel : public NotifyChannel {
 public:
  bool Post(Work work) override {
    // Queued work still pending when the context goes is destroyed unrun by Qt.
    return QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
  }

 private:
  QObject context_;
};

}  // namespace talven
