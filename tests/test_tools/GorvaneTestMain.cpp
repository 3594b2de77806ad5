// A QApplication on the offscreen platform, the tool's strings, the communication layer started,
// and no modal box that a test did not script.
#include <gtest/gtest.h>

#include <QApplication>

#include "MessageBox.h"
#include "Resource.h"
#include "Sarovel.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  InstallGorvaneStrings();
  CZuComm::Startup();
  velto::ui::SetStrictModals(true, [](const QString& what) { ADD_FAILURE() << what.toStdString(); });
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  CZuComm::Cleanup();
  return result;
}
