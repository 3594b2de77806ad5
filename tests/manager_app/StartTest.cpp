// The start of Quintaro in its order: driver check and install offer, configuration, login, main
// window, automatic start; a second start; the exit steps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoginDlg.h"
#include "MessageBox.h"
#include "OsVersion.h"
#include "ProcessPriority.h"
#include "QuintaroApp.h"
#include "Registry.h"
#include "ScopedFullDisk.h"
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

// The offer to install a missing driver, and a line in the log for what the installation did (in
// the log pane when the start goes on, else where the log goes then).
TEST_F(StartTest, DriverMissingOffersInstall) {
  const std::string from = "from the driver files in the program folder " + GetAppDir();
  struct Case {
    const char* what;
    int installAnswer;
    int result;
    bool readyAfter;
    int restartAnswer;
    bool starts;
    std::vector<std::string> boxes;
    int restarts;
    std::vector<std::string> logged;
  } cases[] = {
      {"declined", IDNO, 0, false, 0, false, {"Virtual COM Driver not installed, install it now?"}, 0, {}},
      {"installed",
       IDYES,
       0,
       true,
       0,
       true,
       {"Virtual COM Driver not installed, install it now?"},
       0,
       {"The virtual serial port driver (Virtual COM Driver) is installed " + from + ", and it runs."}},
      {"installed, still not open",
       IDYES,
       0,
       false,
       0,
       false,
       {"Virtual COM Driver not installed, install it now?"},
       0,
       {"The virtual serial port driver is installed " + from + ", but it cannot be opened; Quintaro ends."}},
      {"restart accepted",
       IDYES,
       1,
       false,
       IDYES,
       false,
       {"Virtual COM Driver not installed, install it now?", "The computer need restart.restart?"},
       1,
       {"The virtual serial port driver is installed " + from + "; Windows must restart before it runs."}},
      {"restart declined",
       IDYES,
       1,
       false,
       IDNO,
       false,
       {"Virtual COM Driver not installed, install it now?", "The computer need restart.restart?"},
       0,
       {"The virtual serial port driver is installed " + from + "; Windows must restart before it runs."}},
      {"already installed",
       IDYES,
       3,
       false,
       0,
       false,
       {"Virtual COM Driver not installed, install it now?", "failed installing driver!"},
       0,
       {"failed installing driver! It counts as installed already, yet it cannot be opened."}},
      {"unsupported Windows",
       IDYES,
       4,
       false,
       0,
       false,
       {"Virtual COM Driver not installed, install it now?", "failed installing driver!"},
       0,
       {"failed installing driver! There is no driver for this version of Windows."}},
  };
  velto::SetRestartHandler(RecordRestart);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQuintaroApp a;
    Wire(a);
    std::vector<std::string> logged;
    a.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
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
    EXPECT_EQ(logged, c.logged);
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

// What goes wrong while the start reads its files reaches the log pane, once there is one. A line
// of bytes no text holds costs that line only.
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
  EXPECT_NE(boxes[0].find("Part of the registry of the system cannot be used.\n\n" + t.root +
                          "/registry/machine.reg is damaged (line 1: "),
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
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].rfind("log: The registry file " + t.root + "/registry/machine.reg is damaged (line 1: ", 0), 0u)
      << logged[0];
  EXPECT_EQ(logged[1].rfind("log: config.ini line 1: \"\\x00\\x7F garbage\" is not read: ", 0), 0u) << logged[1];
  EXPECT_EQ(logged[2],
            "log: config.ini is not read as written (the lines above say where), and the next save rewrites it from "
            "what was read. A copy as you left it is kept as config.ini.damaged.");
  app.ExitInstance();
  EXPECT_EQ(t.Read("config.ini.damaged"), std::string("\x00\x7F garbage", 10));
  EXPECT_EQ(CIniFile(t.prog + "config.ini").GetInt("General", "LocalPort", 0), 8000);
  TearDownFrames();
}

