// config.ini [General]/[Server]/[COM Map], the staged save, name.dat and model.dat, import, export.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>

#include "ArchiveStream.h"
#include "ComMapRules.h"
#include "DeviceList.h"
#include "FaceIni.h"
#include "QuintaroApp.h"
#include "StoredFile.h"
#include "StoredJournal.h"
#include "StoredReportCapture.h"
#include "TestRoot.h"

namespace {

class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files are named as the start names them (step 8) without running the start.
    app.GetConfigIni().SetFileName(app.GetConfigFilePath());
    app.m_hooks.log = [this](const std::string& line) { log += line + "\n"; };
  }
  void NameFiles() { app.NameConfigFiles(); }

  TestRoot t;
  CQuintaroApp app;
  std::string log;
};

TEST_F(ConfigStoreTest, GeneralDefaultsAndSnapping) {
  t.Write("config.ini", "[General]\nPriority=64\nMonitorLimit=0\nLocalPort=9001\n");
  app.LoadGeneralSettings(app.GetConfigIni());
  EXPECT_EQ(app.m_nLocalPort, 9001);
  EXPECT_EQ(app.m_nPriority, 128);
  EXPECT_EQ(app.m_nMonitorLimit, 1000);
  EXPECT_EQ(app.m_nVcomNum, 0);
  EXPECT_EQ(app.m_bShowSendReceiveIcon, 0);

  for (int written : {32, 128, 32768}) {
    app.m_nPriority = written;
    app.SaveGeneralSettings(app.GetConfigIni());
    EXPECT_EQ(app.GetConfigIni().GetInt("General", "Priority", 0), written);
  }
  app.m_nPriority = 64;
  app.SaveGeneralSettings(app.GetConfigIni());
  EXPECT_EQ(app.m_nPriority, 128);
  EXPECT_EQ(app.GetConfigIni().GetInt("General", "Priority", 0), 128);
}

TEST_F(ConfigStoreTest, ServerListSkipsBadEntriesAndRenumbers) {
  t.Write("config.ini", "[Server]\n0=10.0.0.1:4001\n1=no colon\n2=10.0.0.2:4002\n3=:4003\n5=10.0.0.5:1\n");
  app.LoadServerList(app.GetConfigIni());
  EXPECT_EQ(app.m_mapServers, (std::map<int, std::string>{{0, "10.0.0.1:4001"}, {2, "10.0.0.2:4002"}}));
  CIniFile out(t.prog + "out.ini");
  app.SaveServerList(out);
  EXPECT_EQ(t.Read("out.ini"), "[Server]\n0=10.0.0.1:4001\n1=10.0.0.2:4002\n");
  // A shorter list replaces the section whole: no key of the former list is read back.
  app.m_mapServers = {{1, "10.0.0.3:4003"}};
  app.SaveServerList(out);
  app.LoadServerList(out);
  EXPECT_EQ(app.m_mapServers, (std::map<int, std::string>{{0, "10.0.0.3:4003"}}));
  EXPECT_EQ(out.GetKeyNames("Server"), std::vector<std::string>{"0"});
}

// Rows that can never name a device channel are refused one by one with a log line naming the
// row; a line of the section that is no key at all is named as any line the account does not take
// (no row). The rest of the section loads, rows that share a COM number too (they share its port).
TEST_F(ConfigStoreTest, ComMapRefusesLinesThatCanNeverMatch) {
  struct Refused {
    const char* line;
    const char* reason;
    bool row;  // a key line the rules refuse, not a line the account does not take
  } refused[] = {
      {"00.11.22.33.44+1=7", "the MAC text is not six pairs of hex digits joined by '.'", true},
      {"zz.11.22.33.44.55+1=8", "the MAC text is not six pairs", true},
      {"00:11:22:33:44:56+1=9", "the MAC text is not six pairs", true},
      {"[00.11.22.33.44.56+1=9", "it has no \"]\"", false},
      {"noplus=3", "the key is not a MAC text, '+' and a device channel", true},
      {"=300", "nothing stands before its \"=\", so it names no key", false},
      {"00.11.22.33.44.56+0=10", "the device channel is not a number from 1 to 255", true},
      {"00.11.22.33.44.56+01=10", "the device channel is not a number", true},
      {"00.11.22.33.44.56+256=10", "the device channel is not a number", true},
      {"00.11.22.33.44.56+1=256", "the COM number 256 is out of range (0 for none, 1 to 255)", true},
      {"00.11.22.33.44.57+1=-1", "the COM number -1 is out of range", true},
      {"00.11.22.33.44.55+1=6", "the same key stands earlier in the section", true},
      {"00.1e.c0.aa.bb.cc+8=9", "the same key stands earlier in the section (as 00.1E.C0.AA.BB.CC+8", true},
  };
  std::string text =
      "[General]\nLocalPort=8000\n[COM Map] ; mine\n# the line box\n00.11.22.33.44.55+1=5\n"
      ";00.11.22.33.44.55+2=6\n\n00.11.22.33.44.55+2=0\n00.1E.C0.AA.BB.CC+8=0\n00.11.22.33.44.58+1=5\n";
  for (const Refused& r : refused) text += std::string(r.line) + "\n";
  text += "00.1E.C0.AA.BB.CC+255=255\n[Other]\n00.11.22.33.44.59+1=9\n";
  t.Write("config.ini", text);
  app.LoadComMap(app.GetConfigIni());
  EXPECT_EQ(app.m_mapComMap, (std::map<std::string, int>{{"00.11.22.33.44.55+1", 5},
                                                         {"00.11.22.33.44.55+2", 0},
                                                         {"00.1E.C0.AA.BB.CC+8", 0},
                                                         {"00.11.22.33.44.58+1", 5},
                                                         {"00.1E.C0.AA.BB.CC+255", 255}}));
  std::size_t lines = 0;
  for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) ++lines;
  EXPECT_EQ(lines, std::size(refused)) << log;
  for (const Refused& r : refused) {
    const std::string told = r.row ? "[COM Map] row \"" + std::string(r.line) + "\" is refused: " + r.reason
                                   : ": \"" + std::string(r.line) + "\" is not read: " + r.reason;
    EXPECT_NE(log.find(told), std::string::npos) << r.line << "\n" << log;
  }
  EXPECT_EQ(log.find("[COM Map] row \"[00"), std::string::npos) << log;
  EXPECT_EQ(log.find("[COM Map] row \"=300"), std::string::npos) << log;

  // No more rows than the device list holds: the first are taken, those past them told.
  std::string many = "[COM Map]\n";
  for (std::size_t i = 0; i < kMaxDeviceRows + 2; ++i) {
    char row[40];
    std::snprintf(row, sizeof row, "00.11.22.33.%02X.%02X+1=0\n", static_cast<unsigned>(i >> 8),
                  static_cast<unsigned>(i & 0xFF));
    many += row;
  }
  t.Write("config.ini", many);
  log.clear();
  app.LoadComMap(app.GetConfigIni());
  EXPECT_EQ(app.m_mapComMap.size(), kMaxDeviceRows);
  EXPECT_EQ(app.m_mapComMap.count("00.11.22.33.03.FF+1"), 1u);
  EXPECT_EQ(app.m_mapComMap.count("00.11.22.33.04.00+1"), 0u);
  EXPECT_NE(log.find("[COM Map] row \"00.11.22.33.04.01+1=0\" is refused: the device list holds at most 1024 rows"),
            std::string::npos)
      << log.substr(0, 2000);
}

TEST_F(ConfigStoreTest, StagedSaveLeavesExactlyThreeSections) {
  t.Write("config.ini", "[General]\nPriority=64\nStray=1\n[Junk]\nA=1\n");
  NameFiles();
  app.LoadGeneralSettings(app.GetConfigIni());
  app.m_mapServers = {{4, "127.0.0.1:4001"}};
  app.m_mapComMap = {{"00.11.22.33.44.55+1", 3}};
  ASSERT_TRUE(app.SaveConfig());
  const std::string expected =
      "[General]\nLocalPort=8000\nMapToOneVcom=0\nVcomNum=0\nPriority=128\nDelayMethod=0\nDelayTime=0\n"
      "MonitorLimit=1000\nShowSendReceiveIcon=0\n[Server]\n0=127.0.0.1:4001\n[COM Map]\n00.11.22.33.44.55+1=3\n";
  EXPECT_EQ(t.Read("config.ini"), expected);
  EXPECT_EQ(t.Read("configbak.ini"), expected);  // the staging file stays
}

