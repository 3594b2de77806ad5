// A QApplication on the offscreen platform for every test, and no modal box that is not scripted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include "MessageBox.h"
#include "Resource.h"

int main(int argc, char** argv) {
  // A screen of a common desktop's size (the offscreen default is 800 x 600, which no desktop
  // the window is made for is).
  // One file per process: test runs go on side by side.
  const QByteArray screens =
      QDir::tempPath().toLocal8Bit() + "/velto-mainframe-screen-" + QByteArray::number(::getpid()) + ".json";
  if (QFile file(QString::fromLocal8Bit(screens)); file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1366, "height": 768,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens);
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  QFile::remove(QString::fromLocal8Bit(screens));  // read while the platform started
  QApplication::setQuitOnLastWindowClosed(false);
  InstallQuintaroStrings();
  velto::ui::SetStrictModals(true, [](const QString& what) { ADD_FAILURE() << what.toStdString(); });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