// A hive the start cannot use is named in the log with its reason and what happens to it, and in a
// box with what the user can do, only for the hives the program keeps for good: the volatile
// one is the driver host's to make anew. However deep a hive goes, the start reads it without a
// crash, and every file stays as it was.
TEST_F(StartTest, HivesTheStartCannotUseAreToldWithWhatTheUserCanDo) {
  const std::string dir = t.root + "/registry/";
  std::filesystem::create_directories(dir);
  const auto deep = [](const char* root, int depth) {
    std::string text = std::string("Velto Registry Hive 1\n[") + root;
    for (int i = 0; i < depth; ++i) text += "\\k";
    return text + "]\n";
  };
  const struct {
    const char* what;
    const char* file;
    std::string text;   // empty: a loop of links
    std::string said;   // in the log
    std::string boxed;  // in the box; empty: no box
  } cases[] = {
      {"machine.reg 40000 levels deep", "machine.reg", deep("HKEY_LOCAL_MACHINE", 40000),
       "machine.reg is damaged (line 2: a key more than 512 levels below HKEY_LOCAL_MACHINE); it is left as it is",
       "machine.reg is damaged (line 2: a key more than 512 levels below HKEY_LOCAL_MACHINE).\nIt holds the "
       "installation of the virtual serial port driver and its ports; it is left as it is. Repair it, or move it "
       "aside and install the driver again with Drevlin."},
      {"machine.reg one level too deep", "machine.reg", ";\n" + deep("HKEY_LOCAL_MACHINE", 513),
       "machine.reg is damaged (line 3: a key more than 512 levels", "machine.reg is damaged (line 3: "},
      {"machine.reg a loop of links", "machine.reg", "",
       "machine.reg cannot be read (Too many levels of symbolic links); it is left as it is",
       "machine.reg cannot be read (Too many levels of symbolic links).\nIt holds the installation of the virtual "
       "serial port driver and its ports; it is left as it is. Make it readable again, or move it aside"},
      {"user.reg a loop of links", "user.reg", "",
       "user.reg cannot be read (Too many levels of symbolic links); it is left as it is",
       "user.reg cannot be read (Too many levels of symbolic links).\nIt holds the system password and the "
       "automatic start (the Run value); it is left as it is. Until it is readable again or moved aside, no "
       "password is accepted at the login. Moving it aside loses the password and the automatic start"},
      {"hardware.reg cut short", "hardware.reg", "Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEV",
       "hardware.reg is damaged (line 2: a key header must end with ']'); it holds only what the driver host "
       "makes, so the host keeps it aside and makes it anew.",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + c.file;
    std::filesystem::remove(path);
    if (c.text.empty())
      ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0);
    else
      std::ofstream(path) << c.text;
    CQuintaroApp start;
    Wire(start);
    std::vector<std::string> logged, boxes;
    start.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
    velto::ui::ScopedModalScript script(
        [&](const velto::ui::MessageBoxRequest& box) {
          boxes.push_back(box.text.toStdString());
          return IDOK;
        },
        // The login that a user.reg it cannot read asks for is cancelled: the start ends there.
        [&](QDialog& d) { d.reject(); });
    start.InitInstance();
    std::string log;
    for (const std::string& line : logged) log += line + "\n";
    EXPECT_NE(log.find("The registry file " + dir + c.said), std::string::npos) << log;
    if (c.boxed.empty()) {
      EXPECT_TRUE(boxes.empty()) << boxes.front();
    } else {
      ASSERT_FALSE(boxes.empty());
      EXPECT_NE(boxes[0].find("Part of the registry of the system cannot be used.\n\n" + dir + c.boxed),
                std::string::npos)
          << boxes[0];
    }
    start.ExitInstance();
    TearDownFrames();
    if (c.text.empty())
      EXPECT_EQ(std::filesystem::read_symlink(path), path);
    else
      EXPECT_EQ(velto_test::ReadWholeFile(path), c.text);
    std::filesystem::remove(path);
  }
}

// Every start that keeps config.ini aside takes a name no earlier copy has: a hand-edit the
// manager does not read as written, then another, then bytes no text holds.
TEST_F(StartTest, EachStartsKeptCopyOfConfigIniStaysBesideTheEarlierOnes) {
  const std::string damages[] = {
      "[General]\nLocalPort=8123\nLocalPort=9000\n",
      "[General]\nLocalPort=8124\n[Old]\nX=1\n",
      "[General]\nLocalPort=8125\n" + std::string(1, '\0') + "\n",
  };
  const std::string names[] = {"config.ini.damaged", "config.ini.damaged.1", "config.ini.damaged.2"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    t.Write("config.ini", damages[i]);
    CQuintaroApp a;
    Wire(a);
    std::vector<std::string> logged;
    a.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
    ASSERT_TRUE(a.InitInstance());
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [&](const std::string& line) { return line.find("kept as " + names[i] + ".") != std::string::npos; }))
        << ::testing::PrintToString(logged);
    a.ExitInstance();
    TearDownFrames();
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.Read(names[i]), damages[i]) << names[i];
}

// The numbers of the lines of config.ini that the log names ("config.ini line N: ..."), in the
// order it names them.
std::vector<int> NamedLinesInOrder(const std::vector<std::string>& logged) {
  std::vector<int> named;
  const std::string mark = "config.ini line ";
  for (const std::string& line : logged)
    if (line.rfind(mark, 0) == 0) named.push_back(std::stoi(line.substr(mark.size())));
  return named;
}

