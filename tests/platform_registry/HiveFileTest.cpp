// The hive files as the registry's reader and writer hold them: what the writer makes the reader
// takes back (no key too deep, no hive over its bound), what cannot be read is named with its
// reason and never taken for an absent file, and only the volatile hive is made anew, its file
// kept aside first. What no call's result says is told once through the registry's report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "HiveFormat.h"
#include "Registry.h"
#include "StoredReport.h"
#include "ScopedFullDisk.h"
#include "TempRoot.h"

namespace fs = std::filesystem;

namespace {

class HiveFileTest : public TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    velto::SetStoredFileReport([this](const std::string& text) { told.push_back(text); });
    fs::create_directories(Path("registry"));
  }
  void TearDown() override {
    velto::SetStoredFileReport(nullptr);
    TempRootTest::TearDown();
  }

  static LONG SetText(HKEY root, const char* path, const char* name, const std::string& text) {
    HKEY k = nullptr;
    LONG r = RegCreateKey(root, path, &k);
    if (r != ERROR_SUCCESS) return r;
    r = RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1));
    RegCloseKey(k);
    return r;
  }
  static std::string GetText(HKEY root, const char* path, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
    std::vector<char> buf(16 << 20);
    DWORD size = static_cast<DWORD>(buf.size() - 1), type = 0;
    const LONG r = RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? std::string(buf.data()) : "<missing>";
  }
  // Whether the hive file's text is read whole by a fresh reader, as another program reads it.
  static bool ReadsBack(const std::string& file, const std::string& rootName) {
    velto::hive::Key root;
    std::string error;
    return velto::hive::Parse(ReadAll(file), rootName, &root, &error);
  }
  std::string Told() const {
    std::string all;
    for (const std::string& t : told) all += t + "\n";
    return all;
  }
  std::vector<std::string> told;
};

// "A\B\..." with depth names below whatever it is appended to.
std::string DeepPath(std::size_t depth, const std::string& name = "k") {
  std::string path;
  for (std::size_t i = 0; i < depth; ++i) path += (i ? "\\" : "") + name;
  return path;
}

// What stands at a path, to compare a kept file with what was there (a kept copy has a mode of its
// own).
std::string Fingerprint(const std::string& path) { return velto_test::WhatStandsAt(path, false); }

// The writer makes no key the reader would refuse: 512 levels below a hive's root at most,
// counted from the hive's own root (HKLM\HARDWARE is one), also through an open key deep down.
TEST_F(HiveFileTest, KeysPastTheDepthLimitAreNeverMade) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, DeepPath(512).c_str(), &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, DeepPath(513).c_str(), &k), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, DeepPath(40000).c_str(), &k), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, DeepPath(513).c_str(), 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);

  // Relative to an open key 500 levels down.
  HKEY deep = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, DeepPath(500).c_str(), 0, KEY_ALL_ACCESS, &deep), ERROR_SUCCESS);
  EXPECT_EQ(RegCreateKey(deep, DeepPath(13, "r").c_str(), &k), ERROR_BAD_PATHNAME);
  ASSERT_EQ(RegCreateKey(deep, DeepPath(12, "r").c_str(), &k), ERROR_SUCCESS);
  RegCloseKey(k);
  RegCloseKey(deep);

  // HKCR lies two levels down HKLM; HKLM\HARDWARE is a hive root of its own.
  EXPECT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, DeepPath(511).c_str(), &k), ERROR_BAD_PATHNAME);
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, DeepPath(510).c_str(), &k), ERROR_SUCCESS);
  RegCloseKey(k);
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, ("HARDWARE\\" + DeepPath(512)).c_str(), &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, ("HARDWARE\\" + DeepPath(513)).c_str(), &k), ERROR_BAD_PATHNAME);

  for (const auto& [file, root] :
       {std::pair{"registry/user.reg", "HKEY_CURRENT_USER"}, std::pair{"registry/machine.reg", "HKEY_LOCAL_MACHINE"},
        std::pair{"registry/hardware.reg", "HKEY_LOCAL_MACHINE\\HARDWARE"}}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(ReadsBack(Path(file), root));
  }
}