// Whatever map the program holds, the save writes only rows the next start takes, and that start
// takes every row written, names no line and maps each as the first run did; the rows the start
// would refuse are told once each. Maps made of every kind of entry: keys of devices, of other
// forms, in other letter case, past the rows the list holds; numbers shared, out of range, none.
TEST_F(ConfigStoreTest, TheSaveWritesOnlyRowsTheNextStartTakes) {
  NameFiles();
  std::mt19937 rng(44);
  auto pick = [&](unsigned n) { return rng() % n; };
  const char* macs[] = {"00.11.22.33.44.55", "00.11.22.33.44.5a", "00.11.22.33.44.5A", "00-11-22-33-44-55",
                        "00.11.22.33.44", "zz.11.22.33.44.55"};
  const char* channels[] = {"1", "2", "8", "255", "0", "256", "01", ""};
  const int numbers[] = {0, 1, 5, 5, 7, 255, 256, -1};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A program of its own each round: each tells a refused row once.
    CQuintaroApp first;
    first.m_hooks.log = app.m_hooks.log;
    first.NameConfigFiles();
    const unsigned rows = round % 10 == 9 ? static_cast<unsigned>(kMaxDeviceRows) + 40 : 1 + pick(40);
    for (unsigned i = 0; i < rows; ++i) {
      std::string key = rows > kMaxDeviceRows ? "02.7B.D3.00." + std::string(1, "01234"[i >> 8]) + "0." : "";
      if (key.empty()) {
        key = std::string(macs[pick(std::size(macs))]) + "+" + channels[pick(std::size(channels))];
      } else {
        char low[3];
        std::snprintf(low, sizeof low, "%02X", i & 0xFF);
        key += std::string(low) + "+1";
      }
      first.m_mapComMap[key] = numbers[pick(std::size(numbers))];
    }
    log.clear();
    ASSERT_TRUE(first.SaveConfig());
    const std::string told = log;

    std::vector<std::pair<std::string, std::string>> refused;
    const auto taken = CComMapRules::Taken(first.m_mapComMap, &refused);
    EXPECT_EQ(taken.size() + refused.size(), first.m_mapComMap.size());
    // The first are named in full; the line after them counts the rest.
    for (std::size_t i = 0; i < refused.size() && i < CQuintaroApp::kNotesShown; ++i)
      EXPECT_NE(told.find("the [COM Map] row \"" + refused[i].first + "\" is not written: " + refused[i].second),
                std::string::npos)
          << refused[i].first << "\n"
          << told.substr(0, 2000);
    if (refused.size() > CQuintaroApp::kNotesShown)
      EXPECT_NE(told.find(std::to_string(refused.size() - CQuintaroApp::kNotesShown) + " more [COM Map] rows"),
                std::string::npos)
          << told.substr(0, 4000);

    log.clear();
    CQuintaroApp next;
    next.m_hooks.log = app.m_hooks.log;
    next.NameConfigFiles();
    next.LoadConfigFile();
    EXPECT_TRUE(log.empty()) << log.substr(0, 2000);
    EXPECT_EQ(next.m_mapComMap, (std::map<std::string, int>(taken.begin(), taken.end())));
  }
}

// configbak.ini is a copy each save writes beside config.ini: whatever stands in its place and
// cannot take it (a FIFO, a folder, a full one too, a file the program may not read) is left as it
// is and told once with the reason, and config.ini is saved all the same; a link is written
// through, and stays a link.
TEST_F(ConfigStoreTest, WhatStandsInPlaceOfConfigbakIniIsLeftAndConfigIniSavedAllTheSame) {
  namespace fs = std::filesystem;
  const std::string bak = t.prog + "configbak.ini";
  const std::string target = t.root + "/bak-target.ini";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;  // a part of the log line; empty: written through
    bool otherUser;      // the save runs as another user than the file's owner
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(bak.c_str(), 0600), 0); }, "FIFO", false},
      {"a folder", [&] { fs::create_directory(bak); }, "folder", false},
      {"a folder with files in it",
       [&] {
         fs::create_directories(bak + "/mine");
         velto_test::WriteWholeFile(bak + "/mine/notes.txt", "keep me");
       },
       "folder", false},
      {"a file the program may not read",
       [&] {
         velto_test::WriteWholeFile(bak, "[General]\nLocalPort=1\n");
         ::chmod(bak.c_str(), 0600);
       },
       "Permission denied", true},
      {"a link to a file",
       [&] {
         velto_test::WriteWholeFile(target, "old");
         fs::create_symlink(target, bak);
       },
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(bak, ec);
    fs::remove(t.prog + "config.ini", ec);
    c.make();
    const fs::file_type typeBefore = fs::symlink_status(bak).type();
    auto save = [&](std::vector<std::string>& logged) {
      CQuintaroApp a;
      a.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
      a.NameConfigFiles();
      a.m_nLocalPort = 8123;
      const bool first = a.SaveConfig();
      a.m_nLocalPort = 8124;
      return first && a.SaveConfig();
    };
    std::vector<std::string> logged;
    if (c.otherUser) {
      ::chmod(t.root.c_str(), 0755);
      ::chmod(t.prog.c_str(), 0777);
      logged = RunAsOtherUser([&] {
        std::vector<std::string> inChild;
        if (!save(inChild)) inChild.push_back("config.ini was not saved");
        return inChild;
      });
      ::chmod(t.prog.c_str(), 0700);
      ::chmod(t.root.c_str(), 0700);
      EXPECT_EQ(t.Read("configbak.ini"), "[General]\nLocalPort=1\n");
    } else {
      EXPECT_TRUE(save(logged));
    }
    if (*c.reason) {
      ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
      EXPECT_EQ(logged[0].rfind("configbak.ini, the copy each save writes beside config.ini, could not be written (", 0),
                0u)
          << logged[0];
      EXPECT_NE(logged[0].find(c.reason), std::string::npos) << logged[0];
      EXPECT_NE(logged[0].find("; config.ini is saved all the same."), std::string::npos) << logged[0];
    } else {
      EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);
      EXPECT_EQ(CIniFile(target).GetInt("General", "LocalPort", 0), 8124);
    }
    EXPECT_EQ(CIniFile(t.prog + "config.ini").GetInt("General", "LocalPort", 0), 8124);
    EXPECT_EQ(fs::symlink_status(bak).type(), typeBefore);
    if (fs::exists(bak + "/mine")) {
      EXPECT_EQ(velto_test::ReadWholeFile(bak + "/mine/notes.txt"), "keep me");
    }
  }
  std::error_code ec;
  fs::remove_all(bak, ec);

  // config.ini itself cannot be replaced: what is there stays, and the log says why once.
  fs::remove(t.prog + "config.ini");
  fs::create_directories(t.prog + "config.ini/keep");
  NameFiles();
  log.clear();
  EXPECT_FALSE(app.SaveConfig());
  EXPECT_FALSE(app.SaveConfig());
  EXPECT_TRUE(fs::exists(t.prog + "config.ini/keep"));
  EXPECT_EQ(log, "config.ini is not saved: the file cannot be written (" + t.prog +
                     "config.ini is left as it is: it is a folder, not a file); it stays as it is, without the "
                     "settings of this run.\n");
}

TEST_F(ConfigStoreTest, SaveOntoAFullDiskKeepsOldFile) {
  t.Write("config.ini", "[General]\nLocalPort=8123\n");
  NameFiles();
  app.m_nLocalPort = 9999;
  {
    ScopedFullDisk full;
    EXPECT_FALSE(app.SaveConfig());
  }
  EXPECT_EQ(t.Read("config.ini"), "[General]\nLocalPort=8123\n");
  EXPECT_NE(log.find("config.ini is not saved: "), std::string::npos) << log;
  EXPECT_NE(log.find("configbak.ini, the copy each save writes beside config.ini, could not be written"),
            std::string::npos)
      << log;
}

// A save that a kill -9 cut short left its temporary file beside config.ini: the next save clears
// it, and nothing else of the folder (a user's files named as temporary files are often named).
TEST_F(ConfigStoreTest, SaveClearsTheTemporaryFileOfASaveThatWasKilled) {
  NameFiles();
  const std::string left = velto::StoredTempName(t.prog + "config.ini");
  velto_test::WriteWholeFile(left, "[General]\nLocalPort=1\n");  // no writer holds it any more
  t.Write("config.ini.tmp", "mine");
  t.Write("config.ini.tmpAb12Cd", "mine too");
  ASSERT_TRUE(app.SaveConfig());
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_EQ(t.Read("config.ini.tmp"), "mine");
  EXPECT_EQ(t.Read("config.ini.tmpAb12Cd"), "mine too");
}