// A config.ini edited by hand: every line is accounted for. Each line that is not blank, a
// comment, the header of a section the manager reads, or a key or row read exactly as written is
// named with its number, in line order (the rows [COM Map] refuses among the others): the first
// three in the log, all of them in the list that opens from the line that counts them and names
// the copy; the file as the user left it is copied to config.ini.damaged before the exit's save
// rewrites config.ini from what was read. A file read as written is named nowhere and not copied.
TEST_F(StartTest, HandEditedConfigIniThatIsNotReadAsWrittenIsToldAndKeptAside) {
  const std::string general = "[General]\nLocalPort=8123\n";
  const std::string rows = "00.11.22.33.44.5A+1=5\n00.11.22.33.44.5B+1=6\n";
  const std::map<std::string, int> bothRows{{"00.11.22.33.44.5A+1", 5}, {"00.11.22.33.44.5B+1", 6}};
  const std::string copyKept =
      "config.ini is not read as written (the lines above say where), and the next save rewrites it from what was "
      "read. A copy as you left it is kept as config.ini.damaged.";
  auto crOnly = [](std::string text) {
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
  };
  const auto listed = [](std::size_t count) {
    const std::string n = std::to_string(count);
    return "config.ini is not read as written: " + n + " of its lines are not taken as written; the lines above name "
           "the first 3, and a double-click on this line shows all " + n + " with their line numbers and why. The next "
           "save rewrites it from what was read. A copy as you left it is kept as config.ini.damaged.";
  };
  std::string screenful = general;
  std::vector<int> screenfulNamed;
  for (int i = 0; i < 50; ++i) {
    screenful += "Colour" + std::to_string(i) + "=blue\n";
    screenfulNamed.push_back(3 + i);
  }
  screenful += "[COM Map]\n";
  for (int i = 0; i < 10; ++i) {
    screenful += "zz+" + std::to_string(i) + "=4\n";
    screenfulNamed.push_back(54 + i);
  }

  struct Case {
    const char* what;
    std::string data;
    std::vector<int> named;  // in the order named; empty: read as written, no copy
    int port;
    std::map<std::string, int> comMap;
  } cases[] = {
      {"read as written", general + "[COM Map]\n" + rows, {}, 8123, bothRows},
      {"read as written: two rows share a COM number", general + "[COM Map]\n00.11.22.33.44.5A+1=6\n00.11.22.33.44.5B+1=6\n", {},
       8123,
       {{"00.11.22.33.44.5A+1", 6}, {"00.11.22.33.44.5B+1", 6}}},
      {"read as written: comments of every kind, CRLF, a byte-order mark, blanks around names",
       "\xEF\xBB\xBF; mine\r\n# the line box\r\n\r\n[ general ] ; main\r\n  LocalPort = 8123 \r\n/* old */\r\n"
       "[COM Map]\r\n" + rows,
       {}, 8123, bothRows},
      {"read as written: CR alone ends each line", crOnly(general + "[COM Map]\n" + rows), {}, 8123, bothRows},
      {"read as written: lines ends mixed", "[General]\rLocalPort=8123\r\n[COM Map]\n" + rows, {}, 8123, bothRows},
      {"read as written: a closed block with a header in it, above the key",
       "[General]\n/*\n[Old]\n*/\nLocalPort=8123\n[COM Map]\n" + rows, {}, 8123, bothRows},
      {"read as written: a closed block with the key in it, then the key",
       "[General]\n/*\nLocalPort=1\n*/\nLocalPort=8123\n[COM Map]\n" + rows, {}, 8123, bothRows},
      {"read as written: brackets in comments", "[General]\n; [COM Map]\n/* [Server] */\n" + std::string("LocalPort=8123\n") +
           "[COM Map]\n" + rows,
       {}, 8123, bothRows},
      {"[General} for [General]", "[General}\nLocalPort=8123\n[COM Map]\n" + rows, {1, 2}, 8000, bothRows},
      {"text after the ']'", "[General] x\nLocalPort=8123\n[COM Map]\n" + rows, {1, 2}, 8000, bothRows},
      {"a header cut short, no keys under it", general + "[Gen\n[COM Map]\n" + rows, {3}, 8123, bothRows},
      {"LocalPort twice", "[General]\nLocalPort=8123\nLocalPort=9000\n[COM Map]\n" + rows, {3}, 8123, bothRows},
      {"a key above every header", "LocalPort=9000\n" + general + "[COM Map]\n" + rows, {1}, 8123, bothRows},
      {"an unclosed comment at the top", "/* never closed\n" + general + "[COM Map]\n" + rows, {2, 3, 4, 5, 6}, 8000,
       {}},
      {"[COM Map] twice", general + "[COM Map]\n00.11.22.33.44.5A+1=5\n[COM Map]\n00.11.22.33.44.5B+1=6\n", {5}, 8123,
       bothRows},
      {"[General] twice", general + "[COM Map]\n" + rows + "[General]\nPriority=32\n", {6, 7}, 8123, bothRows},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + general + "[COM Map]\n" + rows, {1, 2}, 8000, bothRows},
      {"a section the manager does not read", general + "[Other]\nX=1\n[COM Map]\n" + rows, {3, 4}, 8123, bothRows},
      {"a key the manager does not read", general + "Colour=blue\n[COM Map]\n" + rows, {3}, 8123, bothRows},
      {"a value that is not a number", general + "MonitorLimit=many\n[COM Map]\n" + rows, {3}, 8123, bothRows},
      {"a value the save writes otherwise", general + "Priority=5\nVcomNum=07\n[COM Map]\n" + rows, {3, 4}, 8123,
       bothRows},
      {"free text", general + "listen here\n[COM Map]\n" + rows, {3}, 8123, bothRows},
      {"a [COM Map] row that is not a number", general + "[COM Map]\n" + rows + "00.11.22.33.44.5A+2=abc\n", {6}, 8123,
       bothRows},
      {"a [COM Map] row with text after it", general + "[COM Map]\n00.11.22.33.44.5A+1=5 was 4\n00.11.22.33.44.5B+1=6\n",
       {4}, 8123, bothRows},
      {"a [COM Map] row without '='", general + "[COM Map]\n" + rows + "00.11.22.33.44.5C+1\n", {6}, 8123, bothRows},
      {"[Server] entries out of order",
       general + "[Server]\n0=127.0.0.1:4001\n1=nowhere\n2=127.0.0.1:4002\n[COM Map]\n" + rows, {5, 6}, 8123, bothRows},
      // Bytes no text holds, as editors and copies leave them: each costs its own line only.
      {"read as written: a form feed line", general + "\f\n[COM Map]\n" + rows, {}, 8123, bothRows},
      {"read as written: saved as Unicode", AsUtf16Le(general + "[COM Map]\n" + rows), {}, 8123, bothRows},
      {"the Ctrl-Z a DOS copy leaves at the end", general + "[COM Map]\n" + rows + "\x1A", {6}, 8123, bothRows},
      {"a NUL in one value", general + "DelayTime=4" + std::string(1, '\0') + "5\n[COM Map]\n" + rows, {3}, 8123,
       bothRows},
      {"a NUL in a [COM Map] row", general + "[COM Map]\n00.11.22.33.44.5A+1=5\n00.11.22.33.44.5B+1=6" +
                                       std::string(1, '\0') + "\n",
       {5}, 8123, {{"00.11.22.33.44.5A+1", 5}}},
      {"a colour code pasted before a header", "\x1B[1m[General]\x1B[0m\nLocalPort=8123\n[COM Map]\n" + rows, {1, 2},
       8000, bothRows},
      {"a Unicode file with a stray byte", AsUtf16Le(general + "X\x01\n[COM Map]\n" + rows), {3}, 8123, bothRows},
      {"notes in line order, refused rows among them",
       "[COM Map]\n00.11.22.33.44.5A+1=5\nzz+1=4\n[General]\nColour=blue\nLocalPort=8123\n[COM Map]\n"
       "00.11.22.33.44.5B+1=300\n",
       {3, 5, 7, 8}, 8123, {{"00.11.22.33.44.5A+1", 5}}},
      {"more notes than the log pane holds", screenful, screenfulNamed, 8123, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(t.prog))
      if (entry.path().filename().string().rfind("config.ini.damaged", 0) == 0) std::filesystem::remove(entry.path());
    t.Write("config.ini", c.data);
    CQuintaroApp a;
    Wire(a);
    std::vector<std::string> logged;
    std::string list;  // what opens from the line that counts the notes
    a.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
    a.m_hooks.startNote = [&](const std::string& line, const std::string& detail) {
      logged.push_back(line);
      list += detail;
    };
    ASSERT_TRUE(a.InitInstance());
    const std::size_t inPane = std::min<std::size_t>(c.named.size(), 3);
    EXPECT_EQ(NamedLinesInOrder(logged), std::vector<int>(c.named.begin(), c.named.begin() + inPane))
        << ::testing::PrintToString(logged);
    if (c.named.size() > inPane) {
      std::vector<std::string> lines;
      for (std::size_t at = 0, end; at < list.size(); at = end + 1) {
        end = std::min(list.find('\n', at), list.size());
        lines.push_back(list.substr(at, end - at));
      }
      EXPECT_EQ(NamedLinesInOrder(lines), c.named) << list;
      EXPECT_EQ(lines.empty() ? std::string() : lines.back(),
                "config.ini is not read as written, and the next save rewrites it from what was read. A copy as you "
                "left it is kept as config.ini.damaged.");
    } else {
      EXPECT_EQ(list, "");
    }
    EXPECT_EQ(a.m_nLocalPort, c.port);
    EXPECT_EQ(a.m_mapComMap, c.comMap);
    a.ExitInstance();
    TearDownFrames();
    CIniFile saved(t.prog + "config.ini");
    EXPECT_EQ(saved.GetInt("General", "LocalPort", 0), c.port);
    std::map<std::string, int> savedRows;
    for (const std::string& key : saved.GetKeyNames("COM Map")) savedRows[key] = saved.GetInt("COM Map", key, -1);
    EXPECT_EQ(savedRows, c.comMap);
    if (c.named.empty()) {
      EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);
      EXPECT_FALSE(t.Exists("config.ini.damaged"));
    } else {
      EXPECT_EQ(logged.size(), inPane + 1) << ::testing::PrintToString(logged);
      ASSERT_FALSE(logged.empty());
      EXPECT_EQ(logged.back(), c.named.size() > inPane ? listed(c.named.size()) : copyKept);
      EXPECT_EQ(t.Read("config.ini.damaged"), c.data);
    }
  }
}

