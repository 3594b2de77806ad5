// The dialog as the user meets it: each button's result box for every answer the driver interface
// gives (from the real library, with the version file and the package arranged per case), the
// About box from the window's menu and button, the Windows 9x rule, the minimised icon, the skin.
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <fstream>
#include <functional>

#include "AppDir.h"
#include "DrevlinApp.h"
#include "DrevlinFixture.h"
#include "OsVersion.h"
#include "Pivenna.h"
#include "Resource.h"

using namespace pivenna_test;

namespace {

// Replaces the first "Reboot=0" with "Reboot=1" (both are 8 characters). Text without it is
// returned unchanged, and that case would then get no restart box.
std::string WithReboot(std::string inf) {
  const size_t at = inf.find("Reboot=0");
  if (at != std::string::npos) inf.replace(at, 8, "Reboot=1");
  return inf;
}

}  // namespace

// Each case starts from Fresh(), sets the version, applies its optional arrangement, clicks
// Install and expects exactly one box. restarts counts the restarts asked for, which happens only
// when a restart box is answered IDYES.
TEST_F(DrevlinTest, InstallShowsTheBoxOfEachResult) {
  struct Case {
    const char* name;
    const char* version;
    std::function<void(DrevlinTest&)> arrange;
    int answer;
    UINT textId;
    UINT type;
    int restarts;
  };
  const Case cases[] = {
      {"installed", "XP", {}, IDNO, IDS_INSTALL_OK, MB_OK | MB_ICONINFORMATION, 0},
      {"restart accepted", "2003",
       [](DrevlinTest& t) {
         // Replaces the package's INF with a copy of the built one that asks for a reboot.
         t.WriteToProgramFolder("win2003/Mirenta.inf", WithReboot(ReadFile(BinDir() + "/win2003/Mirenta.inf")));
       },
       IDYES, IDS_INSTALL_OK_REBOOT, MB_YESNO | MB_ICONINFORMATION, 1},
      {"restart declined", "XP",
       [](DrevlinTest& t) {
         t.WriteToProgramFolder("winxp/Mirenta.inf", WithReboot(ReadFile(BinDir() + "/winxp/Mirenta.inf")));
       },
       IDNO, IDS_INSTALL_OK_REBOOT, MB_YESNO | MB_ICONINFORMATION, 0},
      {"bus INF missing", "XP", [](DrevlinTest& t) { t.RemoveFromProgramFolder("winxp/Mirenta.inf"); }, IDNO,
       IDS_INSTALL_FAILED, MB_OK | MB_ICONWARNING, 0},
      {"already installed", "2000", [](DrevlinTest&) { ASSERT_EQ(InstallVirtualComDriver(), 0); }, IDNO,
       IDS_INSTALL_PRESENT, MB_OK | MB_ICONWARNING, 0},
      {"Windows 95", "95", {}, IDNO, IDS_INSTALL_NO_DRIVER, MB_OK | MB_ICONWARNING, 0},
      {"NT 4", "NT4", {}, IDNO, IDS_INSTALL_NO_DRIVER, MB_OK | MB_ICONWARNING, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh program folder and dialog, or one case's package edits would reach
    // the next.
    Fresh();
    restarts = 0;
    ASSERT_TRUE(velto::SetOsVersion(c.version));
    if (c.arrange) c.arrange(*this);
    questionAnswer = c.answer;

    Click(IDC_INSTALL_DRIVER);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].textId, c.textId) << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].caption, "Merovande");
    EXPECT_EQ(boxes[0].type, c.type);
    EXPECT_EQ(restarts, c.restarts);
    EXPECT_TRUE(Dialog().isVisible()) << "the dialog stays open";
  }
}