// configbak.ini that leads to config.ini's own file is not written: config.ini's rules decide about
// that file. A config.ini too large to read stays whole; a damaged one of which no copy can be
// kept (the folder takes no new file) is not changed, though the hard link would let a write in.
TEST_F(ConfigStoreTest, ConfigbakIniThatIsConfigIniLeavesItToConfigIniRules) {
  std::string big = "[General]\nLocalPort=9000\n";
  while (big.size() < 5300027) big += "; the user's notes, kept in config.ini for years\n";
  t.Write("config.ini", big);
  ASSERT_EQ(::symlink("config.ini", (t.prog + "configbak.ini").c_str()), 0);
  NameFiles();
  app.LoadConfigFile();
  EXPECT_FALSE(app.SaveConfig());
  EXPECT_TRUE(t.Read("config.ini") == big);
  EXPECT_EQ(velto_test::WhatStandsAt(t.prog + "configbak.ini"), "link to config.ini");
  EXPECT_NE(log.find("configbak.ini, the copy each save writes beside config.ini, could not be written ("), std::string::npos)
      << log;

  std::filesystem::remove(t.prog + "configbak.ini");
  const std::string damaged = "[General]\nLocalPort=9000\nmy line without an equals sign\n";
  t.Write("config.ini", damaged);
  ASSERT_EQ(::link((t.prog + "config.ini").c_str(), (t.prog + "configbak.ini").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat((t.prog + "config.ini").c_str(), &before), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((t.prog + "config.ini").c_str(), 65534, 65534), 0);
  }
  ::chmod(t.root.c_str(), 0755);
  ::chmod(t.prog.c_str(), 0555);
  const std::vector<std::string> logged = RunAsOtherUser([] {
    std::vector<std::string> lines;
    CQuintaroApp a;
    a.m_hooks.log = [&](const std::string& line) { lines.push_back(line); };
    a.NameConfigFiles();
    a.LoadConfigFile();
    a.m_nLocalPort = 8123;
    lines.push_back(a.SaveConfig() ? "saved" : "not saved");
    return lines;
  });
  ::chmod(t.prog.c_str(), 0700);
  ::chmod(t.root.c_str(), 0700);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "not saved") << ::testing::PrintToString(logged);
  EXPECT_EQ(t.Read("config.ini"), damaged);
  struct stat after {};
  ASSERT_EQ(::stat((t.prog + "config.ini").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
}

int KillHalfWay(velto::stored::InPlaceStep step) {
  if (step == velto::stored::InPlaceStep::HalfWritten) ::raise(SIGKILL);
  return 0;
}

// config.ini with another hard link is saved in place. A save killed in the middle of that write
// leaves the settings of before: the next start reads them whole, not the new text followed by
// the old one's tail, and says it took them back.
TEST_F(ConfigStoreTest, ASaveInPlaceKilledInTheMiddleLeavesTheSettingsOfBefore) {
  NameFiles();
  app.m_nLocalPort = 8123;
  for (int i = 0; i < 800; ++i)
    app.m_mapServers[i] = "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + ":4001";
  ASSERT_TRUE(app.SaveConfig());
  const std::string before = t.Read("config.ini");
  const std::string link = t.root + "/config-link.ini";
  ASSERT_EQ(::link((t.prog + "config.ini").c_str(), link.c_str()), 0);
  app.m_nLocalPort = 9999;
  app.m_mapServers = {{0, "10.9.9.9:4001"}};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    velto::stored::SetInPlaceFaultHook(KillHalfWay);
    app.SaveConfig();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  CQuintaroApp next;
  next.TakeFileReports();
  next.GetConfigIni().SetFileName(next.GetConfigFilePath());
  std::string nextLog;
  next.m_hooks.log = [&](const std::string& line) { nextLog += line + "\n"; };
  next.NameConfigFiles();
  next.LoadConfigFile();
  EXPECT_EQ(next.m_nLocalPort, 8123);
  EXPECT_EQ(next.m_mapServers.size(), 800u);
  EXPECT_EQ(velto_test::Occurrences(nextLog, "config.ini was cut short; its old version was taken back from " + t.prog +
                                      "config.ini.velto-journal."),
            1u)
      << nextLog;
  EXPECT_TRUE(t.Read("config.ini") == before);
  EXPECT_TRUE(velto_test::ReadWholeFile(link) == before);
  EXPECT_FALSE(t.Exists("config.ini.velto-journal"));
}

// The tables and the look are written by the same rules: a save in place killed in the middle is
// taken back at the next read, and the log says so; a version written over what the cut left (an
// editor writes a hard-linked file in place) is kept aside first and named.
TEST_F(ConfigStoreTest, ATableOrLookSavedInPlaceAndKilledIsTakenBackAndTold) {
  NameFiles();
  // What the look tells goes to the application's log, as the main frame routes it.
  const auto ToldTo = [](CQuintaroApp& a) {
    return [&a](const std::string& line, const std::string&) { a.m_hooks.log(line); };
  };
  const std::string folder = t.prog;
  const struct {
    const char* file;
    std::string before;                       // what stands there, hard-linked
    std::function<void(CQuintaroApp&)> save;  // a save that changes it
    std::function<void(CQuintaroApp&)> read;  // the read a start makes
  } files[] = {
      {"name.dat", {},
       [](CQuintaroApp& a) {
         for (int i = 0; i < 2000; ++i) a.m_mapDeviceName["00.11.22.33." + std::to_string(i)] = "renamed";
         a.SaveNameTable();
       },
       [](CQuintaroApp& a) { a.LoadNameTable(); }},
      {"model.dat", {},
       [](CQuintaroApp& a) {
         for (int i = 0; i < 2000; ++i) a.m_mapDeviceModel["00.11.22.33." + std::to_string(i)] = 0x112;
         a.SaveModelTable();
       },
       [](CQuintaroApp& a) { a.LoadModelTable(); }},
      {"Face.ini", "[FaceSetting]\nSkinStyle=1\nToolbarStyle=1\n; " + std::string(60000, 'c') + "\n",
       [&](CQuintaroApp& a) { CFaceIni(ToldTo(a), folder).Write(CFaceIni::kSkinStyle, 3); },
       [&](CQuintaroApp& a) { CFaceIni(ToldTo(a), folder); }},
  };
  for (const auto& f : files) {
    for (const bool edited : {false, true}) {
      SCOPED_TRACE(std::string(f.file) + (edited ? ", written again after the cut" : ""));
      const std::string name = f.file;
      const std::string path = folder + name;
      const std::string link = t.root + "/" + name + ".link";
      std::filesystem::remove(link);
      std::filesystem::remove(path);
      std::filesystem::remove(path + ".changed");
      if (f.before.empty()) {
        CArchiveWriter w;
        w.WriteCount(1500);
        for (int i = 0; i < 1500; ++i) {
          w.WriteString("00.11.22.44." + std::to_string(i));
          if (name == "name.dat") w.WriteString("before"); else w.WriteU32(0x104);
        }
        t.Write(name, w.Data());
      } else {
        t.Write(name, f.before);
      }
      const std::string before = t.Read(name);
      ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::alarm(30);
        velto::stored::SetInPlaceFaultHook(KillHalfWay);
        CQuintaroApp child;
        child.m_hooks.log = [](const std::string&) {};
        f.read(child);
        f.save(child);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status));
      ASSERT_TRUE(t.Exists(name + ".velto-journal"));
      // As an editor writes a hard-linked file: in its own inode.
      if (edited) velto_test::WriteWholeFile(link, "written by hand\n");

      log.clear();
      CQuintaroApp next;
      next.TakeFileReports();
      next.m_hooks.log = [this](const std::string& line) { log += line + "\n"; };
      f.read(next);
      EXPECT_EQ(velto_test::Occurrences(log, "A write of " + path + " was cut short"), 1u) << log;
      EXPECT_TRUE(t.Read(name) == before);
      EXPECT_FALSE(t.Exists(name + ".velto-journal"));
      if (edited) {
        EXPECT_EQ(t.Read(name + ".changed"), "written by hand\n");
        EXPECT_NE(log.find("that version is kept as " + path + ".changed"), std::string::npos) << log;
      }
    }
  }
}

// A [Server] value longer than a look-up gives is no address: not read, named, and left out of
// the save, not kept cut.
TEST_F(ConfigStoreTest, ServerLongerThanALookUpGivesIsLeftOut) {
  NameFiles();
  const std::string longServer = std::string(4093, '1') + ":1";  // 4,095 characters: still read
  t.Write("config.ini", "[Server]\n0=" + std::string(4094, '1') + ":1\n1=" + longServer + "\n2=127.0.0.1:4001\n");
  app.LoadConfigFile();
  EXPECT_EQ(app.m_mapServers, (std::map<int, std::string>{{1, longServer}, {2, "127.0.0.1:4001"}}));
  EXPECT_NE(log.find("config.ini line 2: \"0=111"), std::string::npos) << log;
  EXPECT_NE(log.find("\" is not read: a server of more than 4095 characters is no address; the next save leaves it "
                     "out.\n"),
            std::string::npos)
      << log;
  ASSERT_TRUE(app.SaveConfig());
  EXPECT_EQ(CIniFile(t.prog + "config.ini").GetSectionValues("Server"),
            (CIniFile::SectionValues{{"0", longServer}, {"1", "127.0.0.1:4001"}}));
}

TEST_F(ConfigStoreTest, SaveBeforeFilesAreNamedWritesNothing) {
  CQuintaroApp fresh;
  EXPECT_FALSE(fresh.SaveConfig());
  EXPECT_FALSE(t.Exists("config.ini"));
  EXPECT_FALSE(t.Exists("configbak.ini"));
}

// ---- name.dat and model.dat ----

TEST_F(ConfigStoreTest, NameAndModelTablesRoundTrip) {
  const std::string longName(300, 'n');    // 0xFF + 16-bit length
  const std::string hugeName(70000, 'h');  // 0xFF 0xFFFF + 32-bit length
  app.m_mapDeviceName = {{"00-11-22-33-44-55", "Line 1"},
                         {"00-11-22-33-44-56", longName},
                         {"00-11-22-33-44-57", hugeName},
                         {"00-11-22-33-44-58", ""}};
  app.m_mapDeviceModel = {{"00-11-22-33-44-55", 0x1234}, {"00-11-22-33-44-56", 0xFFFFFFFF}};
  ASSERT_TRUE(app.SaveNameTable());
  ASSERT_TRUE(app.SaveModelTable());

  const std::string model = t.Read("model.dat");
  EXPECT_EQ(model.substr(0, 3), std::string("\x02\x00\x11", 3));  // count 2, then a text of 17 bytes

  CQuintaroApp other;
  ASSERT_TRUE(other.LoadNameTable());
  ASSERT_TRUE(other.LoadModelTable());
  EXPECT_EQ(other.m_mapDeviceName, app.m_mapDeviceName);
  EXPECT_EQ(other.m_mapDeviceModel, app.m_mapDeviceModel);
}

TEST_F(ConfigStoreTest, CountEscapeOfLargeTable) {
  for (int i = 0; i < 0xFFFF; ++i) app.m_mapDeviceModel["M" + std::to_string(i)] = static_cast<DWORD>(i);
  ASSERT_TRUE(app.SaveModelTable());
  const std::string data = t.Read("model.dat");
  EXPECT_EQ(data.substr(0, 6), std::string("\xFF\xFF\xFF\xFF\x00\x00", 6));
  CQuintaroApp other;
  ASSERT_TRUE(other.LoadModelTable());
  EXPECT_EQ(other.m_mapDeviceModel.size(), 0xFFFFu);
  EXPECT_EQ(other.m_mapDeviceModel["M65534"], 65534u);
}

