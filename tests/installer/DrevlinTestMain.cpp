// One QApplication (offscreen) for the Drevlin tests, the program's own string table, and every
// unscripted box or dialog failing its test at once.
#include <QApplication>
#include <gtest/gtest.h>

#include "MessageBox.h"
#include "Resource.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kDrevlinTitle));
  ::testing::InitGoogleTest(&argc, argv);
  InstallDrevlinStrings();
  velto::ui::SetStrictModals(true, [](const QString& what) { ADD_FAILURE() << what.toStdString(); });
  return RUN_ALL_TESTS();
}