// The driver calls are swapped for a counting lambda, so each return value is mapped to its box
// without the library. Install returning 7 or -1 shows no box. A nonzero uninstall result asks
// about a restart. For Remove All, 1 means success and 0 means failure.
TEST_F(DrevlinTest, EachAnswerOfTheDriverCallsHasItsBox) {
  struct Case {
    UINT button;
    int returned;
    int answer;
    UINT textId;  // 0: no box at all
    UINT type;
    int restarts;
  };
  const Case cases[] = {
      {IDC_INSTALL_DRIVER, 7, IDYES, 0, 0, 0},
      {IDC_INSTALL_DRIVER, -1, IDYES, 0, 0, 0},
      {IDC_UNINSTALL_DRIVER, 1, IDNO, IDS_UNINSTALL_OK_REBOOT, MB_YESNO | MB_ICONINFORMATION, 0},
      {IDC_UNINSTALL_DRIVER, 5, IDYES, IDS_UNINSTALL_OK_REBOOT, MB_YESNO | MB_ICONINFORMATION, 1},
      {IDC_UNINSTALL_DRIVER, 0, IDYES, IDS_UNINSTALL_FAILED, MB_OK | MB_ICONWARNING, 0},
      {IDC_REMOVE_ALL_PORTS, 1, IDYES, IDS_REMOVE_ALL_OK, MB_OK | MB_ICONINFORMATION, 0},
      {IDC_REMOVE_ALL_PORTS, 0, IDYES, IDS_REMOVE_ALL_FAILED, MB_OK | MB_ICONWARNING, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.button << " returning " << c.returned);
    boxes.clear();
    restarts = 0;
    questionAnswer = c.answer;
    int calls = 0;
    // The lambda captures c by reference, so it is only valid during this iteration;
    // ResetDriverSetupOps at the end of the loop restores the real calls before c changes.
    const auto answer = [&calls, &c] {
      ++calls;
      return c.returned;
    };
    DriverSetupOps& ops = GetDriverSetupOps();
    const UINT id = c.button;
    (id == IDC_INSTALL_DRIVER     ? ops.installDriver
     : id == IDC_UNINSTALL_DRIVER ? ops.uninstallDriver
                                  : ops.removeAllPorts) = answer;

    Click(c.button);

    EXPECT_EQ(calls, 1);
    if (c.textId == 0) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].textId, c.textId);
      EXPECT_EQ(boxes[0].caption, "Merovande");
      EXPECT_EQ(boxes[0].type, c.type);
    }
    EXPECT_EQ(restarts, c.restarts);
    ResetDriverSetupOps();
  }
}

TEST_F(DrevlinTest, RemoveAllIsDisabledOnWindows9xOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"98", false}, {"Me", false}, {"95", false}, {"XP", true}, {"2000", true}};
  // Only 98, Me and 95 disable Remove All; Install and Uninstall stay enabled on every version.
  for (const auto& [version, removeAllEnabled] : cases) {
    Fresh();
    ASSERT_TRUE(velto::SetOsVersion(version));
    CDrevlinDlg& dlg = Dialog();
    EXPECT_EQ(dlg.GetDlgItem(IDC_REMOVE_ALL_PORTS)->isEnabled(), removeAllEnabled) << version;
    EXPECT_TRUE(dlg.GetDlgItem(IDC_INSTALL_DRIVER)->isEnabled()) << version;
    EXPECT_TRUE(dlg.GetDlgItem(IDC_UNINSTALL_DRIVER)->isEnabled()) << version;
  }
}

TEST_F(DrevlinTest, AboutFromTheWindowMenuAndItsButton) {
  std::vector<QString> shown;
  // The first handler fails on any message box. The second records each modal dialog's title and
  // version label, takes a screenshot and closes the dialog with its OK button.
  velto::ui::ScopedModalScript dialogs(
      [](const velto::ui::MessageBoxRequest& box) {
        ADD_FAILURE() << box.text.toStdString();
        return IDOK;
      },
      [&shown](QDialog& d) {
        const QLabel* version = d.findChild<QLabel*>("version");
        shown.push_back(d.windowTitle() + " / " + (version ? version->text() : QString()));
        Screenshot(d, "drevlin_about");
        d.findChild<QPushButton*>("IDOK")->click();
      });
  CDrevlinDlg& dlg = Dialog();
  QAction* about = nullptr;
  // The About entry is found by its data, IDM_ABOUTBOX, not by its text.
  for (QAction* action : dlg.GetSystemMenu()->actions())
    if (action->data().toUInt() == IDM_ABOUTBOX) about = action;
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "&About ...");
  ASSERT_TRUE(dlg.GetDlgItem(IDM_ABOUTBOX)->isVisible());

  // The menu action, the button and the system command each open About once, giving three
  // identical entries.
  about->trigger();
  dlg.GetDlgItem(IDM_ABOUTBOX)->click();
  dlg.OnSysCommand(IDM_ABOUTBOX | 0x3, 0);  // the low four bits belong to the system
  EXPECT_EQ(shown, std::vector<QString>(3, "About / Drevlin Version 1.0"));
}

