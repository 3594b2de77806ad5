// The main window shell: log pane, tray, exit behind the password, Face.ini, update rules, the
// toolbar 129 controls.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QUrl>

#include "FlatLogListBox.h"
#include "LoginDlg.h"
#include "MainFrameFixture.h"
#include "MessageBox.h"
#include "ProcessPriority.h"
#include "Registry.h"
#include "Resource.h"

// Stands in for the desktop's browser: keeps the addresses it was asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

namespace {

using MainFrameTest = MainFrameFixture;

TEST_F(MainFrameTest, TwentyFirstLogLineEmptiesThePaneAndEachLineIsStampedWithTwoBlanks) {
  CMainFrame* frame = MakeFrame();
  EXPECT_EQ(frame->LogPane()->windowTitle(), "Event and Message");
  EXPECT_FALSE(frame->LogPane()->features() & QDockWidget::DockWidgetClosable);

  for (int i = 1; i <= 20; ++i) frame->AddLog(QStringLiteral("line %1").arg(i));
  ASSERT_EQ(frame->LogList()->count(), 20);
  frame->AddLogString(IDS_STOP_SUCCEEDED);
  ASSERT_EQ(frame->LogList()->count(), 1);
  QString line = frame->LogList()->item(0)->text();
  // The stamp holds digits, never two blanks itself; then exactly two blanks and the text.
  QRegularExpression form(QStringLiteral("^(\\S+( \\S+)*)  Stop transmitting successfully!$"));
  EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();
  EXPECT_TRUE(line.contains(QRegularExpression("\\d")));
  // A missing string id leaves only the stamp and the two blanks.
  frame->AddLogString(9999);
  EXPECT_TRUE(frame->LogList()->item(1)->text().endsWith(QStringLiteral("  ")));
  CPortRecord* row = frame->View()->FindOrAddRecord(QStringLiteral("00-1E-C0-A1-B2-C3"), 1);
  row->SetConnected(1);
  row->SetPeerAddress(QStringLiteral("127.0.0.1"));
  row->SetModel(7);
  row->SetVirtualCom(5);
  frame->View()->FindOrAddRecord(QStringLiteral("00-1E-C0-A1-B2-C3"), 2);
  Screenshot(frame, "mainframe");
}

TEST_F(MainFrameTest, ProtocolErrorPostedFromAnotherThreadArrivesOnTheWindowThread) {
  CMainFrame* frame = MakeFrame();
  std::thread reader([frame] { frame->PostLogString(IDS_PROTOCOL_ERROR); });
  reader.join();
  EXPECT_EQ(frame->LogList()->count(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(frame->LogList()->count(), 1, 2000);
  EXPECT_TRUE(frame->LogList()->item(0)->text().endsWith("  protocol error!"));
}

TEST_F(MainFrameTest, CloseAndMinimiseHideToTrayAndTheTrayRestores) {
  CMainFrame* frame = MakeFrame();
  EXPECT_TRUE(m_tray->created);
  EXPECT_EQ(m_tray->tooltip, "Varessa");
  EXPECT_EQ(frame->windowTitle(), "Varessa");
  EXPECT_EQ(frame->property("Varessa").toInt(), 1);
  EXPECT_FALSE(frame->GetCommandState(ID_SHOW_MAINFRAME).enabled);

  EXPECT_FALSE(frame->close());  // the close box
  EXPECT_TRUE(frame->isHidden());
  EXPECT_TRUE(frame->IsHiddenInTray());
  EXPECT_EQ(g_pMainFrame, frame);
  EXPECT_TRUE(frame->GetCommandState(ID_SHOW_MAINFRAME).enabled);

  EXPECT_EQ(frame->OnTrayNotify(WM_LBUTTONUP), 1);
  EXPECT_TRUE(frame->isVisible());
  EXPECT_TRUE(frame->windowState() & Qt::WindowMaximized);
  EXPECT_FALSE(frame->IsHiddenInTray());

  frame->setWindowState(Qt::WindowMinimized);
  QTRY_VERIFY_WITH_TIMEOUT(frame->IsHiddenInTray(), 2000);
  EXPECT_TRUE(frame->isHidden());
  frame->OnTrayNotify(WM_LBUTTONUP);
  EXPECT_TRUE(frame->isVisible());

  EXPECT_EQ(frame->OnTrayNotify(NIN_BALLOONSHOW), 1);
  EXPECT_EQ(frame->OnTrayNotify(0x0200), 0);
}

TEST_F(MainFrameTest, TrayMenuCarriesTheMainMenuStates) {
  CMainFrame* frame = MakeFrame();
  EXPECT_EQ(frame->OnTrayNotify(WM_RBUTTONUP), 1);
  QStringList texts;
  std::map<UINT, bool> enabled;
  for (QAction* a : frame->TrayMenu()->actions()) {
    if (a->isSeparator()) continue;
    texts << a->text();
    enabled[a->data().toUInt()] = a->isEnabled();
  }
  frame->TrayMenu()->hide();
  EXPECT_EQ(texts, QStringList({"Show Mainframe", "Start  Transmitting(&L)", "Stop Transmitting(&S)", "&Exit"}));
  EXPECT_FALSE(enabled[ID_SHOW_MAINFRAME]);
  EXPECT_EQ(enabled[ID_START_TRANSMIT], frame->Action(ID_START_TRANSMIT)->isEnabled());
  EXPECT_TRUE(enabled[ID_START_TRANSMIT]);
  EXPECT_FALSE(enabled[ID_STOP_TRANSMIT]);
  EXPECT_TRUE(enabled[ID_APP_EXIT]);
}

TEST_F(MainFrameTest, ExitAsksForThePasswordInADialogCaptionedExit) {
  CMainFrame* frame = MakeFrame();
  QStringList captions;
  bool accept = false;
  velto::ui::ScopedModalScript script([](const velto::ui::MessageBoxRequest&) { return IDOK; },
                                      [&](QDialog& dlg) {
                                        captions << dlg.windowTitle();
                                        if (accept) {
                                          // No password is stored: the empty entry passes OK.
                                          static_cast<CLoginDlg&>(dlg).OnOK();
                                        } else {
                                          dlg.reject();
                                        }
                                      });
  // Cancel: the program goes on.
  EXPECT_TRUE(frame->OnCommand(ID_APP_EXIT));
  QApplication::processEvents();
  EXPECT_EQ(frame->m_bExitConfirmed, 0);
  ASSERT_FALSE(m_frame.isNull());

  // While a monitor sheet is open, Exit is disabled and closing only hides.
  frame->m_pMonitorSheet = reinterpret_cast<CMonitorSheet*>(1);
  EXPECT_FALSE(frame->GetCommandState(ID_APP_EXIT).enabled);
  EXPECT_FALSE(frame->OnCommand(ID_APP_EXIT));
  frame->m_pMonitorSheet = nullptr;

  accept = true;
  EXPECT_TRUE(frame->OnCommand(ID_APP_EXIT));
  EXPECT_EQ(frame->m_bExitConfirmed, 1);
  QTRY_VERIFY_WITH_TIMEOUT(m_frame.isNull(), 2000);
  EXPECT_EQ(g_pMainFrame, nullptr);
  EXPECT_EQ(captions, QStringList({"Exit", "Exit"}));
}

TEST_F(MainFrameTest, LockDisablesTheListUntilUnlockAndNeitherIsSaved) {
  CMainFrame* frame = MakeFrame();
  QStringList captions;
  bool ok = false;
  velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dlg) {
    captions << dlg.windowTitle();
    if (ok) {
      static_cast<CLoginDlg&>(dlg).OnOK();
    } else {
      dlg.reject();
    }
  });
  EXPECT_TRUE(frame->OnCommand(ID_LOCK_SYSTEM));  // cancelled
  EXPECT_EQ(frame->m_bLocked, 0);
  ok = true;
  EXPECT_TRUE(frame->OnCommand(ID_LOCK_SYSTEM));
  EXPECT_EQ(frame->m_bLocked, 1);
  EXPECT_FALSE(frame->View()->isEnabled());
  EXPECT_FALSE(frame->OnCommand(ID_LOCK_SYSTEM));  // disabled while locked
  EXPECT_TRUE(frame->OnCommand(ID_UNLOCK_SYSTEM));
  EXPECT_EQ(frame->m_bLocked, 0);
  EXPECT_TRUE(frame->View()->isEnabled());
  EXPECT_EQ(captions, QStringList({"Lock", "Lock", "Unlock"}));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(ProgramFile("config.ini"))));
}