// A change whose hive would outgrow the bound its reader holds it to is refused whole: the call
// fails, the change is not kept in memory either, and the file stays as it was, every value of it
// readable. Told once, however often it is tried.
TEST_F(HiveFileTest, ChangeThatWouldOutgrowTheBoundIsRefusedWhole) {
  const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, run, "VeltoManager", "/opt/velto/Quintaro"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, "Software\\Big", "first", std::string(5 << 20, 'a')), ERROR_SUCCESS);
  const std::string before = ReadAll(Path("registry/user.reg"));

  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(SetText(HKEY_CURRENT_USER, "Software\\Big", "second", std::string(4 << 20, 'b')),
              ERROR_NO_SYSTEM_RESOURCES);
  // A path of long names, each level's header repeating the whole path, grows as fast.
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, DeepPath(200, std::string(255, 'n')).c_str(), &k),
            ERROR_NO_SYSTEM_RESOURCES);

  EXPECT_EQ(ReadAll(Path("registry/user.reg")), before);
  EXPECT_TRUE(ReadsBack(Path("registry/user.reg"), "HKEY_CURRENT_USER"));
  EXPECT_EQ(GetText(HKEY_CURRENT_USER, "Software\\Big", "second"), "<missing>");
  EXPECT_EQ(GetText(HKEY_CURRENT_USER, DeepPath(1, std::string(255, 'n')).c_str(), ""), "<no key>");
  EXPECT_EQ(GetText(HKEY_CURRENT_USER, run, "VeltoManager"), "/opt/velto/Quintaro");
  EXPECT_EQ(GetText(HKEY_CURRENT_USER, "Software\\Big", "first").size(), std::size_t{5} << 20);
  ASSERT_EQ(told.size(), 1u) << Told();
  EXPECT_EQ(told[0].rfind("The registry could not be written (" + Path("registry/user.reg"), 0), 0u) << told[0];
  EXPECT_NE(told[0].find("larger than 8 MiB"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("the change is dropped, and the file keeps what it held."), std::string::npos) << told[0];
}

// A hive that cannot be written (a full disk) keeps its file, the call says so, and the report
// tells it once with the file and the cause.
TEST_F(HiveFileTest, WriteOnAFullDiskIsToldOnceAndKeepsTheFile) {
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, "Software\\Kept", "v", "1"), ERROR_SUCCESS);
  const std::string before = ReadAll(Path("registry/user.reg"));
  {
    velto_test::ScopedFullDisk full(0);
    EXPECT_EQ(SetText(HKEY_CURRENT_USER, "Software\\Kept", "v", "2"), ERROR_DISK_FULL);
    EXPECT_EQ(SetText(HKEY_CURRENT_USER, "Software\\Kept", "w", "3"), ERROR_DISK_FULL);
  }
  EXPECT_EQ(ReadAll(Path("registry/user.reg")), before);
  EXPECT_EQ(GetText(HKEY_CURRENT_USER, "Software\\Kept", "v"), "1");
  ASSERT_EQ(told.size(), 1u) << Told();
  EXPECT_NE(told[0].find("The registry could not be written ("), std::string::npos) << told[0];
  EXPECT_NE(told[0].find(Path("registry/user.reg") + ": File too large"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("the change is dropped, and the file keeps what it held."), std::string::npos) << told[0];
}

