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
#include <QMenuBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QHeaderView>
#include <QUrl>
#include <QToolButton>
#include <set>

#include <algorithm>
#include <chrono>
#include <limits>
#include <sys/stat.h>
#include <mutex>
#include <thread>
#include <vector>

#include "ArchiveStream.h"
#include "BridgeOps.h"
#include "ColumnFit.h"
#include "FaceIni.h"
#include "FileDialog.h"
#include "FlatLogListBox.h"
#include "LoginDlg.h"
#include "MainFrameFixture.h"
#include "QtWarnings.h"
#include "MessageBox.h"
#include "ProcessPriority.h"
#include "Registry.h"
#include "Resource.h"
#include "StoredReport.h"
#include "ScopedFullDisk.h"
#include "VirtualComManager.h"
#include "WinEvent.h"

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
  // A line the pane shows whole has no tooltip; one it cuts is read whole in it (wrapped).
  CFlatLogListBox* log = frame->LogList();
  EXPECT_EQ(log->ToolTipAt(log->visualItemRect(log->item(0)).center()), QString());
  const QString longLine = QStringLiteral("a long line ").repeated(40) + QStringLiteral("<end>");
  frame->AddLog(longLine);
  const QString tip = log->ToolTipAt(log->visualItemRect(log->item(1)).center());
  EXPECT_TRUE(tip.contains(QLatin1Char('\n')));
  EXPECT_TRUE(QString(tip).replace(QLatin1Char('\n'), QLatin1Char(' ')).endsWith(QStringLiteral("  ") + longLine));
  // A missing string id leaves only the stamp and the two blanks.
  frame->AddLogString(9999);
  EXPECT_TRUE(frame->LogList()->item(2)->text().endsWith(QStringLiteral("  ")));
  CPortRecord* row = frame->View()->FindOrAddRecord(QStringLiteral("00-1E-C0-A1-B2-C3"), 1);
  row->SetConnected(1);
  row->SetPeerAddress(QStringLiteral("127.0.0.1"));
  row->SetModel(7);
  row->SetVirtualCom(5);
  frame->View()->FindOrAddRecord(QStringLiteral("00-1E-C0-A1-B2-C3"), 2);
  Screenshot(frame, "mainframe");
}

// A driver whose COM5 holds what an application wrote there, and a link library that only
// listens: enough for Start Transmitting to run its real reader threads.
struct FakeBridge {
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static HANDLE& Com5Event() {
    static HANDLE event = nullptr;
    return event;
  }
  static std::vector<BYTE>& Com5Stream() {
    static std::vector<BYTE> stream;
    return stream;
  }

  FakeBridge() {
    Com5Event() = nullptr;
    Com5Stream().clear();
    DriverOps d = RealDriverOps();
    d.InitDevice = [] { return 0; };
    d.GetMaxComNum = [] { return 255; };
    d.GetComInfo = [](BYTE* states, int count) {
      std::fill(states, states + count, BYTE{3});
      return 1;
    };
    d.EnumationComNumber = [](DWORD) { return 0; };
    d.ChangeComNumber = [](DWORD, DWORD) { return 0; };
    d.RegEvent = [](DWORD com, HANDLE event) {
      std::lock_guard lock(Lock());
      if (com == 5) Com5Event() = event;
      return 0;
    };
    d.UnRegEvent = [](DWORD) { return 0; };
    d.GetWrittenCount = [](DWORD com, DWORD* count) {
      std::lock_guard lock(Lock());
      *count = com == 5 ? static_cast<DWORD>(Com5Stream().size()) : 0;
      return 0;
    };
    d.ReadFromCom = [](DWORD com, DWORD* length, BYTE* buffer) {
      std::lock_guard lock(Lock());
      auto& stream = Com5Stream();
      const DWORD n = com == 5 ? std::min<DWORD>(*length, static_cast<DWORD>(stream.size())) : 0;
      std::copy(stream.begin(), stream.begin() + n, buffer);
      stream.erase(stream.begin(), stream.begin() + n);
      *length = n;
      return 0;
    };
    d.WriteToCom = [](DWORD, DWORD* length, const BYTE*) { return 0; };
    d.GetComPara = [](int, int*, int*, int*, int*) { return 0; };
    d.PnPRefresh = [] { return 0; };
    d.ReCreateAllExistingCom = [] { return 1; };
    d.SetReadExtendTimeout = [](DWORD) { return 0; };
    d.CanOpenComExclusively = [](int) { return true; };
    d.WaitDriverHostGone = nullptr;  // a fake driver never ends: nothing to watch
    SetDriverOps(d);
    LinkOps l = RealLinkOps();
    l.StartListen = [](const char*, int) { return 1; };
    l.StopListen = [] { return 1; };
    l.OpenConnect = [](const char*, int, const char*, int) { return 1; };
    l.CloseAllConnect = [] { return 1; };
    SetLinkOps(l);
  }
  ~FakeBridge() {
    SetDriverOps(RealDriverOps());
    SetLinkOps(RealLinkOps());
  }
};