// Something in config.ini's place that cannot be read as a settings file is named in the log with
// the reason; the start neither blocks nor ends on it, starts from the defaults, and no save
// (the exit's, the queued [COM Map] rows') writes over it. A link to a file is saved to the file.
TEST_F(StartTest, ConfigIniThatCannotBeReadIsNamedAndNeverReplaced) {
  const std::string path = t.prog + "config.ini";
  const std::string target = t.root + "/kept.ini";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;  // a part of the log line; empty: read and saved as a file
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "FIFO"},
      {"a folder", [&] { std::filesystem::create_directory(path); }, "folder"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, "device"},
      {"larger than 4 MiB",
       [&] { t.Write("config.ini", "[General]\nLocalPort=8123\n; " + std::string(5u << 20, 'x') + "\n"); }, "larger"},
      {"a link to a file", [&] {
         velto_test::WriteWholeFile(target, "[General]\nLocalPort=8123\n");
         std::filesystem::create_symlink(target, path);
       }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    c.make();
    const std::string before = std::filesystem::is_regular_file(path) ? t.Read("config.ini") : std::string();
    const auto typeBefore = std::filesystem::symlink_status(path).type();
    // A start that blocks on the FIFO is let go (and failed) rather than left hanging.
    std::atomic<bool> started{false}, hung{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 300 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (started) return;
      hung = true;
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    CQuintaroApp a;
    Wire(a);
    std::vector<std::string> logged;
    a.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
    bool ok = false;
    try {
      ok = a.InitInstance();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the start ended on " << e.what();
    }
    started = true;
    watchdog.join();
    EXPECT_FALSE(hung);
    EXPECT_TRUE(ok);
    const std::string told = ::testing::PrintToString(logged);
    if (*c.reason) {
      EXPECT_EQ(a.m_nLocalPort, 8000);
      ASSERT_FALSE(logged.empty());
      EXPECT_EQ(logged.front().rfind("config.ini cannot be read (", 0), 0u) << told;
      EXPECT_NE(logged.front().find(c.reason), std::string::npos) << told;
      // A device row waiting for its write, as the device list queues one (without the timer,
      // which would outlive this app).
      a.m_mapComMap["00.11.22.33.44.5A+1"] = 5;
      a.m_queuedComMapKeys.insert("00.11.22.33.44.5A+1");
      a.FlushQueuedSaves();
      a.ExitInstance();
      EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                              [](const std::string& l) { return l.rfind("config.ini is not saved", 0) == 0; }),
                1)
          << ::testing::PrintToString(logged);
    } else {
      EXPECT_EQ(a.m_nLocalPort, 8123);
      EXPECT_TRUE(logged.empty()) << told;
      a.m_nLocalPort = 8124;
      a.ExitInstance();
      EXPECT_TRUE(std::filesystem::is_symlink(path));
      EXPECT_EQ(CIniFile(target).GetInt("General", "LocalPort", 0), 8124);
    }
    TearDownFrames();
    if (std::filesystem::is_regular_file(path) && *c.reason) {
      EXPECT_TRUE(t.Read("config.ini") == before);
    }
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), typeBefore);
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::remove(target);
}

