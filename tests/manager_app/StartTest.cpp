// The start of Quintaro in its order: driver check and install offer, configuration, login, main
// window, automatic start; a second start; the exit steps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "LoginDlg.h"
#include "MessageBox.h"
#include "OsVersion.h"
#include "ProcessPriority.h"
#include "QuintaroApp.h"
#include "Registry.h"
#include "TestRoot.h"

namespace {

int g_restarts = 0;
BOOL RecordRestart() {
  ++g_restarts;
  return TRUE;
}

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_restarts = 0;
    Wire(app);
  }
  void TearDown() override { velto::SetRestartHandler(nullptr); }

  // A start whose surroundings are recorded instead of done.
  void Wire(CQuintaroApp& a) {
    auto& h = a.m_hooks;
    h.installSettleMs = 0;
    h.isDriverReady = [this] {
      events.push_back("ready?");
      return driverReady;
    };
    h.installDriver = [this] {
      events.push_back("install");
      driverReady = readyAfterInstall;
      return installResult;
    };
    h.bindLinkLibrary = [this] { events.push_back("bind"); };
    h.createMainWindow = [this]() -> QWidget* {
      events.push_back("frame");
      auto* w = new QMainWindow;
      w->setProperty(kAppTitle, 1);
      frames.push_back(w);
      return w;
    };
    h.showMainWindow = [this](QWidget* w) {
      events.push_back("show");
      w->show();
    };
    h.applyDelayCompensation = [this](int method, int ms) {
      events.push_back("delay " + std::to_string(method) + " " + std::to_string(ms));
    };
    h.cancelDelayCompensation = [this] { events.push_back("cancel delay"); };
    h.postCommand = [this](QWidget*, int id) { events.push_back("post " + std::to_string(id)); };
    h.log = [](const std::string&) {};
  }

  void SetRunValue(const std::string& data, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key, "VeltoManager", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                  static_cast<DWORD>(data.size()));
    RegCloseKey(key);
  }

  void TearDownFrames() {
    for (auto& f : frames) delete f.data();
    frames.clear();
  }

  TestRoot t;
  CQuintaroApp app;
  std::vector<std::string> events;
  std::vector<QPointer<QWidget>> frames;
  bool driverReady = true;
  bool readyAfterInstall = false;
  int installResult = 0;
};

TEST_F(StartTest, DriverMissingOffersInstall) {
  struct Case {
    const char* what;
    int installAnswer;
    int result;
    bool readyAfter;
    int restartAnswer;
    bool starts;
    std::vector<std::string> boxes;
    int restarts;
  } cases[] = {
      {"declined", IDNO, 0, false, 0, false, {"Virtual COM Driver not installed, install it now?"}, 0},
      {"installed", IDYES, 0, true, 0, true, {"Virtual COM Driver not installed, install it now?"}, 0},
      {"installed, still not open",
       IDYES,
       0,
       false,
       0,
       false,
       {"Virtual COM Driver not installed, install it now?"},
       0},
      {"restart accepted",
       IDYES,
       1,
       false,
       IDYES,
       false,
       {"Virtual COM Driver not installed, install it now?", "The computer need restart.restart?"},
       1},
      {"restart declined",
       IDYES,
       1,
       false,
       IDNO,
       false,
       {"Virtual COM Driver not installed, install it now?", "The computer need restart.restart?"},
       0},
      {"already installed",
       IDYES,
       3,
       false,
       0,
       false,
       {"Virtual COM Driver not installed, install it now?", "failed installing driver!"},
       0},
      {"unsupported Windows",
       IDYES,
       4,
       false,
       0,
       false,
       {"Virtual COM Driver not installed, install it now?", "failed installing driver!"},
       0},
  };
  velto::SetRestartHandler(RecordRestart);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQuintaroApp a;
    Wire(a);
    g_restarts = 0;
    driverReady = false;
    installResult = c.result;
    readyAfterInstall = c.readyAfter;
    std::vector<std::string> boxes;
    velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
      boxes.push_back(box.text.toStdString());
      EXPECT_EQ(box.caption, "Varessa");
      if (boxes.size() == 1) return c.installAnswer;
      return box.type & MB_YESNO ? c.restartAnswer : IDOK;
    });
    EXPECT_EQ(a.InitInstance() != 0, c.starts);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(g_restarts, c.restarts);
    a.ExitInstance();
    // An end before the configuration files were named writes none of them.
    EXPECT_EQ(t.Exists("config.ini"), c.starts);
    TearDownFrames();
    std::filesystem::remove(t.prog + "config.ini");
    std::filesystem::remove(t.prog + "configbak.ini");
  }
}