TEST_F(MainFrameTest, ProtocolErrorFromAReaderThreadReachesTheLogOnTheWindowThread) {
  FakeBridge bridge;
  theApp.m_bMapToOneVcom = 1;  // every channel on COM5: its port object exists without a device
  theApp.m_nVcomNum = 5;
  CMainFrame* frame = MakeFrame();
  frame->OnStartTransmit();
  ASSERT_TRUE(frame->IsTransmitting());
  HANDLE event;
  {
    std::lock_guard lock(FakeBridge::Lock());
    event = FakeBridge::Com5Event();
  }
  ASSERT_NE(event, nullptr);

  std::vector<QThread*> threads;
  QObject::connect(frame->LogList()->model(), &QAbstractItemModel::rowsInserted, frame,
                   [&] { threads.push_back(QThread::currentThread()); });
  {
    // An escape the output stream never carries: the reader thread reads it and finds the error.
    std::lock_guard lock(FakeBridge::Lock());
    FakeBridge::Com5Stream() = {0x41, 0xFA, 0x05};
  }
  SetEvent(event);
  QTRY_VERIFY_WITH_TIMEOUT(
      frame->LogList()->count() > 0 &&
          frame->LogList()->item(frame->LogList()->count() - 1)->text().endsWith("  protocol error!"),
      5000);
  ASSERT_FALSE(threads.empty());
  for (QThread* t : threads) EXPECT_EQ(t, frame->thread());
  frame->OnStopTransmit();
}

// A hive that cannot be written (a full disk) reaches the log pane, on the window thread, once for
// each file and cause: the auto-run box, whose write itself says nothing, writes two hives, and a
// thread of the bridge may write one too.
TEST_F(MainFrameTest, HiveThatCannotBeWrittenIsToldInTheLogPaneOnce) {
  CMainFrame* frame = MakeFrame();
  const auto savedLog = theApp.m_hooks.log;
  theApp.m_hooks.log = [frame](const std::string& text) { frame->AddLog(QString::fromStdString(text)); };
  theApp.TakeFileReports();
  const auto paneLines = [frame](const QString& part) {
    std::vector<std::string> lines;
    for (int i = 0; i < frame->LogList()->count(); ++i)
      if (frame->LogList()->item(i)->text().contains(part))
        lines.push_back(frame->LogList()->item(i)->text().toStdString());
    return lines;
  };
  std::vector<QThread*> threads;
  QObject::connect(frame->LogList()->model(), &QAbstractItemModel::rowsInserted, frame,
                   [&] { threads.push_back(QThread::currentThread()); });
  auto* autoRun = frame->findChild<QCheckBox*>(QStringLiteral("autoRun"));
  ASSERT_NE(autoRun, nullptr);
  {
    velto_test::ScopedFullDisk full(0);
    autoRun->click();
    autoRun->click();
    std::thread([] {
      HKEY key = nullptr;
      RegCreateKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\FromAThread", &key);
    }).join();
  }
  // The thread's line comes by the window thread's event loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (paneLines(QStringLiteral("could not be written")).size() < 3 && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(paneLines(QStringLiteral("could not be written")).size(), 3u);
  for (const char* file : {"/registry/machine.reg", "/registry/user.reg", "/registry/hardware.reg"})
    EXPECT_EQ(paneLines(QString::fromStdString(m_root + file + ": File too large)")).size(), 1u) << file;
  for (QThread* t : threads) EXPECT_EQ(t, frame->thread());
  theApp.m_hooks.log = savedLog;
  velto::SetStoredFileReport(nullptr);
}

TEST_F(MainFrameTest, ImportThatLeftEntriesOutSaysSo) {
  CMainFrame* frame = MakeFrame();
  CArchiveWriter w;
  w.WriteU32(2);
  w.WriteString("site");
  w.WriteU16(8001);
  w.WriteI16(1);
  w.WriteU32(0);
  w.WriteI16(0);
  w.WriteU32(0);
  for (const char* mac : {"00.11.22.33.44.55", "AA=BB"}) {
    w.WriteI16(3);
    w.WriteI16(1);
    w.WriteString(mac);
  }
  w.WriteU32(128);  // the priority the other tests start from
  const std::string path = ProgramFile("odd.rkc");
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(w.Data().data(), static_cast<qint64>(w.Data().size()));
  file.close();

  velto::ui::SetFileDialogHandler([&](const velto::ui::FileDialogRequest&) { return QString::fromStdString(path); });
  std::vector<std::string> boxes;
  velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
    boxes.push_back(box.text.toStdString());
    return IDOK;
  });
  frame->OnCommand(ID_IMPORT_CONFIG);
  velto::ui::SetFileDialogHandler(nullptr);
  EXPECT_EQ(boxes, std::vector<std::string>{
                       "The config file was imported in part: the entries left out are named in the log."});
  EXPECT_EQ(theApp.m_mapComMap, (std::map<std::string, int>{{"00.11.22.33.44.55+1", 3}}));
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
  EXPECT_EQ(texts, QStringList({"Show Mainframe", "Start Transmitting", "Stop Transmitting", "&Exit"}));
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

