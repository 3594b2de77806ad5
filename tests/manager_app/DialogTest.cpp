// The password dialogs as the user meets them; with SCREENSHOTS=<dir> each one is saved as PNG.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AboutDlg.h"
#include "LoginDlg.h"
#include "MessageBox.h"
#include "QuintaroApp.h"
#include "SystemPwdDlg.h"
#include "TestRoot.h"
#include "WebPwdDlg.h"

namespace {

// Does nothing unless SCREENSHOTS is set and non-empty. Otherwise it creates the directory with
// any missing parents, resizes the widget to its size hint so the image shows the laid-out dialog,
// and saves "<dir>/<name>.png".
void Screenshot(QWidget& w, const char* name) {
  const QByteArray dir = qgetenv("SCREENSHOTS");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  w.adjustSize();
  w.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

// For as long as the fixture lives, every message box is answered IDOK and its text is appended to
// boxes. Tests therefore clear boxes before each case and compare the whole vector.
class DialogTest : public ::testing::Test {
 protected:
  // Message boxes answer OK and are remembered.
  velto::ui::ScopedModalScript script{[this](const velto::ui::MessageBoxRequest& box) {
    boxes.push_back(box.text.toStdString());
    return IDOK;
  }};
  TestRoot t;
  std::vector<std::string> boxes;
};

// With no stored password, only an empty entry is accepted, silently. Any other text is refused
// with one message box.
TEST_F(DialogTest, LoginWithoutStoredPassword) {
  ASSERT_FALSE(theApp.HasPassword());
  struct Case {
    const char* entry;
    bool accepted;
  } cases[] = {{"", true}, {"anything", false}};
  for (const Case& c : cases) {
    boxes.clear();
    // A fresh dialog for each case, so result() reflects only this case's click.
    CLoginDlg dlg(AppPasswordCheck());
    dlg.SetCaption("Exit");
    dlg.show();
    QTest::keyClicks(dlg.PasswordEdit(), c.entry);
    // Clicks the button found by its object name, as a user would, instead of calling the handler
    // directly.
    dlg.findChild<QPushButton*>("IDOK")->click();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.entry;
    EXPECT_EQ(boxes.empty(), c.accepted);
    // Guarded, because front() on an empty vector is undefined.
    if (!c.accepted) EXPECT_EQ(boxes.front(), "the password invalid.");
    EXPECT_EQ(dlg.windowTitle(), "Exit");
  }
  CLoginDlg captionless(AppPasswordCheck());
  // The cast selects the char-pointer overload, and a null caption is kept as an empty string.
  captionless.SetCaption(static_cast<const char*>(nullptr));
  EXPECT_EQ(captionless.m_strCaption, "");
  captionless.SetCaption("Login");
  Screenshot(captionless, "LoginDlg");
}

// The cases run in order against the stored "old". Only the last case stores "new", so every
// earlier case checks against "old".
TEST_F(DialogTest, SystemPasswordChange) {
  theApp.SetPassword("old");
  struct Case {
    const char* what;
    const char* oldPwd;
    const char* newPwd;
    const char* confirm;
    const char* message;  // null: stored and closed
  } cases[] = {
      // The mismatch of the new entries is told before the old password is even checked.
      {"wrong old and mismatch", "bad", "a", "b", "the new password is different from the last twice you input."},
      {"wrong old", "bad", "new", "new", "the old password invalid."},
      {"case differs", "OLD", "new", "new", "the old password invalid."},
      {"right", "old", "new", "new", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    CSystemPwdDlg dlg(AppPasswordCheck(), AppPasswordStore());
    dlg.show();
    dlg.OldPasswordEdit()->setText(c.oldPwd);
    dlg.NewPasswordEdit()->setText(c.newPwd);
    dlg.ConfirmPasswordEdit()->setText(c.confirm);
    // A refused entry leaves result() at 0 and the dialog still shown, so the user can retry.
    dlg.OnOK();
    if (c.message) {
      EXPECT_EQ(boxes, std::vector<std::string>{c.message});
      EXPECT_EQ(dlg.result(), 0);
      EXPECT_TRUE(dlg.isVisible());
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    if (std::string(c.what) == "wrong old") {
      // Wide enough for the title bar to show the whole title beside the frame's buttons.
      QFont bold = dlg.font();
      bold.setBold(true);
      // The 100 pixels beyond the bold title's width leave room for the frame's buttons.
      EXPECT_GE(dlg.width(), QFontMetrics(bold).horizontalAdvance("Setting System Password") + 100);
      Screenshot(dlg, "SystemPwdDlg");
    }
  }
  EXPECT_TRUE(theApp.CheckPassword("new"));
  EXPECT_FALSE(theApp.CheckPassword("old"));

  // A new password that cannot be stored is told, and the dialog stays with the old one in force.
  {
    boxes.clear();
    CSystemPwdDlg dlg(AppPasswordCheck(), AppPasswordStore());
    dlg.show();
    dlg.OldPasswordEdit()->setText("new");
    dlg.NewPasswordEdit()->setText("newer");
    dlg.ConfirmPasswordEdit()->setText("newer");
    {
      // The full disk lasts only for this OnOK, so the checks that follow read the stored password
      // normally.
      ScopedFullDisk full;
      dlg.OnOK();
    }
    EXPECT_EQ(boxes,
              std::vector<std::string>{"The system password could not be stored; the old password is still in force."});
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(theApp.CheckPassword("new"));
  }

  // An empty new password is stored as none: no login at start.
  CSystemPwdDlg clear(AppPasswordCheck(), AppPasswordStore());
  // New and confirm are left empty, so they match, and the empty new password clears the stored
  // one.
  clear.OldPasswordEdit()->setText("new");
  clear.OnOK();
  EXPECT_EQ(clear.result(), QDialog::Accepted);
  EXPECT_FALSE(theApp.HasPassword());
}

// The web dialog caps entry at 16 characters, echoes it as a password, and compares the two
// entries case-sensitively.
TEST_F(DialogTest, WebPasswordTwice) {
  const std::string sixteen = "0123456789abcdef";
  CWebPwdDlg dlg;
  dlg.show();
  // Seventeen characters are typed, and the seventeenth is dropped.
  QTest::keyClicks(dlg.NewPasswordEdit(), QString::fromStdString(sixteen + "X"));
  EXPECT_EQ(dlg.NewPasswordEdit()->text().toStdString(), sixteen);  // no 17th character
  EXPECT_EQ(dlg.NewPasswordEdit()->echoMode(), QLineEdit::Password);
  // Differs from the first entry only in the case of its last letter, which is enough to be
  // refused.
  QTest::keyClicks(dlg.ConfirmPasswordEdit(), "0123456789abcdeF");
  dlg.OnOK();
  EXPECT_EQ(boxes, std::vector<std::string>{"the new password is different from the last twice you input."});
  EXPECT_EQ(dlg.result(), 0);
  Screenshot(dlg, "WebPwdDlg");

  // The same dialog accepts once the entries match and keeps the entry in m_strNewPassword.
  dlg.ConfirmPasswordEdit()->setText(QString::fromStdString(sixteen));
  dlg.OnOK();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.m_strNewPassword, sixteen);
  EXPECT_FALSE(theApp.HasPassword());  // the web password is the device's, never stored here
}

TEST_F(DialogTest, AboutBox) {
  CAboutDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), "About");
  int shown = 0;
  // Its second function receives the dialog shown modally. Calling accept() ends it so that
  // OnAppAbout returns, and the counter proves it was shown exactly once.
  velto::ui::ScopedModalScript about([](const velto::ui::MessageBoxRequest&) { return IDOK; },
                                     [&](QDialog& d) {
                                       ++shown;
                                       EXPECT_EQ(d.windowTitle(), "About");
                                       Screenshot(d, "AboutDlg");
                                       d.accept();
                                     });
  theApp.OnAppAbout();
  EXPECT_EQ(shown, 1);
}

}  // namespace