// A damaged table file, or one with bytes after its table, loads what can be read and is kept
// aside before any save rewrites it (the save writes the table alone, and would lose the rest
// unseen); a reload of that same version (each Search reloads name.dat) neither copies nor tells
// it again.
TEST_F(ConfigStoreTest, DamagedTablesKeepTheEntriesBeforeTheDamage) {
  CArchiveWriter one;  // a whole table of one entry
  one.WriteCount(1);
  one.WriteString("A");
  one.WriteString("a");
  struct Case {
    const char* what;
    std::string data;
    std::map<std::string, std::string> loaded;
    std::string told;
  } cases[] = {
      {"second entry cut short",
       std::string("\x02\x00\x01"
                   "A"
                   "\x01"
                   "a"
                   "\x05"
                   "B",
                   8),
       {{"keep", "me"}, {"A", "a"}},
       "name.dat is damaged; the 1 device name before the damage was loaded."},
      {"2^31 entries claimed, one there",
       std::string("\xFF\xFF\xFF\xFF\xFF\x7F\x01"
                   "A\x01"
                   "a",
                   10),
       {{"keep", "me"}, {"A", "a"}},
       "name.dat is damaged; the 1 device name before the damage was loaded."},
      {"count cut short",
       std::string("\x01", 1),
       {{"keep", "me"}},
       "name.dat is damaged; the 0 device names before the damage were loaded."},
      {"bytes after the last entry",
       one.Data() + "old",
       {{"keep", "me"}, {"A", "a"}},
       "name.dat holds 3 bytes after the end of its table, which no reader of it takes; the 1 device name was "
       "loaded."},
      {"a byte after an empty table",
       std::string("\x00\x00\x0A", 3),
       {{"keep", "me"}},
       "name.dat holds 1 byte after the end of its table, which no reader of it takes; the 0 device names were "
       "loaded."},
  };
  auto copies = [&](const std::string& prefix) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(t.prog))
      n += entry.path().filename().string().rfind(prefix, 0) == 0;
    return n;
  };
  int keptBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each damaged file gets a name of its own: no kept copy replaces an earlier one.
    const std::string kept = "name.dat.damaged" + (keptBefore ? "." + std::to_string(keptBefore) : std::string());
    ++keptBefore;
    t.Write("name.dat", c.data);
    app.m_mapDeviceName = {{"keep", "me"}};
    log.clear();
    EXPECT_FALSE(app.LoadNameTable());
    EXPECT_EQ(app.m_mapDeviceName, c.loaded);
    // What is loaded, and then where the copy is kept, so the next save cannot overwrite what may be
    // recovered by hand.
    EXPECT_EQ(log.rfind(c.told + " A copy as you left it is kept as " + kept + ".", 0), 0u) << log;
    EXPECT_EQ(t.Read("name.dat"), c.data);
    EXPECT_EQ(t.Read(kept), c.data);
    log.clear();
    EXPECT_FALSE(app.LoadNameTable());  // the next Search
    EXPECT_TRUE(log.empty()) << log;
    EXPECT_EQ(copies("name.dat.damaged"), keptBefore);
    EXPECT_TRUE(app.SaveNameTable());
    EXPECT_EQ(t.Read(kept), c.data);
    EXPECT_TRUE(app.LoadNameTable());  // the save wrote the table whole, and nothing after it
  }
  // Where no copy can be kept (the disk is full), no save replaces the file.
  const std::string after = one.Data() + "bytes of a newer writer";
  t.Write("name.dat", after);
  log.clear();
  {
    ScopedFullDisk full;
    EXPECT_FALSE(app.LoadNameTable());
  }
  EXPECT_NE(log.find("so no save replaces name.dat."), std::string::npos) << log;
  EXPECT_FALSE(app.LoadNameTable());  // the same version: still not replaced
  EXPECT_FALSE(app.SaveNameTable());
  EXPECT_EQ(t.Read("name.dat"), after);

  CArchiveWriter w;
  w.WriteCount(2);
  w.WriteString("00.11.22.33.44.55");
  w.WriteU32(0x104);
  const std::string model = w.Data() + std::string(
                                           "\x01"
                                           "A\x01\x02",
                                           4);  // second model id cut short
  t.Write("model.dat", model);
  app.m_mapDeviceModel = {};
  log.clear();
  EXPECT_FALSE(app.LoadModelTable());
  EXPECT_EQ(app.m_mapDeviceModel, (std::map<std::string, DWORD>{{"00.11.22.33.44.55", 0x104}}));
  EXPECT_EQ(log.rfind("model.dat is damaged; the 1 device model before the damage was loaded.", 0), 0u) << log;
  app.m_mapDeviceModel["00.11.22.33.44.57"] = 7;  // the next identification
  EXPECT_TRUE(app.SaveModelTable());
  EXPECT_EQ(t.Read("model.dat.damaged"), model);
  w.WriteString("00.11.22.33.44.56");
  w.WriteU32(0x112);
  t.Write("model.dat", w.Data() + std::string("\0", 1));
  log.clear();
  EXPECT_FALSE(app.LoadModelTable());
  EXPECT_EQ(log,
            "model.dat holds 1 byte after the end of its table, which no reader of it takes; the 2 device models "
            "were loaded. A copy as you left it is kept as model.dat.damaged.1. Saves write the table without "
            "those bytes.\n");
  std::filesystem::remove(t.prog + "model.dat");
  EXPECT_TRUE(app.LoadModelTable());  // an absent file is no error
}

// A save never replaces unseen a version of a table file that changed since the program read or
// wrote it (edited by hand, or made, while the program ran): that version is kept aside and named,
// then the save goes on. A version a load took in (each Search reloads name.dat) is seen.
TEST_F(ConfigStoreTest, TablesEditedWhileRunningAreKeptAsideAtTheNextSave) {
  auto names = [](const std::map<std::string, std::string>& table) {
    CArchiveWriter w;
    w.WriteCount(static_cast<std::uint32_t>(table.size()));
    for (const auto& [mac, name] : table) {
      w.WriteString(mac);
      w.WriteString(name);
    }
    return w.Data();
  };
  EXPECT_TRUE(app.LoadNameTable());  // none there at the start
  const std::string made = names({{"00.11.22.33.44.50", "made while it ran"}});
  t.Write("name.dat", made);
  app.m_mapDeviceName = {{"00.11.22.33.44.55", "press"}};
  ASSERT_TRUE(app.SaveNameTable());
  EXPECT_EQ(t.Read("name.dat.changed"), made);
  const std::string edit = names({{"00.11.22.33.44.56", "edited by hand"}});
  t.Write("name.dat", edit);
  log.clear();
  ASSERT_TRUE(app.SaveNameTable());
  EXPECT_EQ(t.Read("name.dat.changed.1"), edit);
  EXPECT_EQ(log,
            "name.dat was changed since Quintaro last read or wrote it; that version is kept as name.dat.changed.1, "
            "and the device names are saved over it.\n");
  EXPECT_EQ(t.Read("name.dat"), names(app.m_mapDeviceName));
  // Saved again with no edit between: nothing more is kept.
  log.clear();
  ASSERT_TRUE(app.SaveNameTable());
  EXPECT_TRUE(log.empty()) << log;
  // An edit that a reload took in is in what the save writes.
  t.Write("name.dat", edit);
  ASSERT_TRUE(app.LoadNameTable());
  ASSERT_TRUE(app.SaveNameTable());
  EXPECT_FALSE(t.Exists("name.dat.changed.2"));
  EXPECT_TRUE(log.empty()) << log;
  EXPECT_EQ(app.m_mapDeviceName.count("00.11.22.33.44.56"), 1u);

  // model.dat, as the rows of new devices save it.
  app.m_mapDeviceModel = {{"00.11.22.33.44.55", 0x104}};
  app.m_modelTableSaves.queued = true;
  app.FlushQueuedSaves();
  CArchiveWriter w;
  w.WriteCount(0);
  t.Write("model.dat", w.Data());
  app.m_mapDeviceModel["00.11.22.33.44.56"] = 0x112;
  app.m_modelTableSaves.queued = true;
  app.FlushQueuedSaves();
  EXPECT_EQ(t.Read("model.dat.changed"), w.Data());
  EXPECT_NE(log.find("model.dat was changed since Quintaro last read or wrote it; that version is kept as "
                     "model.dat.changed, and the device models are saved over it."),
            std::string::npos)
      << log;
  CQuintaroApp other;
  ASSERT_TRUE(other.LoadModelTable());
  EXPECT_EQ(other.m_mapDeviceModel, app.m_mapDeviceModel);
}

// A save of name.dat or model.dat that waiting cannot mend (the file read-only, a link that leads
// into a folder that is not there) is told once with the reason and not tried again: a queued
// save is dropped, and another change tries once more, in silence. Once the file can be written,
// the next save writes it and says so.
TEST_F(ConfigStoreTest, TableSavesThatWaitingCannotMendAreToldOnceAndNotTriedAgain) {
  namespace fs = std::filesystem;
  CArchiveWriter empty;
  empty.WriteCount(0);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // given the table file's path
    const char* reason;                            // a part of the line that tells it
    std::function<void(const std::string&)> mend;
  } cases[] = {
      {"read-only",
       [&](const std::string& path) {
         velto_test::WriteWholeFile(path, empty.Data());
         ::chmod(path.c_str(), 0444);
       },
       "it is read-only", [](const std::string& path) { ::chmod(path.c_str(), 0600); }},
      {"a link that leads nowhere",
       [&](const std::string& path) { fs::create_symlink(t.root + "/gone/" + fs::path(path).filename().string(), path); },
       "No such file or directory", [&](const std::string&) { fs::create_directory(t.root + "/gone"); }},
  };
  for (const bool names : {true, false}) {
    const std::string file = names ? "name.dat" : "model.dat";
    const std::string many = names ? "device names" : "device models";
    for (const Case& c : cases) {
      SCOPED_TRACE(file + ", " + c.what);
      std::error_code ec;
      fs::remove_all(t.root + "/gone", ec);
      fs::remove(t.prog + file, ec);
      c.make(t.prog + file);
      std::vector<std::string> logged;
      CQuintaroApp a;
      a.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
      ASSERT_TRUE(names ? a.LoadNameTable() : a.LoadModelTable());
      const auto save = [&] {
        if (names) {
          a.m_mapDeviceName["00.11.22.33.44.55"] += "x";
          return a.SaveNameTable();
        }
        a.m_mapDeviceModel["00.11.22.33.44.55"] += 1;
        a.m_modelTableSaves.queued = true;  // as a reported model queues it, without the timer
        a.FlushQueuedSaves();
        return !a.m_modelTableSaves.queued;
      };
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(save(), !names);  // a queued save is done with: nothing waits
        EXPECT_FALSE(a.m_nameTableSaves.queued || a.m_modelTableSaves.queued);
      }
      ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
      EXPECT_EQ(logged[0].rfind(file + " is not saved: ", 0), 0u) << logged[0];
      EXPECT_NE(logged[0].find(c.reason), std::string::npos) << logged[0];
      EXPECT_NE(logged[0].find("; it stays as it is, without the " + many + " of this run."), std::string::npos)
          << logged[0];

      c.mend(t.prog + file);
      logged.clear();
      save();
      EXPECT_EQ(logged, std::vector<std::string>{file + " is written again: the " + many + " are in it."});
      CQuintaroApp reader;
      ASSERT_TRUE(names ? reader.LoadNameTable() : reader.LoadModelTable());
      EXPECT_EQ(names ? reader.m_mapDeviceName.size() : reader.m_mapDeviceModel.size(), 1u);
    }
  }
}