// Face.ini by hand: every line the start does not take as written is told with its number, a copy
// as the user left it is kept before the start writes the file, and the file written reads back
// as the start read it, so the next start says nothing and keeps no copy. A file read as written
// is told nothing and kept nowhere.
TEST_F(MainFrameTest, AHandEditedFaceIniIsToldLineByLineAndKeptAsideBeforeItIsWritten) {
  // What the line account makes of a line is its own: the start then writes what it read.
  constexpr int kAsRead = std::numeric_limits<int>::min();
  struct Case {
    const char* name;
    std::string text;
    int skin, toolbar;               // what the start reads
    std::vector<std::string> notes;  // the start's Face.ini lines, each begins so (the account says why)
  };
  const std::string leftOut = "; the next save of the look leaves it out.";
  const Case cases[] = {
      {"as written", "\xEF\xBB\xBF; my look\r\n[facesetting]\r\n\r\nskinstyle = 2\r\nToolbarStyle=1\r\n", 2, 1, {}},
      {"a value no skin has, kept as it is", "[FaceSetting]\nSkinStyle=7\nToolbarStyle=0\n", 7, 0, {}},
      {"a sign", "[FaceSetting]\nSkinStyle=+7\nToolbarStyle=1\n", 7, 1,
       {"Face.ini line 2: \"SkinStyle=+7\" is read as SkinStyle=7; the next save of the look writes that."}},
      {"a NUL byte", std::string("[FaceSetting]\nSkinStyle=1") + '\0' + "\nToolbarStyle=2\n", kAsRead, 2,
       {"Face.ini line 2: \"SkinStyle=1\\x00\" "}},
      {"more than an int holds", "[FaceSetting]\nSkinStyle=99999999999\n", -1, 0,
       {"Face.ini line 2: \"SkinStyle=99999999999\" is read as SkinStyle=-1; the next save of the look writes that."}},
      {"not a number", "[FaceSetting]\nToolbarStyle=Office\nSkinStyle=\"1\"\n", 1, 0,
       {"Face.ini line 2: \"ToolbarStyle=Office\" is read as ToolbarStyle=0; the next save of the look writes that.",
        "Face.ini line 3: \"SkinStyle=\"1\"\" is read as SkinStyle=1; the next save of the look writes that."}},
      {"a key again, a key no program reads", "[FaceSetting]\nSkinStyle=1\nSkin=2\nSKINSTYLE=2\n", 1, 0,
       {"Face.ini line 3: \"Skin=2\" is not read: [FaceSetting] holds only SkinStyle and ToolbarStyle" + leftOut,
        "Face.ini line 4: \"SKINSTYLE=2\" is not read: SKINSTYLE stands earlier (line 2) and only the first is "
        "read" +
            leftOut}},
      {"other sections and a key above them", "SkinStyle=2\n[Look]\nSkinStyle=1\n[FaceSetting]\nToolbarStyle=3\n",
       0, 3,
       {"Face.ini line 1: \"SkinStyle=2\" stands above every section header, so it is not read" + leftOut,
        "Face.ini line 2: \"[Look]\" names a section that no program reads" + leftOut,
        "Face.ini line 3: \"SkinStyle=1\" is not read: it is in [Look], a section that no program reads" + leftOut}},
      {"the section again", "[FaceSetting]\nSkinStyle=1\n[FaceSetting]\nToolbarStyle=2\n", 1, 0,
       {"Face.ini line 3: \"[FaceSetting]\" opens [FaceSetting] again (first at line 1); only the first is read" +
            leftOut,
        "Face.ini line 4: \"ToolbarStyle=2\" is not read: it is under the [FaceSetting] of line 3, which stands "
        "again" +
            leftOut}},
      {"a header typed wrong", "[FaceSetting}\nSkinStyle=2\n", 0, 0,
       {"Face.ini line 1: \"[FaceSetting}\" is not read: ",
        "Face.ini line 2: \"SkinStyle=2\" is not read: it stands under line 1, which is no section header" +
            leftOut}},
  };
  const std::string path = ProgramFile("Face.ini");
  const auto savedLog = theApp.m_hooks.log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"Face.ini", "Face.ini.damaged", "Face.ini.damaged.1"})
      QFile::remove(QString::fromStdString(ProgramFile(name)));
    ASSERT_TRUE(velto::WriteFileAtomically(path, c.text));
    std::vector<std::string> logged;
    theApp.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
    auto start = [&] {
      logged.clear();
      MakeFrame();
      m_frame->m_bExitConfirmed = 1;
      delete m_frame.data();
      return logged;
    };

    const std::vector<std::string> first = start();
    const bool told = !c.notes.empty();
    ASSERT_EQ(first.size(), told ? c.notes.size() + 1 : 0u) << ::testing::PrintToString(first);
    for (std::size_t i = 0; i < c.notes.size(); ++i)
      EXPECT_EQ(first[i].rfind(c.notes[i], 0), 0u) << first[i] << "\n  does not begin with\n" << c.notes[i];
    std::string kept;
    if (told) {
      EXPECT_EQ(first.back(),
                "Face.ini is not read as written (the lines above say where): a copy as you left it is kept as "
                "Face.ini.damaged, and Face.ini is written from what was read.");
      ASSERT_TRUE(velto::ReadWholeFile(ProgramFile("Face.ini.damaged"), kept));
      EXPECT_EQ(kept, c.text) << "the copy is not the file as the user left it";
    } else {
      EXPECT_FALSE(QFile::exists(QString::fromStdString(ProgramFile("Face.ini.damaged"))));
    }
    // What the start wrote reads back as it read the file.
    int skin = c.skin;
    if (skin == kAsRead) {
      const std::string scratch = m_root + "/scratch/";
      QDir().mkpath(QString::fromStdString(scratch));
      ASSERT_TRUE(velto::WriteFileAtomically(scratch + "Face.ini", c.text));
      skin = CFaceIni([](const std::string&, const std::string&) {}, scratch).SkinStyle();
    }
    CIniFile written(path);
    EXPECT_EQ(written.GetInt("FaceSetting", "SkinStyle", -99), skin);
    EXPECT_EQ(written.GetInt("FaceSetting", "ToolbarStyle", -99), c.toolbar);
    std::string after;
    ASSERT_TRUE(velto::ReadWholeFile(path, after));
    if (!told) {
      EXPECT_EQ(after, c.text) << "a file read as written was changed";
    }

    EXPECT_EQ(start(), std::vector<std::string>()) << "the second start still finds lines to tell";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ProgramFile("Face.ini.damaged.1"))));
    std::string again;
    ASSERT_TRUE(velto::ReadWholeFile(path, again));
    EXPECT_EQ(again, after);
  }
  theApp.m_hooks.log = savedLog;
}

