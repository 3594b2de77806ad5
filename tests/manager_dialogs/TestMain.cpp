// One QApplication (offscreen) for the dialog and sheet tests, the program's string table, and no
// message box or dialog that a test did not script.
#include <gtest/gtest.h>

#include <QApplication>

#include "MessageBox.h"
#include "Resource.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  InstallQuintaroStrings();
  velto::ui::SetStrictModals(true, [](const QString& what) { ADD_FAILURE() << what.toStdString(); });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
