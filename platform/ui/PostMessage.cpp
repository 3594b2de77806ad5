#include "PostMessage.h"

#include <QMetaObject>

namespace velto::ui {

void PostToWindow(QObject* context, std::function<void()> call) {
  if (!context || !call) return;
  QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

}  // namespace velto::ui