// config.ini read at the start and saved at the exit by another user than root (RunAsOtherUser),
// with what happens between: the lines of the log.
std::vector<std::string> LoadAndSaveAsOtherUser(const std::function<void(CQuintaroApp&)>& between) {
  return RunAsOtherUser([&] {
    CQuintaroApp a;
    std::vector<std::string> logged;
    a.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
    a.NameConfigFiles();
    a.LoadConfigFile();
    between(a);
    a.SaveConfig();
    return logged;
  });
}

// A config.ini its user cannot read (another user's, or mode 000) is told as such, not read as
// absent, and the save does not replace it with the defaults.
TEST_F(StartTest, ConfigIniItsUserCannotReadIsNamedAndKept) {
  const std::string data = "[General]\nLocalPort=8123\n[COM Map]\n00.11.22.33.44.5A+1=5\n";
  t.Write("config.ini", data);
  ::chmod((t.prog + "config.ini").c_str(), 0);
  ::chmod(t.root.c_str(), 0777);
  ::chmod(t.prog.c_str(), 0777);
  const std::vector<std::string> logged =
      LoadAndSaveAsOtherUser([](CQuintaroApp& a) { a.m_mapComMap["00.11.22.33.44.5B+1"] = 6; });
  ::chmod((t.prog + "config.ini").c_str(), 0600);
  ::chmod(t.prog.c_str(), 0700);
  ::chmod(t.root.c_str(), 0700);
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "config.ini cannot be read (Permission denied); the settings start from their defaults, and "
                        "no save replaces it.",
                        "config.ini is not saved: it could not be read at the start (Permission denied), and a save "
                        "would replace what it holds; it stays as it is, without the settings of this run.",
                    }));
  EXPECT_EQ(t.Read("config.ini"), data);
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