// A look file of the Styles folder that cannot be read is told once per run, however often a look
// is applied (the start alone applies it three times).
TEST_F(MainFrameTest, AStylesFileThatCannotBeReadIsToldOncePerFileAndReason) {
  const std::string styles = ProgramFile("Styles");
  QDir().mkpath(QString::fromStdString(styles));
  ASSERT_EQ(::mkfifo((styles + "/Office2007.cjstyles").c_str(), 0600), 0);
  {
    QFile skin(QString::fromStdString(styles + "/WinXP.Luna.cjstyles"));
    ASSERT_TRUE(skin.open(QIODevice::WriteOnly));
    skin.write("QMainWindow { background: @Window; }");
  }
  ASSERT_EQ(::mkfifo((styles + "/NormalBlue.INI").c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  CMainFrame* frame = MakeFrame();
  for (UINT command : {ID_SKIN_HEART_OF_SEA, ID_TOOLBAR_OFFICE_XP, ID_SKIN_ROMANTIC, ID_SKIN_HEART_OF_SEA})
    EXPECT_TRUE(frame->OnCommand(command));
  const QString told = QString::fromStdString(testing::internal::GetCapturedStderr());
  for (const char* file : {"/Office2007.cjstyles", "/NormalBlue.INI"}) {
    const QString line = QString::fromStdString(styles + file) + QStringLiteral(" cannot be read (");
    EXPECT_EQ(told.count(line), 1) << file << " in:\n" << told.toStdString();
  }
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
      {"idle, nothing selected",
       false,
       false,
       0,
       false,
       {{ID_START_TRANSMIT, true},
        {ID_STOP_TRANSMIT, false},
        {ID_MANUAL_ADD, true},
        {ID_SETTING, false},
        {ID_DELETE_DEVICE, false},
        {ID_LOCK_SYSTEM, true},
        {ID_UNLOCK_SYSTEM, false},
        {ID_PRIORITY_HIGH, true},
        {ID_START_MONITOR, false},
        {ID_BATCH_SETTING, false}}},
      {"one configurable row",
       false,
       false,
       1,
       false,
       {{ID_SETTING, true},
        {ID_QUICK_SETTING, true},
        {ID_RESET_DEVICE, true},
        {ID_WEB_PASSWORD, true},
        {ID_DELETE_DEVICE, true},
        {ID_BATCH_SETTING, false}}},
      {"two configurable rows",
       false,
       false,
       2,
       false,
       {{ID_SETTING, false}, {ID_BATCH_SETTING, true}, {ID_DELETE_DEVICE, false}}},
      {"transmitting, one row",
       false,
       true,
       1,
       true,
       {{ID_START_TRANSMIT, false},
        {ID_STOP_TRANSMIT, true},
        {ID_DELETE_DEVICE, false},
        {ID_SETTING, true},
        {ID_PRIORITY_LOW, false},
        {ID_DELAY_COMPENSATE, false},
        {ID_IMPORT_CONFIG, false},
        {ID_START_MONITOR, true}}},
      {"transmitting, no monitored row", false, true, 0, false, {{ID_START_MONITOR, false}}},
      {"locked, one row selected before",
       true,
       true,
       1,
       true,
       {{ID_SETTING, false},
        {ID_QUICK_SETTING, false},
        {ID_DEFAULT_SETTING, false},
        {ID_QUERY_STATUS, false},
        {ID_RESET_DEVICE, false},
        {ID_WEB_PASSWORD, false},
        {ID_STOP_TRANSMIT, false},
        {ID_START_MONITOR, false},
        {ID_UNLOCK_SYSTEM, true},
        {ID_LOCK_SYSTEM, false},
        {ID_APP_EXIT, true},
        {ID_SKIN_NORTH_SCENE, true},
        {ID_VIEW_TOOLBAR, true},
        {ID_SHOW_SEND_RECEIVE, true},
        {ID_HELP, true},
        {ID_APP_ABOUT, true},
        {ID_SYSTEM_PASSWORD, false},
        {ID_SEARCH_DEVICE, false}}},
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
  const std::pair<const char*, int> cases[] = {{"65535", 8000}, {"70000", 8000}, {"abc", 8000},
                                               {"0", 8000},     {"1", 1},        {"65534", 65534}};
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

  // When the driver cannot list its numbers, the list stays empty and the stored number stays:
  // nothing is known against it. The update rule does not ask again on every idle pass; opening
  // the list does.
  static int asked = 0;
  asked = 0;
  DriverOps failing = Driver();
  failing.GetComInfo = [](unsigned char*, int) {
    ++asked;
    return 0;
  };
  SetDriverOps(failing);
  frame->OnComDropDown();
  EXPECT_EQ(frame->ComCombo()->count(), 0);
  EXPECT_EQ(theApp.m_nVcomNum, 9);
  for (int i = 0; i < 5; ++i) {
    frame->UpdateCommandUI();
    QApplication::processEvents();
  }
  EXPECT_EQ(asked, 1);
  frame->ComCombo()->showPopup();
  EXPECT_EQ(asked, 2);
  frame->ComCombo()->hidePopup();
  theApp.SaveGeneralSettings(theApp.GetConfigIni());
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("General", "VcomNum", -1), 9);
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
  RegSetValueEx(key, "VeltoManager", 0, REG_SZ, reinterpret_cast<const BYTE*>(exe.data()),
                static_cast<DWORD>(exe.size()));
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

// ---- the window at first sight ----

bool EveryToolBarItemShows(CMainFrame* frame, std::string& why) {
  for (QToolBar* bar : {frame->MainToolBar(), frame->ConfigToolBar()}) {
    auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    if (more && more->isVisible()) {
      why = bar->objectName().toStdString() + " ends in its extension button";
      return false;
    }
    for (QAction* a : bar->actions()) {
      QWidget* w = bar->widgetForAction(a);
      if (!w || a->isSeparator()) continue;
      const QRect inside = bar->contentsRect();
      if (!w->isVisible() || !inside.contains(w->geometry())) {
        why = bar->objectName().toStdString() + ": item " + std::to_string(bar->actions().indexOf(a)) + " is cut";
        return false;
      }
    }
  }
  return true;
}

TEST_F(MainFrameTest, FirstWindowShowsEveryToolBarItemAndTheUsersSizeComesBack) {
  auto tray = std::make_unique<FakeTray>();
  m_frame = new CMainFrame(std::move(tray));
  ASSERT_EQ(m_frame->OnCreate(), 0);
  m_frame->ShowAtStart();
  QApplication::processEvents();
  std::string why;
  EXPECT_TRUE(EveryToolBarItemShows(m_frame, why)) << why;
  // No toolbar reaches under the menu bar, where a click on a menu title could press a button.
  for (QToolBar* bar : {m_frame->MainToolBar(), m_frame->ConfigToolBar()})
    EXPECT_GE(bar->geometry().top(), m_frame->menuBar()->geometry().bottom() + 1) << bar->objectName().toStdString();
  // Also where the desktop does not maximise (no window manager): the first size itself.
  m_frame->showNormal();
  m_frame->resize(m_frame->FirstSize());
  QApplication::processEvents();
  EXPECT_TRUE(EveryToolBarItemShows(m_frame, why)) << why << " at " << m_frame->width();
  Screenshot(m_frame, "mainframe_first_size");

  // The user's size is kept, and so is whether the window was maximised.
  m_frame->resize(1000, 640);
  QApplication::processEvents();
  m_frame->m_bExitConfirmed = 1;
  delete m_frame.data();
  m_frame = new CMainFrame(std::make_unique<FakeTray>());
  ASSERT_EQ(m_frame->OnCreate(), 0);
  m_frame->ShowAtStart();
  QApplication::processEvents();
  EXPECT_FALSE(m_frame->isMaximized());
  EXPECT_EQ(m_frame->size(), QSize(1000, 640));
}

TEST_F(MainFrameTest, ToolBarIconsAreOneSizeAndGreyWhenDisabled) {
  CMainFrame* frame = MakeFrame();
  QApplication::processEvents();
  QToolBar* bar = frame->MainToolBar();
  const QSize size = bar->iconSize();
  int height = -1;
  int textTop = -1;
  for (QAction* a : bar->actions()) {
    if (a->isSeparator()) continue;
    SCOPED_TRACE(a->iconText().toStdString());
    EXPECT_EQ(a->icon().actualSize(size), size);
    const QImage normal = a->icon().pixmap(size, QIcon::Normal).toImage();
    const QImage disabled = a->icon().pixmap(size, QIcon::Disabled).toImage();
    EXPECT_NE(normal, disabled);
    // Greyed: no pixel of the disabled form has a colour.
    bool grey = true;
    for (int y = 0; y < disabled.height(); ++y)
      for (int x = 0; x < disabled.width(); ++x) {
        const QColor c = disabled.pixelColor(x, y);
        if (c.alpha() > 0 && std::abs(c.red() - c.green()) + std::abs(c.green() - c.blue()) > 12) grey = false;
      }
    EXPECT_TRUE(grey);
    // Every button the same height, so that the labels line up.
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
    ASSERT_NE(button, nullptr);
    if (height < 0) height = button->sizeHint().height();
    EXPECT_EQ(button->sizeHint().height(), height);
    if (textTop < 0) textTop = button->geometry().top();
    EXPECT_EQ(button->geometry().top(), textTop);
  }
}

TEST_F(MainFrameTest, EditedCellLeavesNoBoxInTheConnectCell) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  view->FindOrAddRecord(QStringLiteral("00.1E.C0.A1.B2.C3"), 1)->SetConnected(1);
  view->FindOrAddRecord(QStringLiteral("00.1E.C0.A1.B2.C3"), 2);
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  view->setFocus();
  const QModelIndex cell = view->Model().index(0, COLUMN_VIRTUAL_COM);
  view->setCurrentIndex(cell);
  view->edit(cell);
  auto* editor = view->findChild<QComboBox*>();
  ASSERT_NE(editor, nullptr);
  editor->setCurrentText(QStringLiteral("COM3"));
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_EQ(view->FindRecord(QStringLiteral("00.1E.C0.A1.B2.C3+1"))->GetVirtualCom(), 3);
  ASSERT_TRUE(view->hasFocus());
  view->Populate();  // as every device that connects does (FindOrAddRecord)
  QApplication::processEvents();

  const QImage image = view->viewport()->grab().toImage();
  for (int row = 0; row < view->Model().rowCount(); ++row) {
    // Right of the icon, inside the grid lines, the Connect cell is one colour.
    const QRect r = view->visualRect(view->Model().index(row, COLUMN_CONNECT)).adjusted(24, 3, -3, -3);
    std::set<QRgb> colours;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) colours.insert(image.pixel(x, y));
    EXPECT_EQ(colours.size(), 1u) << "row " << row;
  }
  Screenshot(frame, "mainframe_after_edit");
}