// Whatever changes are asked for, each is made whole or refused whole, and the hive file always
// reads back as written, within its bound: generated key paths about the depth and name limits
// (names of letters of one to four bytes, one or two UTF-16 units), and values that push the hive
// toward its bound.
TEST_F(HiveFileTest, GeneratedChangesAlwaysLeaveAHiveItsReaderTakes) {
  std::mt19937 rng(20261216);
  const std::string file = Path("registry/user.reg");
  std::vector<std::string> made;  // keys that exist
  std::map<LONG, int> outcomes;
  for (int op = 0; op < 60; ++op) {
    SCOPED_TRACE("change " + std::to_string(op));
    const std::string before = ReadAll(file);
    LONG r = ERROR_SUCCESS;
    if (made.empty() || rng() % 2) {
      const std::size_t depth = rng() % 3 ? 1 + rng() % 8 : 505 + rng() % 12;
      const std::size_t length = rng() % 2 ? 1 + rng() % 16 : 250 + rng() % 10;  // in units
      // A letter of the name's one kind: ASCII, two or three bytes, or outside the BMP.
      const unsigned kind = rng() % 4;
      const std::string letter = kind == 0   ? std::string(1, static_cast<char>('a' + rng() % 26))
                                 : kind == 1 ? "\xc3\xa9"
                                 : kind == 2 ? "\xe2\x82\xac"
                                             : "\xf0\x9f\x98\x80";
      const std::size_t unitsEach = kind == 3 ? 2 : 1;
      std::string name;
      for (std::size_t u = 0; u < length; u += unitsEach) name += letter;
      std::string path;
      for (std::size_t i = 0; i < depth; ++i) path += (i ? "\\" : "") + name;
      HKEY k = nullptr;
      r = RegCreateKey(HKEY_CURRENT_USER, path.c_str(), &k);
      if (depth > 512 || (length + unitsEach - 1) / unitsEach * unitsEach > 255) {
        EXPECT_EQ(r, ERROR_BAD_PATHNAME);
      } else {
        EXPECT_NE(r, ERROR_BAD_PATHNAME);
      }
      if (r == ERROR_SUCCESS) {
        RegCloseKey(k);
        made.push_back(path);
      }
    } else {
      const std::string& path = made[rng() % made.size()];
      r = SetText(HKEY_CURRENT_USER, path.c_str(), "v", std::string(rng() % (3 << 19), 'x'));
    }
    EXPECT_TRUE(r == ERROR_SUCCESS || r == ERROR_BAD_PATHNAME || r == ERROR_NO_SYSTEM_RESOURCES) << r;
    ++outcomes[r];
    if (r != ERROR_SUCCESS) {
      EXPECT_EQ(ReadAll(file), before);
    }
    EXPECT_LE(ReadAll(file).size(), std::size_t{8} << 20);
    ASSERT_TRUE(ReadsBack(file, "HKEY_CURRENT_USER"));
  }
  for (const std::string& path : made) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  // The changes met every answer: made, refused for the path, refused for the bound.
  for (LONG r : {ERROR_SUCCESS, ERROR_BAD_PATHNAME, ERROR_NO_SYSTEM_RESOURCES}) EXPECT_GT(outcomes[r], 0) << r;
}

// Names are counted as Windows counts them, in UTF-16 units (a letter outside the Basic
// Multilingual Plane takes two), not in the bytes of their UTF-8 form, and by one rule for the
// writer and the reader: a name the registry's calls take, a hand-written hive may hold, and one
// they refuse makes such a hive damaged. A byte that is no UTF-8 counts one, as before.
TEST_F(HiveFileTest, NamesAreCountedInUtf16UnitsByWriterAndReader) {
  const auto times = [](std::size_t n, const std::string& piece) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
  };
  const std::string e = "\xc3\xa9", euro = "\xe2\x82\xac", face = "\xf0\x9f\x98\x80";
  const struct {
    const char* what;
    std::string name;
    bool taken;
  } keys[] = {
      {"255 ASCII letters", std::string(255, 'k'), true},
      {"256 ASCII letters", std::string(256, 'k'), false},
      {"200 two-byte letters", times(200, e), true},
      {"255 two-byte letters", times(255, e), true},
      {"256 two-byte letters", times(256, e), false},
      {"255 three-byte letters", times(255, euro), true},
      {"64 letters outside the BMP", times(64, face), true},
      {"127 letters outside the BMP and one more", times(127, face) + "k", true},
      {"128 letters outside the BMP", times(128, face), false},
      {"255 bytes that are no UTF-8", std::string(255, '\xff'), true},
      {"256 bytes that are no UTF-8", std::string(256, '\xff'), false},
  };
  const std::string file = Path("registry/user.reg");
  for (const auto& c : keys) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(velto::hive::KeyNameFault(c.name) == nullptr, c.taken);
    fs::remove(file);
    HKEY k = nullptr;
    const std::string path = "Software\\" + c.name;
    const LONG made = RegCreateKey(HKEY_CURRENT_USER, path.c_str(), &k);
    EXPECT_EQ(made, c.taken ? ERROR_SUCCESS : ERROR_BAD_PATHNAME);
    if (made == ERROR_SUCCESS) RegCloseKey(k);
    EXPECT_TRUE(ReadsBack(file, "HKEY_CURRENT_USER"));
    // The whole hive is refused for one name it may not hold.
    WriteAll(file, "Velto Registry Hive 1\n[HKEY_CURRENT_USER\\Software\\" + c.name + "]\n");
    const LONG read = RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k);
    EXPECT_EQ(read, c.taken ? ERROR_SUCCESS : ERROR_BADDB);
    if (read == ERROR_SUCCESS) RegCloseKey(k);
  }

  // A value name holds up to 16383 units.
  const struct {
    const char* what;
    std::string name;
    bool taken;
  } values[] = {
      {"16383 two-byte letters", times(16383, e), true},
      {"16384 two-byte letters", times(16384, e), false},
      {"8192 letters outside the BMP", times(8192, face), false},
  };
  for (const auto& c : values) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\V", &k), ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueEx(k, c.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              c.taken ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
    RegCloseKey(k);
    EXPECT_TRUE(ReadsBack(file, "HKEY_CURRENT_USER"));
    WriteAll(file, "Velto Registry Hive 1\n[HKEY_CURRENT_USER\\Software\\V]\n\"" + c.name + "\"=dword:00000001\n");
    const LONG read = RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\V", 0, KEY_READ, &k);
    EXPECT_EQ(read, c.taken ? ERROR_SUCCESS : ERROR_BADDB);
    if (read == ERROR_SUCCESS) RegCloseKey(k);
  }
}