// The channel a second start reaches the first by is a socket a dead instance may have left; a
// file that stands in its place is nobody's to remove: the start says it cannot be reached, and
// the file stays.
TEST_F(StartTest, WhatStandsAtTheInstanceChannelThatIsNoSocketStays) {
  const std::string channel = t.root + "/run/" + kAppTitle;
  std::filesystem::create_directories(t.root + "/run");
  std::ofstream(channel) << "mine\n";
  std::vector<std::string> logged;
  app.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
  ASSERT_TRUE(app.InitInstance());
  app.ExitInstance();
  TearDownFrames();
  EXPECT_EQ(velto_test::ReadWholeFile(channel), "mine\n");
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
    return line.rfind("A second start cannot reach this instance: ", 0) == 0;
  })) << ::testing::PrintToString(logged);
}

// What the user set on config.ini stays through the app's saves (a single key, the queued rows,
// the exit's save): another user's file keeps its owner and mode, a hard link stays linked; a
// file its owner made read-only is told once and left as it is.
TEST_F(StartTest, ConfigIniOwnerHardLinkAndReadOnlyStayThroughTheSaves) {
  const std::string path = t.prog + "config.ini";
  const std::string other = t.root + "/other-name.ini";
  const std::string before = "[General]\nLocalPort=8123\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool saved;
  } cases[] = {
      {"another user's",
       [&] {
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
       },
       true},
      {"hard-linked", [&] { ASSERT_EQ(::link(path.c_str(), other.c_str()), 0); }, true},
      {"read-only", [&] { ASSERT_EQ(::chmod(path.c_str(), 0444), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user's" && ::geteuid() != 0) continue;  // only root may give it away
    std::filesystem::remove(other);
    t.Write("config.ini", before);
    c.make();
    struct stat made {};
    ASSERT_EQ(::stat(path.c_str(), &made), 0);
    CQuintaroApp a;
    Wire(a);
    std::vector<std::string> logged;
    a.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
    ASSERT_TRUE(a.InitInstance());
    a.GetConfigIni().WriteInt("General", "ShowSendReceiveIcon", 1);  // as the main window writes a key
    a.m_mapComMap["00.11.22.33.44.5A+1"] = 5;
    a.m_queuedComMapKeys.insert("00.11.22.33.44.5A+1");
    a.FlushQueuedSaves();
    a.m_nLocalPort = 8124;
    a.ExitInstance();
    TearDownFrames();
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, made.st_uid);
    EXPECT_EQ(after.st_gid, made.st_gid);
    EXPECT_EQ(after.st_mode, made.st_mode);
    EXPECT_EQ(after.st_nlink, made.st_nlink);
    if (c.saved) {
      EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);
      EXPECT_EQ(CIniFile(path).GetInt("General", "LocalPort", 0), 8124);
      EXPECT_EQ(CIniFile(path).GetInt("COM Map", "00.11.22.33.44.5A+1", 0), 5);
      if (made.st_nlink > 1) {
        EXPECT_EQ(velto_test::ReadWholeFile(other), t.Read("config.ini"));
      }
    } else {
      EXPECT_EQ(t.Read("config.ini"), before);
      const auto told = std::count_if(logged.begin(), logged.end(), [](const std::string& l) {
        return l.rfind("config.ini is not saved: ", 0) == 0 && l.find("read-only") != std::string::npos &&
               l.find("without the settings of this run") != std::string::npos;
      });
      EXPECT_EQ(told, 1) << ::testing::PrintToString(logged);
      EXPECT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
    }
  }
  std::filesystem::remove(other);
}