TEST_F(MainFrameTest, OutOfRangeSkinAndSavedToolbarStyleAreShownAndWrittenBack) {
  {
    QFile face(QString::fromStdString(ProgramFile("Face.ini")));
    ASSERT_TRUE(face.open(QIODevice::WriteOnly));
    face.write("[FaceSetting]\r\nSkinStyle=7\r\nToolbarStyle=1\r\n");
  }
  CMainFrame* frame = MakeFrame();
  frame->UpdateCommandUI();
  for (UINT skin : {ID_SKIN_HEART_OF_SEA, ID_SKIN_NORTH_SCENE, ID_SKIN_ROMANTIC, ID_SKIN_NOSTALGIC}) {
    EXPECT_FALSE(frame->Action(skin)->isChecked()) << skin;
    EXPECT_TRUE(frame->Action(skin)->isEnabled()) << skin;
  }
  EXPECT_TRUE(frame->Action(ID_TOOLBAR_OFFICE_XP)->isChecked());
  EXPECT_FALSE(frame->Action(ID_TOOLBAR_OFFICE_2003)->isChecked());
  // The window opens with the Office 2003 look whatever style was saved.
  EXPECT_EQ(frame->PaintTheme(), 2);
  EXPECT_TRUE(frame->styleSheet().isEmpty());

  CIniFile face(ProgramFile("Face.ini"));
  EXPECT_EQ(face.GetInt("FaceSetting", "SkinStyle", -1), 7);
  EXPECT_EQ(face.GetInt("FaceSetting", "ToolbarStyle", -1), 1);

  // Choosing the checked style applies it; choosing "Nostalgic affection" stores 3.
  EXPECT_TRUE(frame->OnCommand(ID_TOOLBAR_OFFICE_XP));
  EXPECT_EQ(frame->PaintTheme(), 1);
  EXPECT_EQ(frame->DockingTheme(), 1);
  EXPECT_TRUE(frame->OnCommand(ID_SKIN_NOSTALGIC));
  frame->UpdateCommandUI();
  EXPECT_TRUE(frame->Action(ID_SKIN_NOSTALGIC)->isChecked());
  EXPECT_EQ(face.GetInt("FaceSetting", "SkinStyle", -1), 3);
}

