// What the tests of the real main window outside its own test folder share: a tray icon that
// shows nothing, and a pump of the window thread's events until a condition holds. Test thread.
#pragma once

#include <QApplication>

#include <chrono>

#include "TrayIcon.h"

class NoTray : public ITrayIcon {
 public:
  bool Create(CMainFrame*, const QString&, QMenu*) override { return true; }
  void SetVisible(bool) override {}
};

// True as soon as cond() holds; false when it still does not after timeoutMs.
template <class F>
bool Pump(F cond, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return cond();
}