TEST_F(StartTest, RefusedRootOrFailedInstallIsToldWithItsReason) {
  // A root that others may write: its reason in a box, no install offered, nothing made in it.
  std::set<std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(t.root)) before.insert(entry.path().filename());
  std::filesystem::permissions(t.root, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  std::vector<std::string> boxes;
  std::vector<std::string> logged;
  {
    CQuintaroApp a;
    Wire(a);
    a.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
    velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
      boxes.push_back(box.text.toStdString());
      return IDOK;
    });
    events.clear();
    EXPECT_FALSE(a.InitInstance());
    EXPECT_TRUE(events.empty()) << "neither the driver nor anything else was asked";
    a.ExitInstance();
  }
  std::filesystem::permissions(t.root, std::filesystem::perms::others_write, std::filesystem::perm_options::remove);
  const std::string why = "Bad owner or permissions on " + t.root + ": writable by group or others";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind(why, 0), 0u) << boxes[0];
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0].rfind(why, 0), 0u) << logged[0];
  std::set<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(t.root)) after.insert(entry.path().filename());
  EXPECT_EQ(after, before);

  // A failed installation names its reason under the usual text; a driver that runs but refuses
  // the manager is told as such, with no offer to install it.
  const std::string noRoom = "Cannot copy a to b: No space left on device";
  const std::string full = "the driver refused the connection: too many clients";
  struct Case {
    const char* what;
    std::string beforeInstall, afterInstall;
    std::vector<std::string> boxes;
  } cases[] = {
      {"install failed",
       "",
       noRoom,
       {"Virtual COM Driver not installed, install it now?", "failed installing driver!\n\n" + noRoom}},
      {"driver full", full, "", {full}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    CQuintaroApp a;
    Wire(a);
    driverReady = false;
    installResult = 2;
    a.m_hooks.failureText = [&] {
      return std::find(events.begin(), events.end(), "install") == events.end() ? c.beforeInstall : c.afterInstall;
    };
    velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
      boxes.push_back(box.text.toStdString());
      return box.type & MB_YESNO ? IDYES : IDOK;
    });
    events.clear();
    EXPECT_FALSE(a.InitInstance());
    a.ExitInstance();
    EXPECT_EQ(boxes, c.boxes);
  }
}

TEST_F(StartTest, OlderWindowsEndsAtOnce) {
  for (const char* version : {"NT4", "98", "2000"}) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(velto::SetOsVersion(version));
    CQuintaroApp a;
    Wire(a);
    events.clear();
    std::vector<std::string> boxes;
    velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
      boxes.push_back(box.text.toStdString());
      return IDOK;
    });
    const bool supported = std::string(version) == "2000";
    EXPECT_EQ(a.InitInstance() != 0, supported);
    a.ExitInstance();
    if (supported) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(events.back(), "cancel delay");
    } else {
      EXPECT_EQ(boxes, std::vector<std::string>{"Only support Windows 2000 or later."});
      EXPECT_TRUE(events.empty());  // nothing checked, nothing cancelled
      EXPECT_FALSE(t.Exists("config.ini"));
    }
    TearDownFrames();
  }
  velto::SetOsVersion("");
}

