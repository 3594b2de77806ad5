// config.ini [General]/[Server]/[COM Map], the staged save, name.dat and model.dat, import, export.
#include <gtest/gtest.h>

#include <filesystem>

#include "ArchiveStream.h"
#include "QuintaroApp.h"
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

TEST_F(ConfigStoreTest, ComMapTakesNamesWithPlus) {
  t.Write("config.ini", "[COM Map]\nAA-BB-CC-DD-EE-FF+1=5\nnoplus=3\n;11-22+2=7\n[Other]\nX+1=9\n");
  app.LoadComMap(app.GetConfigIni());
  EXPECT_EQ(app.m_mapComMap.size(), 2u);
  EXPECT_EQ(app.m_mapComMap["AA-BB-CC-DD-EE-FF+1"], 5);
  // A commented-out line is listed by the key scan under its name; as a comment it has no value.
  ASSERT_EQ(app.m_mapComMap.count(";11-22+2"), 1u);
  EXPECT_EQ(app.m_mapComMap[";11-22+2"], 0);
}

TEST_F(ConfigStoreTest, StagedSaveLeavesExactlyThreeSections) {
  t.Write("config.ini", "[General]\nPriority=64\nStray=1\n[Junk]\nA=1\n");
  NameFiles();
  app.LoadGeneralSettings(app.GetConfigIni());
  app.m_mapServers = {{4, "127.0.0.1:4001"}};
  app.m_mapComMap = {{"00-11-22-33-44-55+1", 3}};
  ASSERT_TRUE(app.SaveConfig());
  const std::string expected =
      "[General]\nLocalPort=8000\nMapToOneVcom=0\nVcomNum=0\nPriority=128\nDelayMethod=0\nDelayTime=0\n"
      "MonitorLimit=1000\nShowSendReceiveIcon=0\n[Server]\n0=127.0.0.1:4001\n[COM Map]\n00-11-22-33-44-55+1=3\n";
  EXPECT_EQ(t.Read("config.ini"), expected);
  EXPECT_EQ(t.Read("configbak.ini"), expected);  // the staging file stays
}

