// What every test of the test tools needs: bounded waits that pump the window thread (the tools
// and the link library live on it) and screenshots when SCREENSHOTS names a folder.
#pragma once

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QUrl>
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

// Writes <SCREENSHOTS>/<name>.png of the window with a menu of its menu bar dropped down on it
// (the drop-down is a window of its own, so it is drawn in at its place).
inline void ScreenshotWithMenu(QWidget* window, QMenuBar* bar, QMenu* menu, const char* name) {
  const char* dir = std::getenv("SCREENSHOTS");
  if (!dir || !*dir) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  const QRect item = bar->actionGeometry(menu->menuAction());
  menu->setActiveAction(menu->actions().value(0));
  menu->popup(bar->mapToGlobal(item.bottomLeft()));
  QApplication::processEvents();
  QPixmap shot = window->grab();
  QPainter painter(&shot);
  painter.drawPixmap(bar->mapTo(window, item.bottomLeft()), menu->grab());
  painter.end();
  menu->hide();
  shot.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

// Stands in for the desktop's browser: records the file URLs handed to it while it lives.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  QList<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls << url; }
};

}  // namespace tool_test