TEST_F(MainFrameTest, MissingFaceIniStartsWithTheFirstSkinAndWritesBothKeys) {
  QDir().mkpath(QString::fromStdString(ProgramFile("Styles")));
  {
    QFile skin(QString::fromStdString(ProgramFile("Styles/Office2007.cjstyles")));
    ASSERT_TRUE(skin.open(QIODevice::WriteOnly));
    skin.write("QMainWindow { background: @Window; }");
    QFile scheme(QString::fromStdString(ProgramFile("Styles/NormalOffice2007.INI")));
    ASSERT_TRUE(scheme.open(QIODevice::WriteOnly));
    scheme.write("[Colors]\nWindow=#c2d9f7\n");
  }
  CMainFrame* frame = MakeFrame();
  frame->UpdateCommandUI();
  EXPECT_TRUE(frame->Action(ID_SKIN_ROMANTIC)->isChecked());
  EXPECT_TRUE(frame->Action(ID_TOOLBAR_OFFICE_2003)->isChecked());
  EXPECT_EQ(frame->styleSheet(), "QMainWindow { background: #c2d9f7; }");
  CIniFile face(ProgramFile("face.ini"));
  EXPECT_EQ(face.GetInt("FaceSetting", "SkinStyle", -1), 0);
  EXPECT_EQ(face.GetInt("FaceSetting", "ToolbarStyle", -1), 0);
}