// ---- the listening port ----

int g_listenedOn = 0;

TEST_F(MainFrameTest, TypedPortIsTakenOrRefusedBeforeTheCommandRuns) {
  LinkOps links = Links();
  links.StartListen = [](const char*, int port) {
    g_listenedOn = port;
    return 0;  // refused: the frame goes back to idle
  };
  SetLinkOps(links);
  CMainFrame* frame = MakeFrame();
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  QLineEdit* edit = frame->PortEdit();
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("9100"));
  ASSERT_TRUE(edit->hasFocus());  // still typing: no update has taken it
  ASSERT_EQ(theApp.m_nLocalPort, 8000);

  g_listenedOn = 0;
  QTest::mouseClick(frame->MainToolBar()->widgetForAction(frame->Action(ID_START_TRANSMIT)), Qt::LeftButton);
  EXPECT_EQ(theApp.m_nLocalPort, 9100);
  EXPECT_EQ(g_listenedOn, 9100);
  EXPECT_FALSE(frame->IsTransmitting());

  // Not a port: the command still runs, on the port in force, and the log says why.
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("70000"));
  const int lines = frame->LogList()->count();
  QTest::mouseClick(frame->MainToolBar()->widgetForAction(frame->Action(ID_START_TRANSMIT)), Qt::LeftButton);
  EXPECT_EQ(g_listenedOn, 9100);
  EXPECT_EQ(edit->text(), "9100");
  bool said = false;
  for (int i = 0; i < frame->LogList()->count(); ++i)
    said |= frame->LogList()->item(i)->text().endsWith(
        "The listening port must be a number from 1 to 65534; it stays 9100.");
  EXPECT_TRUE(said) << lines;

  // Return takes the port at once, though the focus stays in the edit.
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("9200"));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(theApp.m_nLocalPort, 9200);
  frame->Transmission().m_bTransmitting = 0;
}