// A name that stands is the file the program reads and writes, a link that leads nowhere too: a
// namesake in other letter case beside it is never taken for it.
TEST_F(ConfigStoreTest, ADanglingLinkAtTheNameIsTheFileNotANamesakeInOtherCase) {
  namespace fs = std::filesystem;
  const std::string theirs = "[General]\nLocalPort=9100\n";
  t.Write("Config.ini", theirs);
  fs::create_symlink(t.root + "/mine.ini", t.prog + "config.ini");
  CArchiveWriter other;
  other.WriteCount(1);
  other.WriteString("00.11.22.33.44.99");
  other.WriteU32(7);
  t.Write("Model.dat", other.Data());
  fs::create_symlink(t.root + "/mine.dat", t.prog + "model.dat");
  NameFiles();
  EXPECT_EQ(app.GetConfigFilePath(), t.prog + "config.ini");
  EXPECT_EQ(app.GetModelTablePath(), t.prog + "model.dat");

  app.LoadConfigFile();
  EXPECT_EQ(app.m_nLocalPort, 8000);  // nothing at the link's end yet: the defaults
  ASSERT_TRUE(app.LoadModelTable());
  EXPECT_TRUE(app.m_mapDeviceModel.empty());
  app.m_nLocalPort = 8200;
  ASSERT_TRUE(app.SaveConfig());
  ASSERT_TRUE(app.GetConfigIni().WriteInt("COM Map", "00.11.22.33.44.55+1", 3));
  app.m_mapDeviceModel["00.11.22.33.44.55"] = 5;
  ASSERT_TRUE(app.SaveModelTable());

  EXPECT_EQ(t.Read("Config.ini"), theirs);
  EXPECT_EQ(t.Read("Model.dat"), other.Data());
  EXPECT_TRUE(fs::is_symlink(t.prog + "config.ini"));
  EXPECT_TRUE(fs::is_symlink(t.prog + "model.dat"));
  CQuintaroApp next;
  next.NameConfigFiles();
  next.LoadConfigFile();
  EXPECT_EQ(next.m_nLocalPort, 8200);
  EXPECT_EQ(next.m_mapComMap, (std::map<std::string, int>{{"00.11.22.33.44.55+1", 3}}));
  ASSERT_TRUE(next.LoadModelTable());
  EXPECT_EQ(next.m_mapDeviceModel, (std::map<std::string, DWORD>{{"00.11.22.33.44.55", 5}}));
}

// A config.ini edited by hand keeps the user's values, whatever its editor: comments of every
// kind, CRLF, another code page, a byte-order mark, a form feed, "Unicode" (UTF-16 with its mark,
// which the save writes back in that encoding); nothing is named and nothing kept aside.
TEST_F(ConfigStoreTest, HandEditedConfigIniKeepsItsValues) {
  NameFiles();
  const std::string body = "LocalPort=8123\n[COM Map]\n00.11.22.33.44.55+1=5\n";
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"a # comment line", "# my device on COM5\n[General]\n" + body},
      {"a comment after the header", "[General] ; main settings\n" + body},
      {"a block comment", "/* written by hand\n   for the line box */\n[General]\n" + body},
      {"CRLF, blanks and ; comments",
       "; mine\r\n\r\n[ General ]\r\nLocalPort = 8123\r\n[COM Map]\r\n"
       "00.11.22.33.44.55+1 = 5\r\n"},
      {"text in another code page", "; Gerät \xC3\xA4\xE4\n[General]\n" + body},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF[General]\n" + body},
      {"an older copy in a block comment",
       "/* before the move\n[General]\nLocalPort=7000\n[COM Map]\n00.11.22.33.44.55+1=9\n"
       "00.11.22.33.44.56+1=4\n*/\n[General]\n" +
           body},
      {"a form feed between the sections", "[General]\n" + body.substr(0, 15) + "\f\n" + body.substr(15)},
      {"saved as Unicode", AsUtf16Le("[General]\r\n" + body)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.Write("config.ini", c.data);
    log.clear();
    app.LoadConfigFile();
    EXPECT_EQ(t.Read("config.ini"), c.data);
    EXPECT_FALSE(t.Exists("config.ini.damaged"));
    EXPECT_TRUE(log.empty()) << log;
    EXPECT_EQ(app.m_nLocalPort, 8123);
    EXPECT_EQ(app.m_mapComMap, (std::map<std::string, int>{{"00.11.22.33.44.55+1", 5}}));
    // The save writes the file in the encoding it was read in, mark and all.
    ASSERT_TRUE(app.SaveConfig());
    const std::string saved = t.Read("config.ini");
    for (const char* mark : {"\xFF\xFE", "\xEF\xBB\xBF"})
      EXPECT_EQ(saved.rfind(mark, 0) == 0, c.data.rfind(mark, 0) == 0) << ::testing::PrintToString(saved);
    EXPECT_EQ(t.Read("configbak.ini"), saved);
    CQuintaroApp next;
    next.NameConfigFiles();
    next.LoadConfigFile();
    EXPECT_EQ(next.m_nLocalPort, 8123);
    EXPECT_EQ(next.m_mapComMap, app.m_mapComMap);
  }
  std::filesystem::remove(t.prog + "config.ini");
  log.clear();
  app.LoadConfigFile();  // none at all is a first start
  t.Write("config.ini", "");
  app.LoadConfigFile();  // an empty file gives the defaults, as an absent one
  EXPECT_TRUE(log.empty()) << log;
  EXPECT_EQ(app.m_nLocalPort, 8000);
}

// A config.ini the start did not take as written, its copy kept aside: the start says the next
// save rewrites it from what was read, and so does the first write of one key (the row a device
// adds, a setting changed in the window), not only the exit's save. Lines the start left out never
// stay in config.ini to fill it past what the next start reads, whether they come to a few or to
// just under the bound. An edit made after the start is another version: the write goes into it,
// as into any edit made while Quintaro runs.
TEST_F(ConfigStoreTest, AKeyWriteAfterAStartThatKeptTheFileAsideWritesFromWhatWasRead) {
  NameFiles();
  const std::size_t bound = velto::StoredBound(velto::StoredKind::ConfigIni);
  const std::string head = "[General]\nLocalPort=8123\n[COM Map]\n00.11.22.33.44.5A+1=5\n";
  const std::string added = "00.11.22.33.44.5B+1";
  const std::size_t rowBytes = added.size() + 3;  // "=6\n"
  // One-character lines without "=" up to size bytes in all, as a file filled by a runaway script.
  const auto filledTo = [&](std::size_t size) {
    std::string data = head;
    if ((size - data.size()) % 2 != 0) data += "xx\n";
    data.reserve(size);
    while (data.size() < size) data += "x\n";
    return data;
  };
  std::string few = head;
  for (int i = 0; i < 25; ++i) few += "Colour" + std::to_string(i) + "=blue\n";
  struct Case {
    const char* what;
    std::string data;
    bool editedAfterTheStart;
  } cases[] = {
      {"25 lines not taken", few, false},
      {"lines not taken up to just under what takes the row beside them", filledTo(bound - rowBytes), false},
      {"lines not taken up to one byte more than takes the row beside them", filledTo(bound - rowBytes + 1), false},
      {"lines not taken, then an edit after the start", few, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(t.prog)) std::filesystem::remove(entry.path());
    ASSERT_LE(c.data.size(), bound);
    t.Write("config.ini", c.data);
    CQuintaroApp a;
    std::string told;
    a.m_hooks.log = [&](const std::string& line) { told += line + "\n"; };
    a.m_hooks.startNote = [&](const std::string& line, const std::string&) { told += line + "\n"; };
    a.NameConfigFiles();
    a.LoadConfigFile();
    ASSERT_NE(told.find("The next save rewrites it from what was read. A copy as you left it is kept as "
                        "config.ini.damaged."),
              std::string::npos)
        << told.substr(0, 2000);
    const std::string edit = c.data + "; a note\n";
    if (c.editedAfterTheStart) t.Write("config.ini", edit);

    a.m_mapComMap[added] = 6;
    a.m_queuedComMapKeys.insert(added);
    a.FlushQueuedSaves();
    a.m_nPriority = 32;
    a.GetConfigIni().WriteInt("General", "Priority", 32);

    EXPECT_EQ(told.find("is not saved"), std::string::npos) << told.substr(0, 2000);
    EXPECT_TRUE(t.Read("config.ini.damaged") == c.data);
    const std::string written = t.Read("config.ini");
    EXPECT_LT(written.size(), c.editedAfterTheStart ? edit.size() + 100 : 1000u);
    CIniFile saved(t.prog + "config.ini");
    EXPECT_EQ(saved.GetInt("COM Map", added, 0), 6);
    EXPECT_EQ(saved.GetInt("COM Map", "00.11.22.33.44.5A+1", 0), 5);
    EXPECT_EQ(saved.GetInt("General", "LocalPort", 0), 8123);
    EXPECT_EQ(saved.GetInt("General", "Priority", 0), 32);
    if (c.editedAfterTheStart) {
      EXPECT_EQ(t.Read("config.ini.changed"), edit);
      for (const char* line : {"Colour24=blue\n", "; a note\n"}) EXPECT_NE(written.find(line), std::string::npos) << written;
      EXPECT_NE(told.find("so the edit stays in config.ini for now"), std::string::npos) << told;
    } else {
      // The next start reads it as written, and the exit's save writes the same.
      EXPECT_FALSE(t.Exists("config.ini.changed"));
      told.clear();
      CQuintaroApp next;
      next.m_hooks.log = a.m_hooks.log;
      next.NameConfigFiles();
      next.LoadConfigFile();
      EXPECT_EQ(told.substr(0, 2000), "");
      EXPECT_EQ(next.m_mapComMap, a.m_mapComMap);
      ASSERT_TRUE(a.SaveConfig());
      EXPECT_TRUE(t.Read("config.ini") == written) << written.substr(0, 2000);
    }
  }
}