// What each line says of an edit made while Quintaro runs.
const std::string kKeptChanged =
    "config.ini was changed since Quintaro last read or wrote it; that version is kept as config.ini.changed";
const std::string kNotUsed = "Quintaro does not use it (it reads config.ini only when it starts)";

// An edit made while Quintaro runs is never overwritten unseen, and each line says where the edit is
// then. A write of one key keeps the edited version aside (config.ini.changed, then numbered) and
// writes into it: the edit stays in config.ini, not used. The next save of all the settings (an
// export, the exit) writes config.ini without it and says so, naming the copy; an edit that save
// finds is kept aside first and said to be saved over. The program's own writes are no edits.
TEST_F(StartTest, ConfigIniEditedWhileQuintaroRunsIsKeptAsideAndEachLineSaysWhereTheEditIs) {
  t.Write("config.ini", "[General]\nLocalPort=8123\n");
  std::vector<std::string> logged;
  app.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
  ASSERT_TRUE(app.InitInstance());
  app.GetConfigIni().WriteInt("General", "Priority", 32);
  app.m_mapComMap["00.11.22.33.44.5A+1"] = 5;
  app.m_queuedComMapKeys.insert("00.11.22.33.44.5A+1");
  app.FlushQueuedSaves();
  EXPECT_TRUE(app.SaveConfig());
  app.GetConfigIni().WriteInt("General", "ShowSendReceiveIcon", 1);
  EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);
  EXPECT_FALSE(t.Exists("config.ini.changed"));

  // A row added by hand, then a key written by the window: both are in config.ini, the row unused.
  const std::string row = "00.11.22.33.44.5C+1=7";
  const std::string edit = t.Read("config.ini") + row + "\n";
  t.Write("config.ini", edit);
  app.GetConfigIni().WriteInt("General", "DelayTime", 40);
  EXPECT_EQ(t.Read("config.ini.changed"), edit);
  EXPECT_NE(t.Read("config.ini").find(row), std::string::npos);
  EXPECT_EQ(CIniFile(t.prog + "config.ini").GetInt("General", "DelayTime", 0), 40);
  EXPECT_EQ(app.m_mapComMap.count("00.11.22.33.44.5C+1"), 0u);
  // A save of all the settings (as an export makes): the row leaves config.ini, and the line says so.
  EXPECT_TRUE(app.SaveConfig());
  EXPECT_EQ(t.Read("config.ini").find(row), std::string::npos);
  // An edit just before the exit: kept, then saved over.
  const std::string secondEdit = "[General]\nLocalPort=9001\n";
  t.Write("config.ini", secondEdit);
  app.m_nLocalPort = 8124;
  app.ExitInstance();
  TearDownFrames();
  EXPECT_EQ(t.Read("config.ini.changed.1"), secondEdit);
  EXPECT_EQ(logged,
            (std::vector<std::string>{
                kKeptChanged + ". Quintaro wrote its change into that version, so the edit stays in config.ini for now, "
                               "but " + kNotUsed + ", and its next save of all its settings (when it ends, or at an "
                               "import or export) writes config.ini without it. To have an edit used, make it while "
                               "Quintaro is not running.",
                "config.ini is saved from the settings Quintaro holds, without the edit made to it while Quintaro ran, "
                "which Quintaro never used; that version is kept as config.ini.changed.",
                kKeptChanged + ".1, and the settings are saved over it. Quintaro did not use that edit (it reads "
                               "config.ini only when it starts), and config.ini no longer holds it.",
            }));
  EXPECT_EQ(CIniFile(t.prog + "config.ini").GetInt("General", "LocalPort", 0), 8124);
}