// The update rules, by state: which commands are enabled.
TEST_F(MainFrameTest, UpdateRulesFollowLockTransmissionAndSelection) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  CPortRecord* a = view->FindOrAddRecord(QStringLiteral("00-11-22-33-44-55"), 1);
  CPortRecord* b = view->FindOrAddRecord(QStringLiteral("00-11-22-33-44-55"), 2);
  a->SetConfigurable(1);
  b->SetConfigurable(1);

  struct Case {
    const char* name;
    bool locked, transmitting;
    int selected;  // 0 none, 1 row a, 2 rows a and b
    bool monitoredWithCom;
    std::map<UINT, bool> expect;
  };
  const Case cases[] = {
      {"idle, nothing selected", false, false, 0, false,
       {{ID_START_TRANSMIT, true}, {ID_STOP_TRANSMIT, false}, {ID_MANUAL_ADD, true}, {ID_SETTING, false},
        {ID_DELETE_DEVICE, false}, {ID_LOCK_SYSTEM, true}, {ID_UNLOCK_SYSTEM, false}, {ID_PRIORITY_HIGH, true},
        {ID_START_MONITOR, false}, {ID_BATCH_SETTING, false}}},
      {"one configurable row", false, false, 1, false,
       {{ID_SETTING, true}, {ID_QUICK_SETTING, true}, {ID_RESET_DEVICE, true}, {ID_WEB_PASSWORD, true},
        {ID_DELETE_DEVICE, true}, {ID_BATCH_SETTING, false}}},
      {"two configurable rows", false, false, 2, false,
       {{ID_SETTING, false}, {ID_BATCH_SETTING, true}, {ID_DELETE_DEVICE, false}}},
      {"transmitting, one row", false, true, 1, true,
       {{ID_START_TRANSMIT, false}, {ID_STOP_TRANSMIT, true}, {ID_DELETE_DEVICE, false}, {ID_SETTING, true},
        {ID_PRIORITY_LOW, false}, {ID_DELAY_COMPENSATE, false}, {ID_IMPORT_CONFIG, false}, {ID_START_MONITOR, true}}},
      {"transmitting, no monitored row", false, true, 0, false, {{ID_START_MONITOR, false}}},
      {"locked, one row selected before", true, true, 1, true,
       {{ID_SETTING, false}, {ID_QUICK_SETTING, false}, {ID_DEFAULT_SETTING, false}, {ID_QUERY_STATUS, false},
        {ID_RESET_DEVICE, false}, {ID_WEB_PASSWORD, false}, {ID_STOP_TRANSMIT, false}, {ID_START_MONITOR, false},
        {ID_UNLOCK_SYSTEM, true}, {ID_LOCK_SYSTEM, false}, {ID_APP_EXIT, true}, {ID_SKIN_NORTH_SCENE, true},
        {ID_VIEW_TOOLBAR, true}, {ID_SHOW_SEND_RECEIVE, true}, {ID_HELP, true}, {ID_APP_ABOUT, true},
        {ID_SYSTEM_PASSWORD, false}, {ID_SEARCH_DEVICE, false}}},
  };
  for (const Case& c : cases) {
    frame->m_bLocked = c.locked;
    frame->Transmission().m_bTransmitting = c.transmitting;
    a->SetMonitored(c.monitoredWithCom);
    a->SetVirtualCom(c.monitoredWithCom ? 3 : 0);
    view->clearSelection();
    if (c.selected >= 1) view->selectRow(view->Model().RowOf(a));
    if (c.selected == 2) {
      view->selectionModel()->select(view->Model().index(view->Model().RowOf(b), 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    for (const auto& [id, enabled] : c.expect) {
      EXPECT_EQ(frame->GetCommandState(id).enabled, enabled) << c.name << ": command " << id;
    }
    frame->UpdateCommandUI();
    EXPECT_EQ(frame->ConfigToolBar()->isEnabled(), !c.locked && !c.transmitting) << c.name;
  }
  // A configurable row among unconfigurable ones blocks Batch Setting.
  frame->m_bLocked = 0;
  frame->Transmission().m_bTransmitting = 0;
  b->SetConfigurable(0);
  view->selectAll();
  EXPECT_FALSE(frame->GetCommandState(ID_BATCH_SETTING).enabled);
  EXPECT_FALSE(frame->OnCommand(ID_BATCH_SETTING));
}

TEST_F(MainFrameTest, PriorityNormalIsAboveNormalAndIsSavedAtOnce) {
  CMainFrame* frame = MakeFrame();
  EXPECT_TRUE(frame->OnCommand(ID_PRIORITY_NORMAL));
  EXPECT_EQ(GetPriorityClass(), ABOVE_NORMAL_PRIORITY_CLASS);
  EXPECT_TRUE(frame->GetCommandState(ID_PRIORITY_NORMAL).checked);
  EXPECT_FALSE(frame->GetCommandState(ID_PRIORITY_HIGH).checked);
  EXPECT_FALSE(frame->GetCommandState(ID_PRIORITY_LOW).checked);
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("General", "Priority", 0), 32768);
  frame->OnCommand(ID_PRIORITY_LOW);
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("General", "Priority", 0), 32);
}