// A line of [COM Map] that the account does not take is no row, whatever it holds: a comment of
// a UTF-16 file that holds half a surrogate pair, a row with a control byte. The start and an
// import name each as any such line, by its number and the account's reason, never as a row.
TEST_F(ConfigStoreTest, ALineOfComMapNotTakenIsNamedAsALineNotAsARow) {
  NameFiles();
  const std::u16string units = u"[General]\r\nLocalPort=8123\r\n[COM Map]\r\n; n\u00E4he \xD800 Ofen\r\n"
                               u"00.11.22.33.44.55+1=5\r\n00.11.22.33.44.56+1=\x1B" u"6\r\n";
  const std::string data = "\xFF\xFE" + velto_test::Utf16Bytes(units, false);
  const std::vector<std::string> named = {
      "line 4: \"; n\xC3\xA4he \\xED\\xA0\\x80 Ofen\" is not read: it holds half of a UTF-16 surrogate pair (0xD800) "
      "without its other half, which no text holds",
      "line 6: \"00.11.22.33.44.56+1=\\x1B6\" is not read: it holds the control byte 0x1B (Esc), which no text holds",
  };
  t.Write("config.ini", data);
  log.clear();
  app.LoadConfigFile();
  EXPECT_EQ(app.m_mapComMap, (std::map<std::string, int>{{"00.11.22.33.44.55+1", 5}}));
  for (const std::string& line : named) EXPECT_NE(log.find("config.ini " + line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("[COM Map] row"), std::string::npos) << log;

  t.Write("import.ini", data);
  log.clear();
  EXPECT_EQ(app.ImportConfig(t.prog + "import.ini"), 1);
  for (const std::string& line : named) EXPECT_NE(log.find("import.ini " + line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("[COM Map] row"), std::string::npos) << log;
}

// Saves keep the mode the user gave config.ini; files the program makes are its owner's only.
TEST_F(ConfigStoreTest, SavesKeepTheModeOfConfigIniNewFilesAreOwnerOnly) {
  NameFiles();
  auto mode = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(::stat((t.prog + name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  };
  ASSERT_TRUE(app.SaveConfig());
  EXPECT_EQ(mode("config.ini"), 0600u);
  EXPECT_EQ(mode("configbak.ini"), 0600u);
  app.m_mapDeviceName = {{"00.11.22.33.44.55", "line box"}};
  ASSERT_TRUE(app.SaveNameTable());
  EXPECT_EQ(mode("name.dat"), 0600u);
  for (mode_t kept : {0640, 0644, 0660}) {
    ASSERT_EQ(::chmod((t.prog + "config.ini").c_str(), kept), 0);
    app.m_nLocalPort = 8000 + static_cast<int>(kept);
    ASSERT_TRUE(app.SaveConfig());
    EXPECT_EQ(mode("config.ini"), kept);
    EXPECT_TRUE(app.GetConfigIni().WriteInt("COM Map", "00.11.22.33.44.55+1", 3));  // a single key
    EXPECT_EQ(mode("config.ini"), kept);
    EXPECT_EQ(app.GetConfigIni().GetInt("General", "LocalPort", 0), 8000 + static_cast<int>(kept));
  }
}

// ---- import and export ----

std::string RkcFile(std::uint16_t port, std::int16_t mark, std::uint32_t mapCountOverride = 0xFFFFFFFF) {
  CArchiveWriter w;
  w.WriteU32(mapCountOverride == 0xFFFFFFFF ? 2 : mapCountOverride);
  w.WriteString("site");
  w.WriteU16(port);
  w.WriteI16(mark);
  w.WriteU32(0);  // map to one
  w.WriteI16(7);  // one port
  w.WriteU32(1);  // servers
  w.WriteI16(3);
  w.WriteI16(1);
  w.WriteString("00.11.22.33.44.55");
  w.WriteI16(4);
  w.WriteI16(2);
  w.WriteString("00.11.22.33.44.55");
  w.WriteString("127.0.0.1");
  w.WriteU32(4001);
  w.WriteU32(32768);
  return w.Data();
}

TEST_F(ConfigStoreTest, RkcImportAppliesAndSaves) {
  NameFiles();
  int rebuilds = 0;
  app.m_hooks.rebuildDeviceList = [&] { ++rebuilds; };
  app.m_nDelayTime = 123;
  t.Write("site.rkc", RkcFile(40000, 1));
  ASSERT_EQ(app.ImportConfig(t.prog + "site.rkc"), 1);
  EXPECT_EQ(app.m_nLocalPort, 40000);  // above 32767 and still positive
  EXPECT_EQ(app.m_nPriority, 32768);
  EXPECT_EQ(app.m_nVcomNum, 7);
  EXPECT_EQ(app.m_nDelayTime, 123);
  EXPECT_EQ(app.m_mapComMap, (std::map<std::string, int>{{"00.11.22.33.44.55+1", 3}, {"00.11.22.33.44.55+2", 4}}));
  EXPECT_EQ(app.m_mapServers, (std::map<int, std::string>{{0, "127.0.0.1:4001"}}));
  EXPECT_EQ(rebuilds, 1);
  CIniFile saved(t.prog + "config.ini");
  EXPECT_EQ(saved.GetInt("General", "LocalPort", 0), 40000);
  EXPECT_EQ(saved.GetInt("COM Map", "00.11.22.33.44.55+2", 0), 4);
}

// Entries config.ini cannot hold, or that would read back as something else, are left out and
// named in the log; the rest is imported and the next start reads config.ini as it was saved.
TEST_F(ConfigStoreTest, RkcImportLeavesOutHostileEntries) {
  NameFiles();
  CArchiveWriter w;
  const std::vector<std::pair<std::int16_t, std::string>> macs = {
      {3, "00.11.22.33.44.55"},
      {4, "AA=BB"},
      {5, "CC\nDD"},
      {6, "EE\r"},
      {7, "00.11.22.33.44.5\x01"},
      {8, std::string("00.11.22.33.44.56\0", 18)},
      {9, "[General]"},
      {10, "[00.11.22.33.44"},
      {11, ";0.11.22.33.44.57"},
      {12, "00:11:22:33:44:58"},
      {3, "00.11.22.33.44.59"},  // shares COM3 with the first row: both are imported
      {5, "00.11.22.33.44.5A"},
      {17, "00.11.22.33.44.5a"},  // config.ini could keep only one of the two
  };
  w.WriteU32(static_cast<std::uint32_t>(macs.size()));
  w.WriteString("site");
  w.WriteU16(8001);
  w.WriteI16(1);
  w.WriteU32(0);
  w.WriteI16(0);
  w.WriteU32(3);
  for (const auto& [com, mac] : macs) {
    w.WriteI16(com);
    w.WriteI16(1);
    w.WriteString(mac);
  }
  w.WriteString("127.0.0.1\n[General]\nLocalPort");
  w.WriteU32(1);
  w.WriteString("127.0.0.3\x02");
  w.WriteU32(1);
  w.WriteString("127.0.0.2");
  w.WriteU32(4002);
  w.WriteU32(32);
  t.Write("odd.rkc", w.Data());

  EXPECT_EQ(app.ImportConfig(t.prog + "odd.rkc"), CQuintaroApp::kImportedInPart);
  EXPECT_EQ(app.m_mapComMap, (std::map<std::string, int>{
                                {"00.11.22.33.44.55+1", 3}, {"00.11.22.33.44.59+1", 3}, {"00.11.22.33.44.5A+1", 5}}));
  EXPECT_EQ(app.m_mapServers, (std::map<int, std::string>{{0, "127.0.0.2:4002"}}));
  const std::string notMac = " channel 1 was left out: the MAC text is not six pairs of hex digits joined by '.'.";
  const std::string entry = "Import: the COM map entry of MAC ";
  for (const std::string& named : {
           entry + "\"AA=BB\"" + notMac,
           entry + "\"CC\\nDD\"" + notMac,
           entry + "\"EE\\r\"" + notMac,
           entry + "\"00.11.22.33.44.5\\x01\"" + notMac,
           entry + "\"00.11.22.33.44.56\\x00\"" + notMac,
           entry + "\"[General]\"" + notMac,
           entry + "\"[00.11.22.33.44\"" + notMac,
           entry + "\";0.11.22.33.44.57\"" + notMac,
           entry + "\"00:11:22:33:44:58\"" + notMac,
           entry + "\"00.11.22.33.44.5a\" channel 1 was left out: the same key stands earlier in the section (as "
                   "00.11.22.33.44.5A+1; letter case does not count).",
           std::string("Import: the server entry \"127.0.0.1\\n[General]\\nLocalPort:1\" was left out"),
           std::string("Import: the server entry \"127.0.0.3\\x02:1\" was left out"),
       })
    EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
  EXPECT_EQ(log.find("config.ini is kept"), std::string::npos) << log;

  // The next start finds config.ini sound and the same rows in it.
  log.clear();
  CQuintaroApp next;
  next.m_hooks.log = app.m_hooks.log;
  next.NameConfigFiles();
  next.LoadConfigFile();
  EXPECT_EQ(next.m_mapComMap, app.m_mapComMap);
  EXPECT_EQ(next.m_nLocalPort, 8001);
  EXPECT_TRUE(log.empty()) << log;
}

TEST_F(ConfigStoreTest, RkcImportRefusalsChangeNothing) {
  NameFiles();
  const std::string good = RkcFile(8001, 1);
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"format mark 0", RkcFile(8001, 0)},
      {"local port 0", RkcFile(0, 1)},
      {"cut short", good.substr(0, good.size() - 3)},
      {"map count beyond the file", RkcFile(8001, 1, 0x7FFFFFFF)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    t.Write("bad.rkc", c.data);
    app.m_nLocalPort = 8000;
    app.m_mapComMap = {{"keep+1", 1}};
    EXPECT_EQ(app.ImportConfig(t.prog + "bad.rkc"), 0) << c.what;
    EXPECT_EQ(app.m_nLocalPort, 8000) << c.what;
    EXPECT_EQ(app.m_mapComMap.size(), 1u) << c.what;
    EXPECT_FALSE(t.Exists("config.ini")) << c.what;
  }
  EXPECT_EQ(app.ImportConfig(t.prog + "missing.rkc"), 0);
  // The extension is compared with its letter case.
  t.Write("site.RKC", good);
  EXPECT_EQ(app.ImportConfig(t.prog + "site.RKC"), 0);
  EXPECT_EQ(app.ImportConfig(t.prog + "site.txt"), 0);
}

TEST_F(ConfigStoreTest, IniImportKeepsImportedComNumbers) {
  NameFiles();
  t.Write("config.ini", "[General]\nLocalPort=8000\n[COM Map]\n00.11.22.33.44.AA+1=3\n");
  app.LoadComMap(app.GetConfigIni());
  t.Write("import.ini",
          "[General]\nLocalPort=9100\nMapToOneVcom=0\n[Server]\n0=127.0.0.1:4001\n[COM "
          "Map]\n00.11.22.33.44.AA+1=12\n00.11.22.33.44.BB+2=13\n");
  std::map<std::string, int> seenByRebuild;
  std::string fileAtRebuild;
  app.m_hooks.rebuildDeviceList = [&] {
    seenByRebuild = app.m_mapComMap;
    fileAtRebuild = t.Read("config.ini");
  };
  ASSERT_EQ(app.ImportConfig(t.prog + "import.ini"), 1);
  EXPECT_EQ(seenByRebuild, (std::map<std::string, int>{{"00.11.22.33.44.AA+1", 12}, {"00.11.22.33.44.BB+2", 13}}));
  EXPECT_NE(fileAtRebuild.find("00.11.22.33.44.AA+1=12"), std::string::npos) << fileAtRebuild;
  EXPECT_EQ(app.m_nLocalPort, 9100);
  EXPECT_EQ(app.m_mapServers.size(), 1u);
}

TEST_F(ConfigStoreTest, IniImportFailuresRestoreFromConfig) {
  NameFiles();
  t.Write("config.ini", "[General]\nLocalPort=8200\n[COM Map]\n00.11.22.33.44.AA+1=3\n");
  app.LoadGeneralSettings(app.GetConfigIni());
  app.LoadComMap(app.GetConfigIni());
  t.Write("port0.ini", "[General]\nLocalPort=0\n[COM Map]\n00.11.22.33.44.BB+1=1\n");
  EXPECT_EQ(app.ImportConfig(t.prog + "port0.ini"), 0);
  EXPECT_EQ(app.m_nLocalPort, 8200);
  t.Write("nomap.ini", "[General]\nLocalPort=9000\n");
  EXPECT_EQ(app.ImportConfig(t.prog + "nomap.ini"), 0);
  EXPECT_EQ(app.m_nLocalPort, 8200);
  EXPECT_EQ(app.m_mapComMap, (std::map<std::string, int>{{"00.11.22.33.44.AA+1", 3}}));
  EXPECT_EQ(app.ImportConfig(t.prog + "missing.ini"), 0);
  EXPECT_EQ(app.m_mapComMap, (std::map<std::string, int>{{"00.11.22.33.44.AA+1", 3}}));
}

TEST_F(ConfigStoreTest, Export) {
  t.Write("config.ini", "[General]\nLocalPort=8300\n");
  std::string upper = t.prog + "CONFIG.INI";
  EXPECT_EQ(app.ExportConfig(upper), 1);  // the same file in other letter case: nothing copied
  EXPECT_FALSE(std::filesystem::exists(upper));
  EXPECT_EQ(app.ExportConfig(t.root + "/saved.rkc"), 1);
  std::ifstream in(t.root + "/saved.rkc");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "[General]");
  EXPECT_EQ(app.ExportConfig(t.root + "/no/such/folder/x.ini"), 0);
}

// A text quoted in a log line shows every character a reader could not tell from a blank or from
// nothing, and every byte that is no UTF-8, so the user can find it in the file.
TEST(PrintableTextTest, ShowsWhatAReaderCannotTellFromABlankOrNothing) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text and its blanks", "00.11.22.33.44.55+1 = 5", "00.11.22.33.44.55+1 = 5"},
      {"line ends and control bytes", std::string("a\r\nb\x01\x1B\x7F\0", 8), "a\\r\\nb\\x01\\x1B\\x7F\\x00"},
      {"a no-break space", "00.11\xC2\xA0+1", "00.11<U+00A0>+1"},
      {"other spaces", "\xE2\x80\x82|\xE2\x80\x89|\xE2\x80\xAF|\xE3\x80\x80|\xE1\x9A\x80",
       "<U+2002>|<U+2009>|<U+202F>|<U+3000>|<U+1680>"},
      {"zero-width characters",
       "a\xE2\x80\x8B"
       "b\xE2\x80\x8D"
       "c\xE2\x81\xA0"
       "d\xC2\xAD"
       "e",
       "a<U+200B>b<U+200D>c<U+2060>d<U+00AD>e"},
      {"direction marks and overrides", "\xE2\x80\x8F\xE2\x80\xAE\xE2\x81\xA6", "<U+200F><U+202E><U+2066>"},
      {"a byte-order mark", "\xEF\xBB\xBF[General]", "<U+FEFF>[General]"},
      {"line separator and a C1 control", "\xE2\x80\xA8\xC2\x85", "<U+2028><U+0085>"},
      {"a variation selector, a filler, a tag", "\xEF\xB8\x8F\xE3\x85\xA4\xF3\xA0\x80\x81",
       "<U+FE0F><U+3164><U+E0001>"},
      {"private use", "\xEE\x80\x80", "<U+E000>"},
      {"letters of any script stay", "Ger\xC3\xA4t \xCE\xA9 \xE6\xA9\x9F \xF0\x9F\x98\x80",
       "Ger\xC3\xA4t \xCE\xA9 \xE6\xA9\x9F \xF0\x9F\x98\x80"},
      {"a byte of another code page", "Ger\xE4t", "Ger\\xE4t"},
      {"a lone continuation byte", "\x80x", "\\x80x"},
      {"a sequence cut short", "\xE2\x80", "\\xE2\\x80"},
      {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
      {"a surrogate in UTF-8", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.text), c.shown) << c.what;

  // Generated text of every kind of piece: what is shown is UTF-8 through and through and holds
  // no character of the kinds a reader cannot see.
  const std::vector<std::string> pieces = {"a",
                                           " ",
                                           "\t",
                                           "\xC2\xA0",
                                           "\xC2",
                                           "\xE2\x80",
                                           "\x80",
                                           "\xFF",
                                           "\xE2\x80\x8B",
                                           "\xEF\xBB\xBF",
                                           "\xC3\xA4",
                                           "\xF0\x9F\x98\x80",
                                           "\xF3\xA0\x80\x81",
                                           "\xED\xBF\xBF",
                                           "\xF4\x90\x80\x80",
                                           "<U+"};
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = static_cast<int>(random() % 12); i > 0; --i) text += pieces[random() % pieces.size()];
    const std::string shown = PrintableText(text);
    const QString decoded = QString::fromUtf8(shown);
    ASSERT_EQ(decoded.toUtf8().toStdString(), shown) << ::testing::PrintToString(text);
    for (const char32_t cp : decoded.toUcs4()) {
      const auto category = QChar::category(cp);
      ASSERT_TRUE(cp == U' ' || (category != QChar::Separator_Space && category != QChar::Other_Control &&
                                 category != QChar::Other_Format && category != QChar::Other_PrivateUse &&
                                 category != QChar::Other_Surrogate))
          << ::testing::PrintToString(text) << " shows U+" << std::hex << static_cast<unsigned>(cp);
    }
  }
}

