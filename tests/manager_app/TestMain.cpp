// One QApplication (offscreen) for every test of the program's start-up, store and dialogs; the
// strings the tested code shows; every unscripted message box or dialog fails its test at once.
#include <QApplication>
#include <gtest/gtest.h>

#include "MessageBox.h"
#include "StringTable.h"

namespace {

const velto::ui::StringEntry kStrings[] = {
    {6, "Only support Windows 2000 or later."},
    {129, "Connect;Send;Receive;Configurable;MAC;IP;Port;Velto COM;Virtual COM;ConnectID;Model;Name;Monitor"},
    {131, "Virtual COM Driver not installed, install it now?"},
    {132, "The computer need restart.restart?"},
    {133, "failed installing driver!"},
    {141, "the new password is different from the last twice you input."},
    {142, "the old password invalid."},
    {143, "the password invalid."},
    {172, "Login"},
    {175, "Exit"},
    {57344, "Varessa"},
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  velto::ui::SetStringTable(kStrings);
  velto::ui::SetStrictModals(true,
                             [](const QString& what) { ADD_FAILURE() << "unscripted modal: " << what.toStdString(); });
  return RUN_ALL_TESTS();
}