// What goes wrong while the start reads its files reaches the log pane, once there is one.
TEST_F(StartTest, DamagedFilesAreToldInTheLogPaneAndARegistryOneInABox) {
  t.Write("config.ini", std::string("\x00\x7F garbage", 10));
  std::filesystem::create_directories(t.root + "/registry");
  std::ofstream(t.root + "/registry/machine.reg") << "not a registry file\n";
  app.m_hooks.log = [this](const std::string& line) { events.push_back("log: " + line); };
  std::vector<std::string> boxes;
  velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
    boxes.push_back(box.text.toStdString());
    return IDOK;
  });
  ASSERT_TRUE(app.InitInstance());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("The registry of the system is damaged:\n" + t.root + "/registry/machine.reg: "),
            std::string::npos)
      << boxes[0];
  const auto frame = std::find(events.begin(), events.end(), "frame");
  ASSERT_NE(frame, events.end());
  std::vector<std::string> logged;
  for (auto it = events.begin(); it != events.end(); ++it)
    if (it->rfind("log: ", 0) == 0) {
      EXPECT_GT(it, frame) << *it;  // not before the log pane exists
      logged.push_back(*it);
    }
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].rfind("log: The registry file " + t.root + "/registry/machine.reg: ", 0), 0u) << logged[0];
  EXPECT_EQ(logged[1],
            "log: config.ini is damaged; the settings start from their defaults. It is kept as "
            "config.ini.damaged.");
  app.ExitInstance();
  EXPECT_EQ(t.Read("config.ini.damaged"), std::string("\x00\x7F garbage", 10));
  EXPECT_EQ(CIniFile(t.prog + "config.ini").GetInt("General", "LocalPort", 0), 8000);
  TearDownFrames();
}