TEST_F(MainFrameTest, ListeningPortEditTakesOnlyPortsBelow65535AndWritesNothing) {
  CMainFrame* frame = MakeFrame();
  frame->PortEdit()->clearFocus();
  const std::pair<const char*, int> cases[] = {{"65535", 8000}, {"70000", 8000}, {"abc", 8000}, {"0", 8000},
                                               {"1", 1},         {"65534", 65534}};
  for (const auto& [typed, port] : cases) {
    frame->PortEdit()->setText(QString::fromLatin1(typed));
    frame->UpdateCommandUI();
    EXPECT_EQ(theApp.m_nLocalPort, port) << typed;
    EXPECT_EQ(frame->PortEdit()->text(), QString::number(port)) << typed;
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(ProgramFile("config.ini"))));
  frame->Transmission().m_bTransmitting = 1;
  frame->UpdateCommandUI();
  EXPECT_FALSE(frame->PortEdit()->isEnabled());
  EXPECT_FALSE(frame->ComCombo()->isEnabled());
}

TEST_F(MainFrameTest, ComComboFollowsMapAllAndStoresTheChosenNumber) {
  theApp.m_nVcomNum = 4;
  CMainFrame* frame = MakeFrame();
  frame->UpdateCommandUI();
  EXPECT_FALSE(frame->ComCombo()->isEnabled());
  EXPECT_EQ(frame->ComCombo()->placeholderText(), "COM4");  // disabled, still showing the number
  EXPECT_FALSE(frame->GetCommandState(ID_COM_COMBO).enabled);

  frame->MapAllBox()->click();  // map-all on
  EXPECT_EQ(theApp.m_bMapToOneVcom, 1);
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("General", "MapToOneVcom", -1), 1);
  EXPECT_FALSE(frame->View()->Model().AllowEdit());  // no in-place Virtual COM choice in map-all mode
  frame->UpdateCommandUI();
  QApplication::processEvents();  // the posted drop-down fill
  EXPECT_TRUE(frame->ComCombo()->isEnabled());
  EXPECT_EQ(frame->ComCombo()->count(), 254);  // COM30 belongs to another port
  EXPECT_EQ(frame->ComCombo()->currentText(), "COM4");

  frame->ComCombo()->setCurrentIndex(frame->ComCombo()->findText("COM9"));
  EXPECT_TRUE(frame->OnCommand(ID_COM_COMBO));
  EXPECT_EQ(theApp.m_nVcomNum, 9);
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("General", "VcomNum", -1), 9);

  // A text that is no COM number in range is ignored.
  frame->ComCombo()->setEditable(true);
  frame->ComCombo()->setEditText("COM300");
  EXPECT_TRUE(frame->OnCommand(ID_COM_COMBO));
  EXPECT_EQ(theApp.m_nVcomNum, 9);

  // When the driver cannot list its numbers, the list stays empty and the number becomes 0.
  DriverOps failing = Driver();
  failing.GetComInfo = [](unsigned char*, int) { return 0; };
  SetDriverOps(failing);
  frame->OnComDropDown();
  EXPECT_EQ(frame->ComCombo()->count(), 0);
  EXPECT_EQ(theApp.m_nVcomNum, 0);
}