TEST_F(DrevlinTest, OtherSystemCommandsAndTheMinimisedIcon) {
  CDrevlinDlg& dlg = Dialog();
  // The drag icon and the window icon are the same icon, compared by cache key.
  EXPECT_EQ(dlg.windowIcon().cacheKey(), dlg.OnQueryDragIcon().cacheKey());

  // The dialog's own painting, without its controls: minimised, the icon centred in the client
  // area; otherwise the plain background there.
  const auto paintedIcon = [&dlg] {
    QImage image(dlg.size(), QImage::Format_ARGB32);
    dlg.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    // The offsets centre a 32x32 icon and round up on an odd remainder; for a width of 201,
    // (201-31)/2 = 85.
    const int left = (image.width() - 32 + 1) / 2;
    const int top = (image.height() - 32 + 1) / 2;
    return image.copy(left, top, 32, 32);
  };
  const QImage icon = dlg.OnQueryDragIcon().pixmap(32, 32).toImage();
  // The sample points differ from the icon when the window is not minimised, so a match after
  // minimising shows that the icon was painted.
  const QPoint samples[] = {{3, 16}, {16, 12}, {8, 14}};
  const QImage normal = paintedIcon();
  for (const QPoint at : samples) EXPECT_NE(normal.pixelColor(at), icon.pixelColor(at));
  dlg.OnSysCommand(SC_MINIMIZE, 0);
  EXPECT_TRUE(dlg.isMinimized());
  const QImage minimised = paintedIcon();
  for (const QPoint at : samples) EXPECT_EQ(minimised.pixelColor(at), icon.pixelColor(at)) << at.x() << "," << at.y();

  dlg.OnSysCommand(SC_RESTORE, 0);
  EXPECT_FALSE(dlg.isMinimized());
  // SC_CLOSE hides the dialog with a rejected result and shows no box.
  dlg.OnSysCommand(SC_CLOSE, 0);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DrevlinTest, SkinFromTheStylesFolderBesideTheProgram) {
  CDrevlinDlg& dlg = Dialog();
  // ProgramFolder() here is the fixture's folder string, ending in a separator.
  EXPECT_EQ(dlg.GetStylesFolder(), QString::fromStdString(ProgramFolder()) + "Styles/");
  // "NormalBlue.ini" names the colour scheme file whatever its letter case on disk.
  const QString sheet = qApp->styleSheet();
  // The sheet uses the scheme's colour, and no "@Window" token is left in it.
  EXPECT_TRUE(sheet.contains("#ece9d8")) << sheet.toStdString();
  EXPECT_FALSE(sheet.contains("@Window"));
  const QImage image = dlg.grab().toImage();
  // A pixel near the bottom-left corner shows the skin's background.
  EXPECT_EQ(image.pixelColor(2, image.height() - 2), QColor("#ece9d8"));
  Screenshot(dlg, "drevlin");

  // No Styles folder: no skin, and nothing said about it.
  Fresh();
  RemoveFromProgramFolder("Styles");
  Dialog();
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  EXPECT_TRUE(boxes.empty());

  // A program file without any folder looks in "/Styles/".
  velto::SetModuleFileNameOverride("Drevlin");
  CDrevlinDlg bare;
  EXPECT_EQ(bare.GetStylesFolder(), "/Styles/");
}

TEST_F(DrevlinTest, TheProgramEndsWhenItsDialogCloses) {
  QStringList shown;
  velto::ui::ScopedModalScript dialogs({}, [&shown](QDialog& d) {
    auto& dlg = dynamic_cast<CDrevlinDlg&>(d);
    shown << d.windowTitle();
    dlg.GetDlgItem(IDCANCEL)->click();
  });
  // InitInstance returns FALSE once the dialog is cancelled, so the program ends instead of
  // running on.
  EXPECT_EQ(theApp.InitInstance(), FALSE);
  EXPECT_EQ(shown, QStringList{"Merovande"});
}
