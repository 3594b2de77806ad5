// What every test of the test tools needs: bounded waits that pump the window thread (the tools
// and the link library live on it) and screenshots when SCREENSHOTS names a folder.
#pragma once

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>

namespace tool_test {

// Generous: CI machines may have two cores and run the sanitizer build alongside.
constexpr int kWaitMs = 10000;

// Pumps the window thread until pred holds or the time passes.
inline bool Pump(const std::function<bool()>& pred, int timeoutMs = kWaitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    usleep(1000);
  }
  return true;
}

inline void PumpFor(int ms) {
  Pump([] { return false; }, ms);
}

// Writes <SCREENSHOTS>/<name>.png of the widget (at its size, or its size hint when fit).
inline void Screenshot(QWidget* widget, const char* name, bool fit = false) {
  const char* dir = std::getenv("SCREENSHOTS");
  if (!dir || !*dir) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  if (fit) widget->adjustSize();
  QApplication::processEvents();
  widget->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

}  // namespace tool_test