// A config.ini edited by hand that the read cannot take as written: each thing it leaves out is
// named in the log, and the file as the user left it is copied to config.ini.damaged before the
// exit's save rewrites config.ini from what was read.
TEST_F(StartTest, HandEditedConfigIniThatIsNotReadAsWrittenIsToldAndKeptAside) {
  const std::string general = "[General]\nLocalPort=8123\n";
  const std::string rows = "00.11.22.33.44.5A+1=5\n00.11.22.33.44.5B+1=6\n";
  const std::map<std::string, int> bothRows{{"00.11.22.33.44.5A+1", 5}, {"00.11.22.33.44.5B+1", 6}};
  const std::string copyKept =
      "config.ini is not read as written (the lines above say where), and the next save rewrites it from what was "
      "read. A copy as you left it is kept as config.ini.damaged.";
  // What the exit's save writes: the port read, the defaults, and the two rows when they were read.
  auto saved = [](int port, bool withRows) {
    return "[General]\nLocalPort=" + std::to_string(port) +
           "\nMapToOneVcom=0\nVcomNum=0\nPriority=128\nDelayMethod=0\nDelayTime=0\nMonitorLimit=1000\n"
           "ShowSendReceiveIcon=0\n" +
           (withRows ? "[COM Map]\n00.11.22.33.44.5A+1=5\n00.11.22.33.44.5B+1=6\n" : "");
  };
  const std::string comMapAgain =
      "config.ini line 5: the section [COM Map] stands again (first at line 3); its lines are read as well, and the "
      "next save writes them all under one [COM Map].";

  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> logged;  // empty: read as written, no copy
    int port;
    std::map<std::string, int> comMap;
    std::string savedText;
  } cases[] = {
      {"an unclosed comment at the top",
       "/* never closed\n" + general + "[COM Map]\n" + rows,
       {"config.ini line 1: \"/*\" opens a comment that no \"*/\" closes, so the section headers after it are not "
        "read: [General] (line 2), [COM Map] (line 4); the keys under them are not used.",
        copyKept},
       8000,
       {},
       saved(8000, false)},
      {"[COM Map] twice",
       general + "[COM Map]\n00.11.22.33.44.5A+1=5\n[COM Map]\n00.11.22.33.44.5B+1=6\n",
       {comMapAgain, copyKept},
       8123,
       bothRows,
       saved(8123, true)},
      {"[com map] ahead of [COM Map]",
       general + "[com map]\n00.11.22.33.44.5A+1=5\n[COM Map]\n00.11.22.33.44.5B+1=6\n",
       {comMapAgain, copyKept},
       8123,
       bothRows,
       saved(8123, true)},
      {"[General] twice",
       general + "[COM Map]\n" + rows + "[General]\nPriority=32\n",
       {"config.ini line 6: the section [General] stands again (first at line 1); only the first is read, "
        "so the keys under this one are not used.",
        copyKept},
       8123,
       bothRows,
       saved(8123, true)},
      {"two byte-order marks",
       "\xEF\xBB\xBF\xEF\xBB\xBF" + general + "[COM Map]\n" + rows,
       {"config.ini line 1: \"\\xEF\\xBB\\xBF[General]\" is not read as a section header: a byte-order mark "
        "stands before its \"[\" (one is read past only at the very start of the file). The keys after it (line 2) "
        "are not read as [General].",
        copyKept},
       8000,
       bothRows,
       saved(8000, true)},
      {"a [COM Map] value that is not a number",
       general + "[COM Map]\n" + rows + "00.11.22.33.44.5A+2=abc\n",
       {"[COM Map] line \"00.11.22.33.44.5A+2=abc\" in config.ini is refused: the COM number \"abc\" is not a "
        "number; no row or virtual port is made for it, and the next save leaves it out.",
        copyKept},
       8123,
       bothRows,
       saved(8123, true)},
      {"read as written: a closed comment, a header cut short with no keys",
       "/* the old one\n[General]\nLocalPort=7000\n*/\n[Gen\n" + general + "[COM Map]\n" + rows,
       {},
       8123,
       bothRows,
       saved(8123, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(t.prog + "config.ini.damaged");
    t.Write("config.ini", c.data);
    CQuintaroApp a;
    Wire(a);
    std::vector<std::string> logged;
    a.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
    ASSERT_TRUE(a.InitInstance());
    EXPECT_EQ(logged, c.logged);
    EXPECT_EQ(a.m_nLocalPort, c.port);
    EXPECT_EQ(a.m_mapComMap, c.comMap);
    a.ExitInstance();
    TearDownFrames();
    EXPECT_EQ(t.Read("config.ini"), c.savedText);
    if (c.logged.empty()) {
      EXPECT_FALSE(t.Exists("config.ini.damaged"));
    } else {
      EXPECT_EQ(t.Read("config.ini.damaged"), c.data);
    }
  }
}

TEST_F(StartTest, SecondStartBeforeFirstWindowCarriesPropertyRaisesNothing) {
  app.m_hooks.createMainWindow = [this]() -> QWidget* {
    auto* w = new QMainWindow;  // no property yet
    frames.push_back(w);
    return w;
  };
  ASSERT_TRUE(app.InitInstance());
  app.GetMainWnd()->hide();
  CQuintaroApp second;
  Wire(second);
  EXPECT_FALSE(second.InitInstance());
  second.ExitInstance();
  QTest::qWait(200);
  EXPECT_FALSE(app.GetMainWnd()->isVisible());
  app.ExitInstance();
  TearDownFrames();
}

TEST_F(StartTest, SecondStartBringsAMaximisedWindowBackMaximised) {
  ASSERT_TRUE(app.InitInstance());
  QWidget* first = app.GetMainWnd();
  first->showMaximized();
  first->showMinimized();
  ASSERT_TRUE(first->isMinimized());
  CQuintaroApp second;
  Wire(second);
  EXPECT_FALSE(second.InitInstance());
  second.ExitInstance();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !first->isMinimized(); }, 5000));
  EXPECT_TRUE(first->isMaximized());
  EXPECT_TRUE(first->isVisible());
  app.ExitInstance();
  TearDownFrames();
}

