/*
 * Posts calls to an object's thread through Qt's queued invocation; RunOnWindowThread instead runs
 * them directly when already on the application's thread or when no application object exists.
 */
#include "PostMessage.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace velto::ui {

void PostToWindow(QObject* context, std::function<void()> call) {
  if (!context || !call) return;
  QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

void RunOnWindowThread(std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() != app->thread())
    PostToWindow(app, std::move(call));
  else if (call)
    call();
}

}  // namespace velto::ui