// An edit kept aside before a write that then fails is told as kept, not as saved over: it stays in
// config.ini, unused, and the save after it that goes through says it left the edit out. (A hard
// link: the write goes in place, after the look; a replace looks as the new file takes the old
// one's place, when nothing can fail after.)
TEST_F(StartTest, ConfigIniEditKeptAsideBeforeAFailedWriteIsNotSaidToBeSavedOver) {
  t.Write("config.ini", "[General]\nLocalPort=8123\n");
  ASSERT_EQ(::link((t.prog + "config.ini").c_str(), (t.root + "/config-link.ini").c_str()), 0);
  std::vector<std::string> logged;
  app.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
  ASSERT_TRUE(app.InitInstance());
  const std::string edit = "[General]\nLocalPort=9\n";
  t.Write("config.ini", edit);
  {
    velto_test::ScopedFullDisk full(edit.size() + 4);  // the copy of the edit fits, the rewrite does not
    app.GetConfigIni().WriteInt("General", "DelayTime", 40);
  }
  EXPECT_EQ(t.Read("config.ini.changed"), edit);
  EXPECT_EQ(t.Read("config.ini"), edit);
  ASSERT_GE(logged.size(), 2u) << ::testing::PrintToString(logged);
  EXPECT_EQ(logged[0], kKeptChanged + ". The edit stays in config.ini, but " + kNotUsed + ".");
  EXPECT_EQ(logged[1].rfind("config.ini is not saved: ", 0), 0u) << logged[1];
  app.ExitInstance();
  TearDownFrames();
  EXPECT_EQ(logged.back(),
            "config.ini is saved from the settings Quintaro holds, without the edit made to it while Quintaro ran, "
            "which Quintaro never used; that version is kept as config.ini.changed.");
}

// config.ini of the size the start still reads: a save that would write more than the next start
// reads is refused, told once, and the file stays as it is.
TEST_F(StartTest, ConfigIniSaveLargerThanTheStartReadsIsRefused) {
  const std::size_t bound = 4u << 20;
  // Servers: the save writes each as it stands, and the device list's bound on rows does not
  // hold them.
  std::string data = "[Server]\n";
  char row[40];
  for (unsigned i = 0; data.size() + 40 < bound; ++i) {
    std::snprintf(row, sizeof row, "%u=10.%u.%u.%u:4001\n", i, i >> 16 & 0xFF, i >> 8 & 0xFF, i & 0xFF);
    data += row;
  }
  data += ";" + std::string(bound - data.size() - 2, 'p') + "\n";
  ASSERT_EQ(data.size(), bound);
  t.Write("config.ini", data);
  std::vector<std::string> logged;
  app.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
  ASSERT_TRUE(app.InitInstance());
  EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);
  app.m_mapComMap["00.11.22.33.44.5A+1"] = 5;
  app.m_queuedComMapKeys.insert("00.11.22.33.44.5A+1");
  app.FlushQueuedSaves();
  app.ExitInstance();
  TearDownFrames();
  EXPECT_TRUE(t.Read("config.ini") == data);
  ASSERT_EQ(logged.size(), 2u) << ::testing::PrintToString(logged);
  EXPECT_EQ(logged[0].rfind("config.ini is not saved: ", 0), 0u) << logged[0];
  EXPECT_NE(logged[0].find("larger than 4 MiB"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("it stays as it is, without the settings of this run."), std::string::npos) << logged[0];
  EXPECT_EQ(logged[1].rfind("configbak.ini, the copy each save writes beside config.ini, could not be written (", 0),
            0u)
      << logged[1];
}

// In a program folder the user may not write, nothing can be kept aside: from then on no write
// replaces config.ini, and every line says so, none that it could not be read.
TEST_F(StartTest, ConfigIniThatCannotBeKeptAsideIsNotReplacedAndTheLinesAgree) {
  const std::string data = "[General]\nLocalPort=8123\nColour=blue\n";
  t.Write("config.ini", data);
  ::chmod((t.prog + "config.ini").c_str(), 0644);
  ::chmod(t.root.c_str(), 0755);
  ::chmod(t.prog.c_str(), 0555);
  const std::vector<std::string> logged =
      LoadAndSaveAsOtherUser([](CQuintaroApp& a) { a.GetConfigIni().WriteInt("General", "ShowSendReceiveIcon", 1); });
  ::chmod(t.prog.c_str(), 0700);
  ::chmod(t.root.c_str(), 0700);
  ASSERT_EQ(logged.size(), 4u) << ::testing::PrintToString(logged);
  EXPECT_EQ(logged[0].rfind("config.ini line 3: ", 0), 0u) << logged[0];
  EXPECT_NE(logged[1].find(" A copy could not be kept aside ("), std::string::npos) << logged[1];
  EXPECT_NE(logged[1].find("so no save replaces config.ini."), std::string::npos) << logged[1];
  EXPECT_EQ(logged[2],
            "config.ini is not saved: it is not read as written, and no copy of it could be kept aside at the start; "
            "it stays as it is, without the settings of this run.");
  EXPECT_EQ(logged[3].rfind("configbak.ini, the copy each save writes beside config.ini, could not be written (", 0),
            0u)
      << logged[3];
  EXPECT_NE(logged[3].find(") either."), std::string::npos) << logged[3];
  EXPECT_EQ(t.Read("config.ini"), data);
}

}  // namespace