TEST_F(StartTest, UnusableSingleInstanceLockDoesNotStopTheStart) {
  // A file where the lock's folder should be: the lock cannot even be tried.
  std::ofstream(t.root + "/run") << "not a folder";
  ASSERT_TRUE(app.InitInstance());
  app.ExitInstance();
  TearDownFrames();
}

// The single-instance lock and the channel a second start knocks on are owner-only, as every file
// under the system root: whatever the umask.
TEST_F(StartTest, SingleInstanceFilesAreOwnerOnly) {
  ASSERT_TRUE(app.InitInstance());
  namespace fs = std::filesystem;
  for (const char* name : {"run/Varessa.lock", "run/Varessa"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(t.root + "/" + name));
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(fs::status(t.root + "/" + name).permissions()));
    EXPECT_STREQ(mode, "600");
  }
  app.ExitInstance();
  TearDownFrames();
}

TEST_F(StartTest, RestartRestartsTheSimulatedParts) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\Velto\\Probe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  driverReady = false;
  installResult = 1;
  velto::ui::ScopedModalScript script([](const velto::ui::MessageBoxRequest&) { return IDYES; });
  EXPECT_FALSE(app.InitInstance());
  // The volatile part of the registry is gone, as after a reboot.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\Velto\\Probe", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  app.ExitInstance();
}

TEST_F(StartTest, StartOrderAndExitSave) {
  t.Write("config.ini",
          "[General]\nPriority=64\nDelayMethod=1\nDelayTime=40\n[Junk]\nA=1\n[Server]\n0=127.0.0.1:4001\n"
          "[COM Map]\n00.11.22.33.44.55+1=3\n");
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(events, (std::vector<std::string>{"ready?", "bind", "frame", "delay 1 40", "show"}));
  EXPECT_EQ(GetPriorityClass(), 128u);
  EXPECT_EQ(app.m_strHelpFile, t.prog + "Velto.chm");
  EXPECT_EQ(app.GetMainWnd(), frames.front().data());
  // The shell opens .rkc files with this program.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, ".rkc", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);

  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_EQ(events.back(), "cancel delay");
  EXPECT_EQ(t.Read("config.ini"),
            "[General]\nLocalPort=8000\nMapToOneVcom=0\nVcomNum=0\nPriority=128\nDelayMethod=1\nDelayTime=40\n"
            "MonitorLimit=1000\nShowSendReceiveIcon=0\n[Server]\n0=127.0.0.1:4001\n[COM Map]\n00.11.22.33.44.55+1=3\n");
  TearDownFrames();
}

TEST_F(StartTest, LoginWhenPasswordStored) {
  app.SetPassword("s3cret");
  std::vector<std::string> boxes;
  std::vector<int> stillOpenAfterWrongEntry;
  velto::ui::ScopedModalScript script(
      [&](const velto::ui::MessageBoxRequest& box) {
        boxes.push_back(box.text.toStdString());
        return IDOK;
      },
      [&](QDialog& d) {
        auto& dlg = dynamic_cast<CLoginDlg&>(d);
        EXPECT_EQ(dlg.windowTitle(), "Login");
        EXPECT_EQ(dlg.PasswordEdit()->echoMode(), QLineEdit::Password);
        dlg.PasswordEdit()->setText("S3CRET");
        dlg.OnOK();
        stillOpenAfterWrongEntry.push_back(dlg.isVisible() && dlg.result() == 0);
        EXPECT_EQ(dlg.PasswordEdit()->text(), "S3CRET");  // the entry stays as typed
        dlg.PasswordEdit()->setText("s3cret");
        dlg.OnOK();
      });
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(boxes, std::vector<std::string>{"the password invalid."});
  EXPECT_EQ(stillOpenAfterWrongEntry, std::vector<int>{1});
  app.ExitInstance();
  TearDownFrames();
}