// ---- without a system tray ----

// Without a tray icon the close box only minimises: the window stays in the taskbar.
void ExpectCloseOnlyMinimises(CMainFrame* frame) {
  EXPECT_FALSE(frame->close());
  QApplication::processEvents();
  EXPECT_FALSE(frame->isHidden());
  EXPECT_TRUE(frame->isMinimized());
  EXPECT_FALSE(frame->IsHiddenInTray());
}

TEST_F(MainFrameTest, WithoutATrayCloseAndMinimiseOnlyMinimise) {
  CMainFrame* frame = MakeFrame();
  m_tray->available = false;
  ExpectCloseOnlyMinimises(frame);

  frame->showMaximized();
  frame->setWindowState(Qt::WindowMinimized);
  QTest::qWait(200);
  EXPECT_FALSE(frame->isHidden());
  EXPECT_TRUE(frame->isMinimized());
  EXPECT_FALSE(frame->IsHiddenInTray());
  EXPECT_EQ(g_pMainFrame, frame);
}

// ---- the device list's columns ----

// Every shown column lies inside the view, none narrower than its title as the header paints it
// (in bold over the columns of a selected row, where it highlights them), and the view has no
// horizontal scroll bar.
std::string ColumnsFit(CQuintaroView* view) {
  const int width = view->viewport()->width();
  int right = 0;
  for (int c = 0; c < COLUMN_COUNT; ++c) {
    if (view->isColumnHidden(c)) continue;
    const std::string title = view->Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
    const QHeaderView* header = view->horizontalHeader();
    QFont painted = header->font();
    if (header->highlightSections() && view->selectionModel()->hasSelection()) painted.setBold(true);
    // The title, and the sort arrow where it shows.
    const int needed = c == header->sortIndicatorSection()
                           ? header->sectionSizeHint(c)
                           : QFontMetrics(painted).horizontalAdvance(QString::fromStdString(title)) +
                                 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    if (view->columnWidth(c) < needed) return title + " is narrower than its title";
    right = view->columnViewportPosition(c) + view->columnWidth(c);
    if (right > width) return title + " ends at " + std::to_string(right) + " of " + std::to_string(width);
  }
  if (right != width) return "the columns end at " + std::to_string(right) + ", not at " + std::to_string(width);
  if (view->horizontalScrollBar()->isVisible()) return "a horizontal scroll bar shows";
  return {};
}