TEST(LoadResSubStringTest, Fields) {
  struct Case {
    UINT id;
    int index;
    BOOL ok;
    const char* text;
  } cases[] = {
      {129, 0, TRUE, "Connect"}, {129, 4, TRUE, "MAC"}, {129, 12, TRUE, "Monitor"}, {129, 13, FALSE, ""},
      {129, -1, FALSE, ""},      {9999, 0, FALSE, ""},  {172, 0, TRUE, "Login"},
  };
  for (const Case& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(LoadResSubString(out, c.id, c.index, ';'), c.ok) << c.id << "/" << c.index;
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace

namespace {

// A config.ini made of a random mix of the kinds of line a hand edit leaves, with what the
// generator meant by each line: a line of setting form carries the section it stands under (as
// written, "" above every header) and its key and value.
struct MadeLine {
  std::string text;
  bool setting = false;
  std::string section, key, value;
};

// Bytes no text holds, as they reach a file: a NUL, the Ctrl-Z a DOS copy leaves, the ESC of a
// pasted colour code, other control bytes, DEL.
const char kStrayBytes[] = {'\0', '\x1A', '\x1B', '\x01', '\x08', '\x7F'};

std::vector<MadeLine> MakeConfigLines(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* headers[] = {"[General]", "[ general ]", "[Server]", "[COM Map]", "[com map]",
                           "[Other]",   "[General}",   "[Gen",     "[COM Map] x"};
  const char* headerNames[] = {"General", "general", "Server", "COM Map", "com map", "Other", "", "", ""};
  const char* generalKeys[] = {"LocalPort", "MapToOneVcom", "VcomNum", "Priority", "DelayMethod",
                               "DelayTime", "MonitorLimit", "ShowSendReceiveIcon", "Colour", "localport"};
  const char* values[] = {"0", "1", "7", "128", "32", "8123", "abc", "07", "5 old", "", "[x]", "-3"};
  std::vector<MadeLine> lines;
  std::string section;  // what the generator wrote the last header for
  bool open = false;    // inside a block that no "*/" has closed yet
  // Now and then more lines than the log names in full.
  const int count = 3 + pick(25) + (pick(8) == 0 ? 30 : 0);
  for (int i = 0; i < count; ++i) {
    MadeLine line;
    bool header = false;
    auto setting = [&](const std::string& key, const std::string& value) {
      line.text = key + "=" + value;
      line.setting = !open;
      line.section = section;
      line.key = key;
      line.value = value;
    };
    switch (pick(15)) {
      case 0: line.text = ""; break;
      case 1: line.text = pick(2) ? "; LocalPort=1 [COM Map]" : "# 00.11.22.33.44.5A+1=3"; break;
      case 2: {  // a closed block, on one line or over several
        if (pick(2)) {
          line.text = "/* [Old] LocalPort=2 */";
        } else {
          lines.push_back({"/* before", false, "", "", ""});
          lines.push_back({pick(2) ? "[General]" : "LocalPort=3", false, "", "", ""});
          line.text = "*/";
        }
        open = false;  // its "*/" ends an open block too
        break;
      }
      case 3:
        line.text = "/* never closed";
        open = true;
        break;
      case 4:
      case 5: {
        const int h = pick(9);
        line.text = headers[h];
        header = true;
        if (!open) section = headerNames[h];
        break;
      }
      case 6:
      case 7: setting(generalKeys[pick(10)], values[pick(12)]); break;
      case 8: setting(std::to_string(pick(4)), pick(3) ? "127.0.0.1:40" + std::to_string(pick(10)) : "nowhere"); break;
      case 9:
      case 10:
        setting("00.11.22.33.44.5" + std::string(1, "ABCDEF"[pick(6)]) + "+" + std::to_string(1 + pick(2)),
                pick(4) ? std::to_string(pick(12)) : std::string(values[pick(12)]));
        break;
      case 11: setting("zz.11.22+1", "4"); break;
      case 12: line.text = pick(2) ? "00.11.22.33.44.5C+1" : "free text [General] here"; break;
      case 13: setting("Note", "[COM Map] /* not a block"); break;
      case 14: line.text = pick(2) ? "\f" : " \f\t"; break;  // a form feed is a blank
    }
    // A stray byte costs its own line only: a header it lands in is no header, and the keys
    // after it belong to no section.
    if (!line.text.empty() && line.text.find("/*") == std::string::npos && line.text.find("*/") == std::string::npos &&
        pick(8) == 0) {
      line.text.insert(static_cast<std::size_t>(pick(static_cast<int>(line.text.size()) + 1)), 1,
                       kStrayBytes[pick(static_cast<int>(sizeof kStrayBytes))]);
      if (header && !open) section = "";
    }
    lines.push_back(line);
  }
  return lines;
}

// Files made from random mixes of every kind of line (stray control bytes, form feeds and a
// Ctrl-Z at the end among them), with LF, CRLF, CR alone and mixed line ends, saved as UTF-8 or as
// UTF-16, and config.ini a file or a link to one: after the read and the save, each line of
// setting form is in the saved file (same section, key and value) or named by its number, in the
// log or in the list that opens from the line that counts the notes; and when any line is named,
// the file as the user left it is kept aside byte for byte beside config.ini, and the save went
// through the link, which stays, in the file's encoding.
TEST_F(ConfigStoreTest, EveryLineOfARandomHandEditIsSavedAsWrittenOrNamed) {
  NameFiles();
  const char* ends[] = {"\n", "\r\n", "\r"};
  const std::string elsewhere = t.root + "/elsewhere/";
  std::filesystem::create_directories(elsewhere);
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<MadeLine> lines = MakeConfigLines(rng);
    const int mode = static_cast<int>(rng() % 4);  // one end for the file, or each line its own
    std::string data;
    std::string previous;
    for (const MadeLine& line : lines) {
      std::string end = ends[mode < 3 ? mode : static_cast<int>(rng() % 3)];
      // A CR alone before an empty line ended by LF would read as one CRLF.
      if (previous == "\r" && line.text.empty() && end == "\n") end = "\r";
      data += line.text + end;
      previous = end;
    }
    if (rng() % 6 == 0) data += "\x1A";  // what a DOS copy leaves at the end
    const bool utf16 = rng() % 5 == 0;
    const bool linked = rng() % 5 == 0;
    if (utf16) data = AsUtf16Le(data);
    for (const std::string& folder : {t.prog, elsewhere})
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("config.ini", 0) == 0) std::filesystem::remove(entry.path());
    if (linked) {
      velto_test::WriteWholeFile(elsewhere + "config.ini", data);
      std::filesystem::create_symlink(elsewhere + "config.ini", t.prog + "config.ini");
    } else {
      t.Write("config.ini", data);
    }
    CQuintaroApp a;
    std::vector<std::string> logged;
    a.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
    a.NameConfigFiles();
    a.LoadConfigFile();
    ASSERT_TRUE(a.SaveConfig()) << ::testing::PrintToString(logged);

    std::set<int> named;
    for (const std::string& entry : logged) {
      // The list of every note comes as one text of many lines.
      for (std::size_t at = 0, end; at < entry.size(); at = end + 1) {
        end = std::min(entry.find('\n', at), entry.size());
        if (entry.compare(at, 16, "config.ini line ") == 0) named.insert(std::stoi(entry.substr(at + 16)));
      }
    }
    EXPECT_EQ(std::filesystem::is_symlink(t.prog + "config.ini"), linked);
    const std::string saved = t.Read("config.ini");
    EXPECT_EQ(saved.rfind("\xFF\xFE", 0) == 0, utf16) << ::testing::PrintToString(saved);
    CIniFile savedIni(t.prog + "config.ini");
    std::vector<std::size_t> unnamed;  // lines neither saved as written nor named
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const MadeLine& line = lines[i];
      if (!line.setting || named.count(static_cast<int>(i) + 1) > 0) continue;
      const CIniFile::SectionValues values = savedIni.GetSectionValues(line.section);
      const auto it = values.find(line.key);
      if (!line.section.empty() && it != values.end() && it->second == line.value) continue;
      unnamed.push_back(i + 1);
    }
    for (std::size_t number : unnamed)
      ADD_FAILURE() << "line " << number << " \"" << lines[number - 1].text << "\" under [" << lines[number - 1].section
                    << "] is neither saved nor named\n"
                    << ::testing::PrintToString(data) << "\n---\n"
                    << ::testing::PrintToString(saved) << ::testing::PrintToString(logged);
    if (!named.empty()) {
      EXPECT_EQ(t.Read("config.ini.damaged"), data) << ::testing::PrintToString(logged);
      EXPECT_FALSE(std::filesystem::is_symlink(t.prog + "config.ini.damaged"));
      EXPECT_FALSE(std::filesystem::exists(elsewhere + "config.ini.damaged"));
    }
    if (HasFailure()) break;
  }
}