// The calls made inside one change land together or not at all: a new key and its value are one
// write. A change that ends without Commit, or whose write fails (past the bound, on a full disk),
// leaves the hive file byte for byte as it was, and nothing of it answers afterwards; until the
// Commit nothing of it is on disk, though each call sees what the ones before it did.
TEST_F(HiveFileTest, CallsOfOneChangeLandTogetherOrNotAtAll) {
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, "Software\\Kept", "v", "1"), ERROR_SUCCESS);
  const std::string file = Path("registry/user.reg");
  const std::string before = ReadAll(file);
  const struct {
    const char* what;
    std::size_t valueSize;
    rlim_t fullDisk;  // 0: room enough
    bool commit;
    LONG result;
  } cases[] = {
      {"ended without Commit", 200, 0, false, ERROR_SUCCESS},
      {"past the bound", 9 << 20, 0, true, ERROR_NO_SYSTEM_RESOURCES},
      {"room for the key only", 200, before.size() + 64, true, ERROR_DISK_FULL},
      {"written", 200, 0, true, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string value(c.valueSize, 'x');
    {
      std::optional<velto_test::ScopedFullDisk> full;
      if (c.fullDisk) full.emplace(c.fullDisk);
      velto::RegistryChange change;
      ASSERT_EQ(change.Status(), ERROR_SUCCESS);
      ASSERT_EQ(SetText(HKEY_CURRENT_USER, "Software\\New", "v", value), ERROR_SUCCESS);
      EXPECT_EQ(GetText(HKEY_CURRENT_USER, "Software\\New", "v"), value);
      EXPECT_EQ(ReadAll(file), before);
      if (c.commit) {
        EXPECT_EQ(change.Commit(), c.result);
      }
    }
    if (c.result != ERROR_SUCCESS || !c.commit) {
      EXPECT_EQ(ReadAll(file), before);
      EXPECT_EQ(GetText(HKEY_CURRENT_USER, "Software\\New", "v"), "<no key>");
    }
  }
  EXPECT_EQ(GetText(HKEY_CURRENT_USER, "Software\\New", "v"), std::string(200, 'x'));
  EXPECT_EQ(GetText(HKEY_CURRENT_USER, "Software\\Kept", "v"), "1");
  EXPECT_TRUE(ReadsBack(file, "HKEY_CURRENT_USER"));

  // A call that fails inside a change leaves nothing of itself for the Commit to write: emptying
  // HKLM is refused whole while its HARDWARE part cannot be read.
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", "v", "1"), ERROR_SUCCESS);
  const std::string machine = ReadAll(Path("registry/machine.reg"));
  WriteAll(Path("registry/hardware.reg"), "damaged");
  {
    velto::RegistryChange change;
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, nullptr), ERROR_BADDB);
    EXPECT_EQ(change.Commit(), ERROR_SUCCESS);
  }
  EXPECT_EQ(ReadAll(Path("registry/machine.reg")), machine);
  EXPECT_EQ(GetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", "v"), "1");
}