TEST_F(MainFrameTest, ColumnsFitTheViewAtTheFirstSizeAndOnALaptopScreen) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  for (unsigned channel = 1; channel <= 4; ++channel) {
    CPortRecord* row = view->FindOrAddRecord(QStringLiteral("02.7B.D3.A1.B2.C3"), channel);
    row->SetPeerAddress(QStringLiteral("192.168.100.200"));
    row->SetModel(7);
    row->SetName(QStringLiteral("Line %1").arg(channel));
    row->SetConnected(1);
  }
  frame->showNormal();
  // A selected row, as after any click in the list.
  view->selectRow(0);
  struct Case {
    int width;
    bool sendReceive;
    const char* screenshot;
  } cases[] = {{1003, true, "mainframe-1003"},
               {1003, false, nullptr},
               {1366, true, "mainframe-1366"},
               {1366, false, nullptr},
               {1600, true, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + (c.sendReceive ? " with" : " without") + " Send/Receive");
    if ((theApp.m_bShowSendReceiveIcon != 0) != c.sendReceive) frame->OnCommand(ID_SHOW_SEND_RECEIVE);
    frame->resize(c.width, 700);
    QApplication::processEvents();
    EXPECT_EQ(ColumnsFit(view), "");
    // The addresses are shown whole.
    const QModelIndex mac = view->Model().index(0, COLUMN_MAC);
    const QModelIndex ip = view->Model().index(0, COLUMN_IP);
    EXPECT_GE(view->columnWidth(COLUMN_MAC), view->fontMetrics().horizontalAdvance(mac.data().toString()) + 8);
    EXPECT_GE(view->columnWidth(COLUMN_IP), view->fontMetrics().horizontalAdvance(ip.data().toString()) + 8);
    if (c.screenshot) Screenshot(frame, c.screenshot);
  }

  // Sorted by a column with a long title: its arrow fits beside the title.
  frame->resize(1003, 700);
  QApplication::processEvents();
  const QHeaderView* header = view->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionViewportPosition(COLUMN_CONFIGURABLE) + 10, header->height() / 2));
  QApplication::processEvents();
  ASSERT_EQ(header->sortIndicatorSection(), COLUMN_CONFIGURABLE);
  EXPECT_EQ(ColumnsFit(view), "");

  // A column the user widens keeps its width; the others give way and all still fit, also after
  // the window changes size.
  frame->resize(1366, 700);
  QApplication::processEvents();
  view->horizontalHeader()->resizeSection(COLUMN_NAME, 260);
  QApplication::processEvents();
  EXPECT_EQ(view->columnWidth(COLUMN_NAME), 260);
  EXPECT_EQ(ColumnsFit(view), "");
  frame->resize(1200, 700);
  QApplication::processEvents();
  EXPECT_EQ(ColumnsFit(view), "");
  EXPECT_GT(view->columnWidth(COLUMN_NAME), view->columnWidth(COLUMN_MODEL));
}

TEST(ColumnFit, SharesByWeightAboveEachMinimum) {
  struct Case {
    const char* what;
    std::vector<ColumnShare> columns;
    int available;
    std::vector<int> widths;
  } cases[] = {
      {"by weight", {{1, 0, true}, {3, 0, true}}, 400, {100, 300}},
      {"a hidden column takes nothing", {{1, 0, true}, {5, 0, false}, {1, 0, true}}, 300, {150, 0, 150}},
      {"a minimum holds, the rest share", {{1, 150, true}, {1, 0, true}, {2, 0, true}}, 400, {150, 83, 167}},
      {"rounding leftovers end at the right", {{1, 0, true}, {1, 0, true}, {1, 0, true}}, 100, {33, 33, 34}},
      {"too narrow: each at its minimum", {{1, 80, true}, {1, 90, true}}, 100, {80, 90}},
      {"a column of weight 0 keeps its minimum", {{0, 60, true}, {1, 0, true}}, 200, {60, 140}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FitColumnWidths(c.columns, c.available), c.widths);
  }
}

// ---- the Virtual COM cell while it cannot be edited ----

TEST_F(MainFrameTest, VirtualComCellSaysWhyItCannotBeChangedWhileTransmitting) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  view->FindOrAddRecord(QStringLiteral("02.7B.D3.00.00.01"), 1);
  const QModelIndex cell = view->Model().index(0, COLUMN_VIRTUAL_COM);
  EXPECT_FALSE(cell.data(Qt::ToolTipRole).isValid());  // editable: nothing to explain

  // As Start Transmitting leaves the list.
  frame->Transmission().m_bTransmitting = 1;
  view->SetInPlaceEditing(false);
  const QString why =
      QStringLiteral("The virtual COM port cannot be changed while transmitting: stop transmitting first.");
  EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), why);
  const QPoint at = view->visualRect(cell).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QApplication::processEvents();
  EXPECT_EQ(view->findChild<QComboBox*>(), nullptr);  // no choice list opened
  EXPECT_EQ(frame->statusBar()->currentMessage(), why);
  Screenshot(frame, "virtual-com-locked");

  // One port for every channel: the cell names the toolbar's switch instead.
  frame->Transmission().m_bTransmitting = 0;
  theApp.m_bMapToOneVcom = 1;
  EXPECT_TRUE(cell.data(Qt::ToolTipRole).toString().contains("Map all Velto port to one virtual serial port"));
  theApp.m_bMapToOneVcom = 0;
  view->SetInPlaceEditing(true);
  EXPECT_FALSE(cell.data(Qt::ToolTipRole).isValid());
}

