// Saves a PNG of a widget as <name>.png when SCREENSHOTS names a folder.
#pragma once

#include <QDir>
#include <QWidget>

inline void Screenshot(QWidget& w, const char* name) {
  const QByteArray dir = qgetenv("SCREENSHOTS");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  w.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}