// Every failure to read a hive but "no such file" is "cannot be read" with its reason: a hive that
// is a loop of links or whose link names a path too long is neither absent nor empty, and nothing
// is written over it.
TEST_F(HiveFileTest, HiveThatCannotBeReachedIsUnreadableNotAbsent) {
  const std::string tooLong = "/tmp/" + std::string(300, 'x');
  const struct {
    const char* file;
    HKEY root;
    std::string target;  // the link's target ("" for a loop)
    const char* reason;
  } cases[] = {
      {"machine.reg", HKEY_LOCAL_MACHINE, "", "Too many levels of symbolic links"},
      {"user.reg", HKEY_CURRENT_USER, "", "Too many levels of symbolic links"},
      {"user.reg", HKEY_CURRENT_USER, tooLong, "File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.reason);
    const std::string path = Path(std::string("registry/") + c.file);
    fs::remove(path);
    ASSERT_EQ(::symlink(c.target.empty() ? path.c_str() : c.target.c_str(), path.c_str()), 0);
    const std::string before = Fingerprint(path);

    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(c.root, "Software", 0, KEY_READ, &k), ERROR_BADDB);
    EXPECT_EQ(RegCreateKey(c.root, "Software\\New", &k), ERROR_BADDB);
    velto::RegistryFileProblem problem;
    ASSERT_TRUE(velto::RegistryFileProblemOf(c.root, "Software", &problem));
    EXPECT_TRUE(problem.unreadable);
    EXPECT_EQ(problem.Text(), path + " cannot be read (" + c.reason + ")");
    const std::vector<velto::RegistryFileProblem> all = velto::DamagedRegistryFiles();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].path, path);
    EXPECT_EQ(Fingerprint(path), before);
    EXPECT_NE(Told().find("The registry file " + problem.Text() + "; it is left as it is"), std::string::npos)
        << Told();
    fs::remove(path);
    // Gone, it is an absent hive again, which is sound.
    EXPECT_EQ(RegOpenKeyEx(c.root, "Software", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
  }
}

// The volatile hive holds only what the driver host makes: when its file is cut short, damaged or
// cannot be read at all, the host's start keeps it aside under a name no earlier copy has (the
// bytes read, or what stands there moved) and makes it anew, and tells that once.
TEST_F(HiveFileTest, VolatileHiveThatCannotBeUsedIsKeptAsideAndMadeAnew) {
  const std::string hardware = Path("registry/hardware.reg");
  const std::string sound =
      "Velto Registry Hive 1\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
      "\"\\\\Device\\\\VirSerial000\"=\"COM3\"\n";
  const struct {
    const char* what;
    std::function<void()> make;
    const char* told;  // what the report says of the file
  } cases[] = {
      {"cut short", [&] { WriteAll(hardware, sound.substr(0, 40)); }, " is damaged (line 3: "},
      {"empty", [&] { WriteAll(hardware, ""); }, " is damaged (the file is empty)"},
      {"garbage", [&] { WriteAll(hardware, "\x01\x02 no format\n"); }, " is damaged (line 1: "},
      {"too deep",
       [&] { WriteAll(hardware, "Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE\\HARDWARE\\" + DeepPath(513) + "]\n"); },
       " is damaged (line 2: a key more than 512 levels"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(hardware.c_str(), 0600), 0); }, " cannot be read (it is a FIFO, not a file)"},
      {"a folder", [&] { fs::create_directory(hardware); }, " cannot be read (it is a folder, not a file)"},
      {"over the bound", [&] { WriteAll(hardware, std::string(9 << 20, ';')); },
       " cannot be read (it is larger than 8 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(hardware);
    c.make();
    const std::string before = Fingerprint(hardware);
    told.clear();
    // Every earlier case left its copy: this one takes the next free name.
    std::string kept = hardware + ".damaged";
    for (int n = 1; fs::exists(fs::symlink_status(kept)); ++n) kept = hardware + ".damaged." + std::to_string(n);

    ASSERT_EQ(velto::ClearVolatileRegistry(), ERROR_SUCCESS);
    EXPECT_EQ(Fingerprint(kept), before);
    EXPECT_TRUE(ReadsBack(hardware, "HKEY_LOCAL_MACHINE\\HARDWARE"));
    HKEY map = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP", 0, KEY_READ, &map), ERROR_SUCCESS);
    RegCloseKey(map);
    ASSERT_EQ(told.size(), 1u) << Told();
    EXPECT_EQ(told[0].find("The registry file " + hardware + c.told), 0u) << told[0];
    EXPECT_NE(told[0].find("so it is kept as " + kept + " and made anew."), std::string::npos) << told[0];
  }
  // A sound file is only emptied, as a boot does, and a running host leaves it alone.
  WriteAll(hardware, sound);
  EXPECT_FALSE(velto::RenewDamagedVolatileRegistry());
  EXPECT_EQ(ReadAll(hardware), sound);
  ASSERT_EQ(velto::ClearVolatileRegistry(), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(hardware + ".damaged.7"));
  // Found damaged while a host runs, it is made anew there and then.
  WriteAll(hardware, "damaged");
  EXPECT_TRUE(velto::RenewDamagedVolatileRegistry());
  EXPECT_EQ(ReadAll(hardware + ".damaged.7"), "damaged");
  EXPECT_TRUE(ReadsBack(hardware, "HKEY_LOCAL_MACHINE\\HARDWARE"));
}