// A number typed into a Virtual COM cell whose editor is still open when Start Transmitting is
// clicked is committed first, as a click elsewhere commits it: the row is bridged to it, and the
// status bar says what Enter would have said; a text Enter refuses is refused the same way and the
// row starts with its number. A device that connects while the user types (the list is rebuilt)
// leaves the editor open with what was typed. Qt warns of nothing in all of it.
TEST_F(MainFrameTest, OpenVirtualComEditorIsCommittedBeforeStartTransmittingAndOutlivesARebuild) {
  FakeBridge bridge;
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  const std::string key = "02.7B.D3.00.00.01+1";
  CPortRecord* row = view->FindOrAddRecord(QStringLiteral("02.7B.D3.00.00.01"), 1);
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  const velto_test::ScopedQtWarnings warnings;
  const auto openEditorAndType = [&](const QString& typed) -> QComboBox* {
    view->setFocus();
    view->setCurrentIndex(view->Model().index(view->Model().RowOf(row), COLUMN_VIRTUAL_COM));
    QTest::keyClick(view, Qt::Key_F2);
    auto* editor = view->findChild<QComboBox*>();
    if (editor == nullptr) return nullptr;
    QTest::keyClicks(QApplication::focusWidget(), typed);
    return editor;
  };
  const struct {
    const char* typed;
    int bridged;  // the row's number, and the port object made for it
    std::string said;
  } cases[] = {
      {"5", 5, "COM5 for this row from the next Start Transmitting. COM3 itself stays (see the log)."},
      {"5x", 3,
       "\"5x\" is no COM number: type a number from the cell's list, such as 5 or COM5, or leave the cell empty for "
       "no port. The row keeps COM3."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    row->SetVirtualCom(3);
    theApp.m_mapComMap[key] = 3;
    ASSERT_NE(openEditorAndType(QString::fromLatin1(c.typed)), nullptr) << "no editor opened";
    if (c.bridged == 5) Screenshot(frame, "virtual-com-open-at-start");
    QTest::mouseClick(frame->MainToolBar()->widgetForAction(frame->Action(ID_START_TRANSMIT)), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(frame->IsTransmitting());
    EXPECT_EQ(row->GetVirtualCom(), c.bridged);
    EXPECT_EQ(theApp.m_mapComMap.at(key), c.bridged);
    {
      std::lock_guard<std::recursive_mutex> table(g_portTableLock);
      EXPECT_NE(g_portTable[c.bridged - 1], nullptr) << "no port object for COM" << c.bridged;
    }
    EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), c.said);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->findChild<QComboBox*>(), nullptr) << "the editor stayed open";
    frame->OnStopTransmit();
  }

  // A device connects while "7" is typed: the list is rebuilt, the typing goes on.
  row->SetVirtualCom(3);
  ASSERT_NE(openEditorAndType(QStringLiteral("7")), nullptr);
  view->FindOrAddRecord(QStringLiteral("02.7B.D3.00.00.02"), 1);
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* editor = view->findChild<QComboBox*>();
  ASSERT_NE(editor, nullptr) << "the rebuild closed the editor";
  EXPECT_EQ(editor->currentText(), "7");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(row->GetVirtualCom(), 7);
  EXPECT_TRUE(warnings.Warnings().isEmpty()) << warnings.Warnings().join('\n').toStdString();
}

// ---- closing, with and without a tray icon ----

TEST_F(MainFrameTest, CloseHidesToTheTrayOnlyWhileATrayIconShows) {
  bool trayPresent = false;  // the tray host has not started yet
  auto tray = std::make_unique<QtTrayIcon>([&] { return trayPresent; });
  QtTrayIcon* real = tray.get();
  m_frame = new CMainFrame(std::move(tray));
  ASSERT_EQ(m_frame->OnCreate(), 0);
  CMainFrame* frame = m_frame;
  frame->showMaximized();
  QApplication::processEvents();
  EXPECT_EQ(real->Icon(), nullptr);

  // No icon: closing leaves the window reachable, in the taskbar.
  ExpectCloseOnlyMinimises(frame);

  // The tray host comes up: the icon appears, and from then on closing hides in the tray.
  frame->showMaximized();
  trayPresent = true;
  frame->OnTrayPoll();
  ASSERT_NE(real->Icon(), nullptr);
  EXPECT_TRUE(real->Icon()->isVisible());
  EXPECT_EQ(real->Icon()->toolTip(), "Varessa");
  EXPECT_FALSE(frame->close());
  EXPECT_TRUE(frame->isHidden());
  EXPECT_TRUE(frame->IsHiddenInTray());
  EXPECT_TRUE(frame->GetCommandState(ID_SHOW_MAINFRAME).enabled);

  // The tray host goes away with the window in it: the window comes back to the taskbar.
  trayPresent = false;
  frame->OnTrayPoll();
  QApplication::processEvents();
  EXPECT_FALSE(frame->isHidden());
  EXPECT_FALSE(frame->IsHiddenInTray());

  // Shown by any means (here a second start would show it), the window is no longer in the tray.
  trayPresent = true;
  frame->showMaximized();
  EXPECT_FALSE(frame->close());
  ASSERT_TRUE(frame->IsHiddenInTray());
  frame->show();
  EXPECT_FALSE(frame->IsHiddenInTray());
  EXPECT_FALSE(frame->GetCommandState(ID_SHOW_MAINFRAME).enabled);
  EXPECT_TRUE(frame->isMaximized());
}

// Window managers that report a minimised window as minimised only: a window that was
// maximised still comes back maximised, whoever restores it.
TEST_F(MainFrameTest, AMaximisedWindowComesBackMaximisedFromTheTaskbar) {
  CMainFrame* frame = MakeFrame();
  m_tray->available = false;
  ASSERT_TRUE(frame->isMaximized());
  frame->setWindowState(Qt::WindowMinimized);
  frame->setWindowState(Qt::WindowNoState);
  EXPECT_TRUE(frame->isMaximized());
  // One the user had left normal stays normal.
  frame->showNormal();
  frame->setWindowState(Qt::WindowMinimized);
  frame->setWindowState(Qt::WindowNoState);
  EXPECT_FALSE(frame->isMaximized());
}

}  // namespace

#include "MainFrameTest.moc"