TEST_F(ConfigStoreTest, FailedSaveKeepsOldFile) {
  // A folder in the way of a file fails the write as a full disk would, also for root.
  struct Case {
    const char* what;
    const char* obstacle;
  } cases[] = {{"staging file cannot be written", "configbak.ini/x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.Write("config.ini", "[General]\nLocalPort=8123\n");
    std::filesystem::create_directories(t.prog + c.obstacle);
    NameFiles();
    app.m_nLocalPort = 9999;
    log.clear();
    EXPECT_FALSE(app.SaveConfig());
    EXPECT_EQ(t.Read("config.ini"), "[General]\nLocalPort=8123\n");
    EXPECT_NE(log.find("config.ini is kept"), std::string::npos) << log;
    std::filesystem::remove_all(t.prog + "configbak.ini");
  }
  // config.ini itself cannot be replaced: what was there stays.
  std::filesystem::remove(t.prog + "config.ini");
  std::filesystem::create_directories(t.prog + "config.ini/keep");
  NameFiles();
  log.clear();
  EXPECT_FALSE(app.SaveConfig());
  EXPECT_TRUE(std::filesystem::exists(t.prog + "config.ini/keep"));
  EXPECT_NE(log.find("it is kept as it was"), std::string::npos) << log;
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
  EXPECT_NE(log.find("config.ini is kept"), std::string::npos) << log;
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

TEST_F(ConfigStoreTest, DamagedTablesChangeNothing) {
  const std::string cases[] = {
      std::string("\x02\x00\x01"
                  "A"
                  "\x01"
                  "a"
                  "\x05"
                  "B",
                  8),  // second entry cut short
      std::string("\xFF\xFF\xFF\xFF\xFF\x7F\x01"
                  "A\x01"
                  "a",
                  10),         // 2^31 entries claimed
      std::string("\x01", 1),  // count cut short
  };
  for (const std::string& data : cases) {
    t.Write("name.dat", data);
    app.m_mapDeviceName = {{"keep", "me"}};
    log.clear();
    EXPECT_FALSE(app.LoadNameTable());
    EXPECT_EQ(app.m_mapDeviceName, (std::map<std::string, std::string>{{"keep", "me"}}));
    EXPECT_NE(log.find("name.dat is damaged"), std::string::npos);
    // Kept aside, so the next save cannot overwrite it.
    EXPECT_NE(log.find("It is kept as name.dat.damaged."), std::string::npos) << log;
    EXPECT_FALSE(t.Exists("name.dat"));
    EXPECT_EQ(t.Read("name.dat.damaged"), data);
    EXPECT_TRUE(app.SaveNameTable());
    EXPECT_EQ(t.Read("name.dat.damaged"), data);
  }
  const std::string model(
      "\x01\x00\x01"
      "A\x01\x02",
      6);  // model id cut short
  t.Write("model.dat", model);
  app.m_mapDeviceModel = {};
  EXPECT_FALSE(app.LoadModelTable());
  EXPECT_TRUE(app.m_mapDeviceModel.empty());
  app.m_mapDeviceModel = {{"00-11-22-33-44-55", 7}};  // the next identification
  EXPECT_TRUE(app.SaveModelTable());
  EXPECT_EQ(t.Read("model.dat.damaged"), model);
  std::filesystem::remove(t.prog + "model.dat");
  EXPECT_TRUE(app.LoadModelTable());  // an absent file is no error
}

// A config.ini that no save could have written is kept aside; the next save writes a new one.
TEST_F(ConfigStoreTest, DamagedConfigIniIsKeptAsideAndSavingGoesOn) {
  NameFiles();
  struct Case {
    const char* what;
    std::string data;
    bool damaged;
  } cases[] = {
      {"empty", "", true},
      {"blank lines", "\n\r\n  \n", true},
      {"binary", std::string("\x00\x01\xFA\xFF[General]\nLocalPort=8001\n", 28), true},
      {"cut in a key", "[General]\nLocalPort=8001\nMapToOne", true},
      {"cut in a header", "[General]\nLocalPort=8001\n[COM M", true},
      {"keys without a section", "LocalPort=8001\n", true},
      {"sound", "[General]\nLocalPort=8001\n[COM Map]\nAA+1=3\n", false},
      {"sound, CRLF, comments, no last line break", "; mine\r\n[ General ]\r\nLocalPort = 8001", false},
      {"sound, only other keys", "[General]\nPriority=64\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(t.prog + "config.ini.damaged");
    t.Write("config.ini", c.data);
    log.clear();
    EXPECT_EQ(app.CheckConfigFile(), !c.damaged);
    if (!c.damaged) {
      EXPECT_EQ(t.Read("config.ini"), c.data);
      EXPECT_FALSE(t.Exists("config.ini.damaged"));
      EXPECT_TRUE(log.empty()) << log;
      continue;
    }
    EXPECT_NE(log.find("config.ini is damaged; the settings start from their defaults. It is kept as "
                       "config.ini.damaged."),
              std::string::npos)
        << log;
    EXPECT_FALSE(t.Exists("config.ini"));
    app.LoadGeneralSettings(app.GetConfigIni());
    EXPECT_EQ(app.m_nLocalPort, 8000);
    EXPECT_TRUE(app.SaveConfig());
    EXPECT_EQ(CIniFile(t.prog + "config.ini").GetInt("General", "LocalPort", 0), 8000);
    EXPECT_EQ(t.Read("config.ini.damaged"), c.data);
  }
  std::filesystem::remove(t.prog + "config.ini");
  EXPECT_TRUE(app.CheckConfigFile());  // none at all is a first start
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
  w.WriteString("00-11-22-33-44-55");
  w.WriteI16(4);
  w.WriteI16(2);
  w.WriteString("00-11-22-33-44-55");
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
  EXPECT_EQ(app.m_mapComMap, (std::map<std::string, int>{{"00-11-22-33-44-55+1", 3}, {"00-11-22-33-44-55+2", 4}}));
  EXPECT_EQ(app.m_mapServers, (std::map<int, std::string>{{0, "127.0.0.1:4001"}}));
  EXPECT_EQ(rebuilds, 1);
  CIniFile saved(t.prog + "config.ini");
  EXPECT_EQ(saved.GetInt("General", "LocalPort", 0), 40000);
  EXPECT_EQ(saved.GetInt("COM Map", "00-11-22-33-44-55+2", 0), 4);
}

// Texts that config.ini cannot hold are left out, named in the log, and the rest still saves.
TEST_F(ConfigStoreTest, RkcImportLeavesOutEntriesConfigIniCannotHold) {
  NameFiles();
  CArchiveWriter w;
  const std::vector<std::pair<std::int16_t, std::string>> macs = {
      {3, "00-11-22-33-44-55"}, {4, "AA=BB"}, {5, "CC\nDD"}, {6, "EE\r"}};
  w.WriteU32(static_cast<std::uint32_t>(macs.size()));
  w.WriteString("site");
  w.WriteU16(8001);
  w.WriteI16(1);
  w.WriteU32(0);
  w.WriteI16(0);
  w.WriteU32(2);
  for (const auto& [com, mac] : macs) {
    w.WriteI16(com);
    w.WriteI16(1);
    w.WriteString(mac);
  }
  w.WriteString("127.0.0.1\n[General]\nLocalPort");
  w.WriteU32(1);
  w.WriteString("127.0.0.2");
  w.WriteU32(4002);
  w.WriteU32(32);
  t.Write("odd.rkc", w.Data());

  EXPECT_EQ(app.ImportConfig(t.prog + "odd.rkc"), CQuintaroApp::kImportedInPart);
  EXPECT_EQ(app.m_mapComMap, (std::map<std::string, int>{{"00-11-22-33-44-55+1", 3}}));
  EXPECT_EQ(app.m_mapServers, (std::map<int, std::string>{{0, "127.0.0.2:4002"}}));
  for (const char* named : {"\"AA=BB\" channel 1", "\"CC\\nDD\" channel 1", "\"EE\\r\" channel 1",
                            "\"127.0.0.1\\n[General]\\nLocalPort:1\""})
    EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
  EXPECT_EQ(log.find("config.ini is kept"), std::string::npos) << log;
  // Later saves go on working.
  EXPECT_TRUE(app.SaveConfig());
  CIniFile saved(t.prog + "config.ini");
  EXPECT_EQ(saved.GetInt("COM Map", "00-11-22-33-44-55+1", 0), 3);
  EXPECT_EQ(saved.GetInt("General", "LocalPort", 0), 8001);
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
  t.Write("config.ini", "[General]\nLocalPort=8000\n[COM Map]\nAA+1=3\n");
  app.LoadComMap(app.GetConfigIni());
  t.Write("import.ini",
          "[General]\nLocalPort=9100\nMapToOneVcom=0\n[Server]\n0=127.0.0.1:4001\n[COM Map]\nAA+1=12\nBB+2=13\n");
  std::map<std::string, int> seenByRebuild;
  std::string fileAtRebuild;
  app.m_hooks.rebuildDeviceList = [&] {
    seenByRebuild = app.m_mapComMap;
    fileAtRebuild = t.Read("config.ini");
  };
  ASSERT_EQ(app.ImportConfig(t.prog + "import.ini"), 1);
  EXPECT_EQ(seenByRebuild, (std::map<std::string, int>{{"AA+1", 12}, {"BB+2", 13}}));
  EXPECT_NE(fileAtRebuild.find("AA+1=12"), std::string::npos) << fileAtRebuild;
  EXPECT_EQ(app.m_nLocalPort, 9100);
  EXPECT_EQ(app.m_mapServers.size(), 1u);
}

TEST_F(ConfigStoreTest, IniImportFailuresRestoreFromConfig) {
  NameFiles();
  t.Write("config.ini", "[General]\nLocalPort=8200\n[COM Map]\nAA+1=3\n");
  app.LoadGeneralSettings(app.GetConfigIni());
  app.LoadComMap(app.GetConfigIni());
  t.Write("port0.ini", "[General]\nLocalPort=0\n[COM Map]\nZZ+1=1\n");
  EXPECT_EQ(app.ImportConfig(t.prog + "port0.ini"), 0);
  EXPECT_EQ(app.m_nLocalPort, 8200);
  t.Write("nomap.ini", "[General]\nLocalPort=9000\n");
  EXPECT_EQ(app.ImportConfig(t.prog + "nomap.ini"), 0);
  EXPECT_EQ(app.m_nLocalPort, 8200);
  EXPECT_EQ(app.m_mapComMap, (std::map<std::string, int>{{"AA+1", 3}}));
  EXPECT_EQ(app.ImportConfig(t.prog + "missing.ini"), 0);
  EXPECT_EQ(app.m_mapComMap, (std::map<std::string, int>{{"AA+1", 3}}));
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