// The volatile hive is made anew as a file of its own, never through a link: when its name is a
// symbolic link (to another hive, to a sound hive elsewhere, to nothing, to itself) or a hard link
// of another file, that name is moved aside as it stands, the file it led to is left byte for
// byte, and a plain file is made. At the host's start and when a running host finds it damaged.
TEST_F(HiveFileTest, VolatileHiveIsNeverMadeThroughALink) {
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, "Software\\Mine", "v", "the user's"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mine", "v", "the machine's"), ERROR_SUCCESS);
  const std::string hardware = Path("registry/hardware.reg"), user = Path("registry/user.reg");
  const std::string machine = Path("registry/machine.reg"), elsewhere = Path("elsewhere.reg");
  const std::string nowhere = Path("nowhere.reg");
  WriteAll(elsewhere,
           "Velto Registry Hive 1\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
           "\"\\\\Device\\\\VirSerial000\"=\"COM3\"\n");
  const std::string files[] = {user, machine, elsewhere};
  std::map<std::string, std::string> held;
  for (const std::string& f : files) held[f] = ReadAll(f);

  const struct {
    const char* what;
    std::function<void()> make;
    bool running;  // found damaged by a running host, not at its start
  } cases[] = {
      {"a symbolic link to user.reg", [&] { ASSERT_EQ(::symlink(user.c_str(), hardware.c_str()), 0); }, false},
      {"a relative symbolic link to machine.reg", [&] { ASSERT_EQ(::symlink("machine.reg", hardware.c_str()), 0); },
       false},
      {"a hard link of user.reg", [&] { ASSERT_EQ(::link(user.c_str(), hardware.c_str()), 0); }, false},
      {"a symbolic link to a sound hive elsewhere",
       [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), hardware.c_str()), 0); }, false},
      {"a symbolic link to nothing", [&] { ASSERT_EQ(::symlink(nowhere.c_str(), hardware.c_str()), 0); }, false},
      {"a loop of links", [&] { ASSERT_EQ(::symlink(hardware.c_str(), hardware.c_str()), 0); }, false},
      {"a symbolic link to user.reg under a running host",
       [&] { ASSERT_EQ(::symlink(user.c_str(), hardware.c_str()), 0); }, true},
      {"a hard link of user.reg under a running host", [&] { ASSERT_EQ(::link(user.c_str(), hardware.c_str()), 0); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(hardware);
    c.make();
    const std::string before = Fingerprint(hardware);
    std::string kept = hardware + ".link";
    for (int n = 1; fs::exists(fs::symlink_status(kept)); ++n) kept = hardware + ".link." + std::to_string(n);
    told.clear();

    if (c.running)
      EXPECT_TRUE(velto::RenewDamagedVolatileRegistry());
    else
      ASSERT_EQ(velto::ClearVolatileRegistry(), ERROR_SUCCESS);
    EXPECT_EQ(Fingerprint(kept), before);
    for (const std::string& f : files) EXPECT_EQ(ReadAll(f), held[f]) << f;
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    struct stat st {};
    ASSERT_EQ(::lstat(hardware.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_TRUE(ReadsBack(hardware, "HKEY_LOCAL_MACHINE\\HARDWARE"));
    EXPECT_EQ(GetText(HKEY_CURRENT_USER, "Software\\Mine", "v"), "the user's");
    EXPECT_EQ(GetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mine", "v"), "the machine's");
    // Told once (a running host has told the damage it found as well).
    const std::string keeping = "kept as " + kept + " and a file of its own is made anew.";
    ASSERT_EQ(std::count_if(told.begin(), told.end(),
                            [&](const std::string& t) { return t.find(keeping) != std::string::npos; }),
              1)
        << Told();
    EXPECT_EQ(told.back().find("The registry file " + hardware + " is "), 0u) << told.back();
    EXPECT_NE(told.back().find(keeping), std::string::npos) << told.back();
  }
}

}  // namespace