// More lines not taken than the list keeps in full: the first kNotesKept are named, the rest
// counted, and the line in the log pane says which ones the list shows. (Without a pane the list
// follows its line in the log.)
TEST_F(ConfigStoreTest, NotesPastWhatTheListKeepsAreCounted) {
  NameFiles();
  std::string data = "[General]\n";
  for (std::size_t i = 0; i < CQuintaroApp::kNotesKept + 5; ++i) data += "x\n";
  t.Write("config.ini", data);
  std::vector<std::string> logged;
  app.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
  app.LoadConfigFile();
  ASSERT_EQ(logged.size(), CQuintaroApp::kNotesShown + 2) << ::testing::PrintToString(logged).substr(0, 2000);
  EXPECT_NE(logged[3].find(": 10005 of its lines are not taken as written; the lines above name the first 3, and a "
                           "double-click on this line shows the first 10000 with their line numbers and why."),
            std::string::npos)
      << logged[3];
  const std::string& list = logged[4];
  EXPECT_NE(list.find("config.ini line 10001: \"x\""), std::string::npos);
  EXPECT_EQ(list.find("config.ini line 10002: "), std::string::npos);
  EXPECT_NE(list.find("\n... and 5 more lines after these are not taken as written either; the copy holds them as "
                      "written.\n"),
            std::string::npos);
}

}  // namespace