TEST_F(StartTest, LoginCancelledEndsButSavesLoadedConfiguration) {
  app.SetPassword("pw");
  t.Write("config.ini", "[General]\nLocalPort=8123\n");
  velto::ui::ScopedModalScript script([](const velto::ui::MessageBoxRequest&) { return IDOK; },
                                      [](QDialog& d) { d.reject(); });
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(std::find(events.begin(), events.end(), "show"), events.end());
  app.ExitInstance();
  EXPECT_EQ(CIniFile(t.prog + "config.ini").GetInt("General", "LocalPort", 0), 8123);
  EXPECT_EQ(CIniFile(t.prog + "config.ini").GetInt("General", "Priority", 0), 128);
  TearDownFrames();
}

TEST_F(StartTest, RunClosesTheWindowAndRunsExitSteps) {
  int finalCloses = 0;
  app.m_hooks.finalClose = [&](QWidget* w) {
    ++finalCloses;
    delete w;
  };
  // As SIGTERM or the end of the session does, once the loop runs.
  QTimer::singleShot(0, [&] { app.RequestTermination(); });
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(finalCloses, 1);
  EXPECT_EQ(app.GetMainWnd(), nullptr);
  EXPECT_EQ(events.back(), "cancel delay");
  EXPECT_TRUE(t.Exists("config.ini"));

  // A start that ends after its window was made closes it as well.
  CQuintaroApp second;
  Wire(second);
  second.m_hooks.finalClose = app.m_hooks.finalClose;
  second.SetPassword("pw");
  velto::ui::ScopedModalScript script([](const velto::ui::MessageBoxRequest&) { return IDOK; },
                                      [](QDialog& d) { d.reject(); });
  EXPECT_EQ(second.Run(), 0);
  EXPECT_EQ(finalCloses, 2);
}

TEST_F(StartTest, AutoStartOnlyForExactRunValue) {
  const std::string exe = GetModuleFileName();
  std::string upper = exe;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    bool set;
    std::string value;
    DWORD type;
    bool posts;
  } cases[] = {
      {"equal", true, exe + std::string(1, '\0'), REG_SZ, true},
      {"equal without its zero", true, exe, REG_SZ, true},
      {"other letter case", true, upper + std::string(1, '\0'), REG_SZ, false},
      {"longer than 260 bytes", true, exe + std::string(300, 'x'), REG_SZ, false},
      {"not a text", true, exe, REG_BINARY, false},
      {"absent", false, "", REG_SZ, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HKEY run = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_ALL_ACCESS, &run) ==
        ERROR_SUCCESS) {
      RegDeleteValue(run, "VeltoManager");
      RegCloseKey(run);
    }
    if (c.set) SetRunValue(c.value, c.type);
    CQuintaroApp a;
    Wire(a);
    events.clear();
    ASSERT_TRUE(a.InitInstance());
    EXPECT_EQ(events.back() == "post 32771", c.posts);
    a.ExitInstance();
    TearDownFrames();
  }
}

TEST_F(StartTest, SecondStartRaisesFirstAndEnds) {
  ASSERT_TRUE(app.InitInstance());
  QWidget* first = app.GetMainWnd();
  first->hide();  // as when it sits in the tray

  CQuintaroApp second;
  Wire(second);
  events.clear();
  EXPECT_FALSE(second.InitInstance());
  EXPECT_EQ(second.m_nStartStep, 2);
  EXPECT_TRUE(events.empty());  // no driver check, no window
  second.ExitInstance();
  EXPECT_FALSE(t.Exists("config.ini"));
  EXPECT_FALSE(t.Exists("configbak.ini"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return first->isVisible(); }, 5000));

  // Once the first has ended, a new start goes through.
  app.ExitInstance();
  CQuintaroApp third;
  Wire(third);
  EXPECT_TRUE(third.InitInstance());
  third.ExitInstance();
  TearDownFrames();
}

}  // namespace