TEST_F(MainFrameTest, AutoRunBoxWritesAndDeletesTheRunValueOfTheRunningProgram) {
  CMainFrame* frame = MakeFrame();
  frame->UpdateCommandUI();
  EXPECT_FALSE(frame->AutoRunBox()->isChecked());
  frame->AutoRunBox()->click();
  frame->UpdateCommandUI();
  EXPECT_TRUE(frame->AutoRunBox()->isChecked());
  EXPECT_TRUE(frame->GetCommandState(ID_AUTO_RUN).checked);

  // A program moved elsewhere no longer matches the stored path.
  velto::SetModuleFileNameOverride(m_root + "/moved/Quintaro");
  EXPECT_FALSE(frame->GetCommandState(ID_AUTO_RUN).checked);
  velto::SetModuleFileNameOverride(m_root + "/prog/Quintaro");

  frame->AutoRunBox()->click();
  frame->UpdateCommandUI();
  EXPECT_FALSE(frame->AutoRunBox()->isChecked());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &key), 0);
  DWORD size = 0;
  EXPECT_NE(RegQueryValueEx(key, "VeltoManager", nullptr, nullptr, nullptr, &size), 0);
  RegCloseKey(key);
}

TEST_F(MainFrameTest, AutoRunBoxReadsTheRunValueLikeTheStartAndCreatesNothing) {
  const char* runKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  CMainFrame* frame = MakeFrame();
  frame->UpdateCommandUI();
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyEx(HKEY_CURRENT_USER, runKey, 0, KEY_READ, &key), 0) << "the idle update made the key";

  // A value without its terminating zero names the program as well: the start would post Start
  // Transmitting for it, so the box shows it checked.
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  const std::string exe = GetModuleFileName();
  RegSetValueEx(key, "VeltoManager", 0, REG_SZ, reinterpret_cast<const BYTE*>(exe.data()), static_cast<DWORD>(exe.size()));
  RegCloseKey(key);
  EXPECT_TRUE(frame->GetCommandState(ID_AUTO_RUN).checked);
}

TEST_F(MainFrameTest, ShowSendReceiveTogglesTheColumnsAndSavesAtOnce) {
  CMainFrame* frame = MakeFrame();
  EXPECT_FALSE(frame->View()->isColumnHidden(COLUMN_SEND));
  frame->OnCommand(ID_SHOW_SEND_RECEIVE);
  EXPECT_TRUE(frame->View()->isColumnHidden(COLUMN_SEND));
  EXPECT_TRUE(frame->View()->isColumnHidden(COLUMN_RECEIVE));
  EXPECT_FALSE(frame->GetCommandState(ID_SHOW_SEND_RECEIVE).checked);
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("General", "ShowSendReceiveIcon", -1), 0);
}


// Help (F1 or the menu) hands the user guide in the program folder to the desktop's browser;
// without a guide to open, a message names the file instead of nothing happening.
TEST_F(MainFrameTest, HelpOpensTheUserGuideOrNamesItsFile) {
  CMainFrame* frame = MakeFrame();
  UrlRecorder browser;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "open");
  QStringList boxes;
  velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
    boxes << box.text;
    return IDOK;
  });
  const QString guide = QString::fromStdString(ProgramFile("Velto.html"));
  ASSERT_EQ(frame->Action(ID_HELP)->shortcut(), QKeySequence(Qt::Key_F1));

  frame->Action(ID_HELP)->trigger();
  EXPECT_TRUE(browser.urls.isEmpty());
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].contains(guide)) << boxes[0].toStdString();

  QFile file(guide);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<html></html>");
  file.close();
  frame->Action(ID_HELP)->trigger();
  EXPECT_EQ(browser.urls, QList<QUrl>{QUrl::fromLocalFile(guide)});
  EXPECT_EQ(boxes.size(), 1);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

}  // namespace

#include "MainFrameTest.moc"
