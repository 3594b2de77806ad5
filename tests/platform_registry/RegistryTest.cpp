// The file-backed registry as the system's code sees it through the Win32 calls.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "AllocFailure.h"
#include "ComDB.h"
#include "Registry.h"
#include "TempRoot.h"

namespace {

// Fixture for the registry tests; through TempRootTest each test starts on a fresh, empty system
// root, and the static helpers wrap the Win32 calls so the tests read as plain key and value
// operations.
class RegistryTest : public TempRootTest {
 protected:
  // A failed create is recorded as a non-fatal expectation naming the path, so the test goes on
  // and the caller gets the handle as the call left it.
  static HKEY Create(HKEY root, const char* path) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKey(root, path, &k), ERROR_SUCCESS) << path;
    return k;
  }
  // The stored size counts the terminating zero, so "COM3" is written as 5 bytes; this is why the
  // query tests expect 6 bytes for "COM10".
  static LONG SetText(HKEY k, const char* name, const std::string& text) {
    return RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
  }
  // Any failure (missing value, a handle without the query right, a deleted key or a closed
  // handle) comes back as the text "<missing>", which many tests compare against.
  static std::string GetText(HKEY k, const char* name) {
    char buf[256] = {};
    // Only 255 bytes are offered while the buffer holds 256 zeroed ones, so the result stays
    // zero-terminated even if the stored data has no zero of its own.
    DWORD size = sizeof buf - 1, type = 0;
    if (RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
      return "<missing>";
    return buf;
  }
  // Asks for index 0, 1, 2 and so on until the first call that does not succeed, which normally
  // means ERROR_NO_MORE_ITEMS, so any other error also ends the list early.
  static std::vector<std::string> SubkeyNames(HKEY k) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
      // The call writes the name length back into n, so n has to be reset to the full buffer size
      // before every index.
      DWORD n = sizeof name;
      if (RegEnumKeyEx(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      // The string is built from the returned length, which does not count the terminating zero.
      names.emplace_back(name, n);
    }
    return names;
  }
  // Same loop as SubkeyNames, but over the key's values; the default value shows up as an empty
  // name.
  static std::vector<std::string> ValueNames(HKEY k) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
      DWORD n = sizeof name;
      if (RegEnumValue(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, n);
    }
    return names;
  }
};

// Value and key names match without regard to case, but the spelling used when the name was first
// created is the one that is kept and enumerated.
TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\Tervosk");
  ASSERT_EQ(SetText(k, "PortName", "COM3"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(k, "PORTNAME", "COM4"), ERROR_SUCCESS);  // the same value
  // The second write replaced the data but kept the name "PortName" under its first spelling.
  EXPECT_EQ(ValueNames(k), std::vector<std::string>{"PortName"});
  EXPECT_EQ(GetText(k, "portname"), "COM4");

  HKEY again = nullptr;
  DWORD disposition = 0;
  // A path in a different case and with one trailing backslash still names the existing key, and
  // the disposition reports that it was opened rather than created.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\ENUM\\tervosk\\", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(GetText(again, "PortName"), "COM4");
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CURRENTCONTROLSET\\enum", 0, KEY_READ, &parent), ERROR_SUCCESS);
  // The parent lists the child under its first spelling, not the lower-case one used just above.
  EXPECT_EQ(SubkeyNames(parent), std::vector<std::string>{"Tervosk"});
  RegCloseKey(parent);
  RegCloseKey(again);
  RegCloseKey(k);
}

// Values and subkeys are enumerated in the order they were created, not sorted; deleting a value
// and then writing it again moves it to the end.
TEST_F(RegistryTest, CreationOrderIsEnumerationOrder) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Order");
  // Value names may contain backslashes, unlike key paths, so "\\Device\\VirSerial000" is a single
  // value name here.
  for (const char* n : {"zeta", "Alpha", "mid", "\\Device\\VirSerial000"}) ASSERT_EQ(SetText(k, n, n), ERROR_SUCCESS);
  for (const char* n : {"b", "C", "a"}) RegCloseKey(Create(k, n));
  // The delete matches "mid" in another case, so the value really goes away before it is
  // re-created.
  ASSERT_EQ(RegDeleteValue(k, "MID"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(k, "mid", "again"), ERROR_SUCCESS);  // re-created: now last
  EXPECT_EQ(ValueNames(k), (std::vector<std::string>{"zeta", "Alpha", "\\Device\\VirSerial000", "mid"}));
  EXPECT_EQ(SubkeyNames(k), (std::vector<std::string>{"b", "C", "a"}));
  RegCloseKey(k);

  // The order survives the file: another process reads it back the same way.
  pid_t child = fork();
  // The child checks the order through its own registry calls and reports the result only as its
  // exit code; _exit skips the test framework's exit handlers in the forked copy.
  if (child == 0) {
    HKEY c = nullptr;
    bool ok = RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Order", 0, KEY_READ, &c) == ERROR_SUCCESS &&
              ValueNames(c) == std::vector<std::string>{"zeta", "Alpha", "\\Device\\VirSerial000", "mid"} &&
              SubkeyNames(c) == std::vector<std::string>{"b", "C", "a"};
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // A child that crashed or exited with code 1 fails the expectation below.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RegistryTest, QueryValueFollowsTheBufferRules) {
  // Queries of a REG_SZ value and a REG_DWORD default value, run against the size and buffer cases
  // of the table below.
  HKEY k = Create(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
  ASSERT_EQ(SetText(k, "\\Device\\VirSerial000", "COM10"), ERROR_SUCCESS);  // 6 bytes with the zero
  const DWORD dword = 0x12345678;
  // A null value name writes the key's default value, which the last table case reads back with
  // "".
  ASSERT_EQ(RegSetValueEx(k, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4), ERROR_SUCCESS);

  // withBuffer false passes a null data pointer, which asks only for the size; sizeAfter is the
  // size the call must leave behind.
  struct Case {
    const char* name;
    bool withBuffer;
    DWORD size;
    LONG result;
    DWORD sizeAfter;
  } cases[] = {
      {"\\Device\\VirSerial000", false, 0, ERROR_SUCCESS, 6},   // size asked for
      {"\\Device\\VirSerial000", true, 5, ERROR_MORE_DATA, 6},  // one byte short
      {"\\device\\virserial000", true, 6, ERROR_SUCCESS, 6},
      {"\\Device\\VirSerial000", true, 100, ERROR_SUCCESS, 6},
      {"\\Device\\VirSerial001", true, 100, ERROR_FILE_NOT_FOUND, 100},
      {"", true, 4, ERROR_SUCCESS, 4},  // the default value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.size));
    BYTE buf[128];
    // The 0xCC fill shows whether the call wrote into the buffer at all.
    std::memset(buf, 0xCC, sizeof buf);
    DWORD size = c.size, type = 0;
    EXPECT_EQ(RegQueryValueEx(k, c.name, nullptr, &type, c.withBuffer ? buf : nullptr, &size), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    if (c.result == ERROR_MORE_DATA) {
      EXPECT_EQ(buf[0], 0xCC);  // nothing copied
    }
  }
  DWORD got = 0, size = 4, type = 0;
  // An empty name reads the default value set through a null name, and the type comes back as
  // REG_DWORD.
  ASSERT_EQ(RegQueryValueEx(k, "", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(got, dword);

  // Binary and multi-string data come back byte for byte.
  const BYTE forced[] = {0x00, 0x04, 0x00, 0x00, 0xF0, 0xFF};
  ASSERT_EQ(RegSetValueEx(k, "ForcedConfig", 0, REG_BINARY, forced, sizeof forced), ERROR_SUCCESS);
  // The literal ends in two explicit zeros plus the implicit terminator; sizeof multi - 1 drops
  // the implicit one, so the stored data ends in exactly two zeros.
  const char multi[] = "Tervosk\\Virtualcom\0\0";
  ASSERT_EQ(RegSetValueEx(k, "HardwareID", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi - 1),
            ERROR_SUCCESS);
  BYTE buf[64];
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueEx(k, "ForcedConfig", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::vector<BYTE>(buf, buf + size), std::vector<BYTE>(forced, forced + sizeof forced));
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueEx(k, "HardwareID", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // The data is compared by the returned size, because strings built from char pointers would stop
  // at the first embedded zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), std::string(multi, sizeof multi - 1));
  RegCloseKey(k);
}

// Name buffer rules of RegEnumKeyEx and the counts of RegQueryInfoKey, shown with a single subkey.
TEST_F(RegistryTest, EnumerationRules) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum");
  RegCloseKey(Create(k, "LongerName"));
  char name[8];
  DWORD n = 5;  // room for 4 characters and the zero
  // "LongerName" needs 11 characters with its zero, so a room of 5 gives ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumKeyEx(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  n = 0;
  // Index 1 is past the only subkey, so the answer is ERROR_NO_MORE_ITEMS even with a zero-sized
  // name.
  EXPECT_EQ(RegEnumKeyEx(k, 1, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // values starts at 9 so the check below shows that the call really writes 0 into it.
  DWORD subkeys = 0, values = 9, maxSub = 0;
  ASSERT_EQ(RegQueryInfoKey(k, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 1u);
  EXPECT_EQ(values, 0u);
  // The longest subkey name counts without its zero: "LongerName" gives 10.
  EXPECT_EQ(maxSub, 10u);
  RegCloseKey(k);
  // HKLM shows its volatile HARDWARE part among its subkeys.
  std::vector<std::string> top = SubkeyNames(HKEY_LOCAL_MACHINE);
  ASSERT_FALSE(top.empty());
  // HARDWARE was never created by this test, yet on a fresh root it is listed first under HKLM.
  EXPECT_EQ(top[0], "HARDWARE");
}

// ReadAllValues gives in one call the same name, type and data that RegEnumValue gives index by
// index, including the default value and a value of zero length.
TEST_F(RegistryTest, AllValuesInOneReadMatchEnumerationOneByOne) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
  for (const char* n : {"\\Device\\VirSerial002", "zeta", "\\Device\\VirSerial000"})
    ASSERT_EQ(SetText(k, n, std::string("COM") + n), ERROR_SUCCESS);
  const DWORD dword = 0x01020304;
  ASSERT_EQ(RegSetValueEx(k, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4), ERROR_SUCCESS);
  // A REG_BINARY value may be written with no data and a size of 0.
  ASSERT_EQ(RegSetValueEx(k, "empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

  std::vector<velto::RegValueEntry> all;
  ASSERT_EQ(velto::ReadAllValues(k, &all), ERROR_SUCCESS);
  // Five entries: the three texts, the default value and "empty".
  ASSERT_EQ(all.size(), 5u);
  for (DWORD i = 0; i < all.size(); ++i) {
    char name[256];
    BYTE data[256];
    DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
    // Entry i of the single read must match index i of the enumeration, which ties the read to the
    // creation order.
    ASSERT_EQ(RegEnumValue(k, i, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_SUCCESS);
    EXPECT_EQ(all[i].name, std::string(name, nameSize));
    EXPECT_EQ(all[i].type, type);
    EXPECT_EQ(all[i].data, std::vector<BYTE>(data, data + dataSize));
  }

  // Another process's change is seen at once, as by every other call.
  pid_t child = fork();
  // The child deletes "zeta" through its own handle; the parent's k, opened before the delete,
  // must see that right away.
  if (child == 0) {
    HKEY c = nullptr;
    LONG r = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_ALL_ACCESS, &c);
    if (r == ERROR_SUCCESS) r = RegDeleteValue(c, "zeta");
    _exit(r == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(velto::ReadAllValues(k, &all), ERROR_SUCCESS);
  std::vector<std::string> names;
  for (const auto& v : all) names.push_back(v.name);
  // "zeta" is gone and the rest keep their creation order; the default value appears under the
  // empty name.
  EXPECT_EQ(names, (std::vector<std::string>{"\\Device\\VirSerial002", "\\Device\\VirSerial000", "", "empty"}));

  // The rules of the one-by-one calls: query right, deleted key, closed handle; nothing left over.
  HKEY writeOnly = nullptr;
  // A handle opened with KEY_SET_VALUE alone has no query right.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_SET_VALUE, &writeOnly),
            ERROR_SUCCESS);
  EXPECT_EQ(velto::ReadAllValues(writeOnly, &all), ERROR_ACCESS_DENIED);
  // The vector still held four entries from the read before, so a failed read must clear it.
  EXPECT_TRUE(all.empty());
  RegCloseKey(writeOnly);
  // Deletes the key while k is still open on it, so the next read through k reports the deletion.
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM"), ERROR_SUCCESS);
  EXPECT_EQ(velto::ReadAllValues(k, &all), ERROR_KEY_DELETED);
  RegCloseKey(k);
  EXPECT_EQ(velto::ReadAllValues(k, &all), ERROR_INVALID_HANDLE);
  // A null output pointer is refused with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(velto::ReadAllValues(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
}

// RegDeleteKey refuses a key that has subkeys, RegDeleteTree removes a whole branch, and handles
// into a deleted branch keep reporting that it is gone.
TEST_F(RegistryTest, DeletingKeys) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\Test\\Parent\\Child");
  ASSERT_EQ(SetText(k, "v", "x"), ERROR_SUCCESS);
  // Parent still has Child below it, so a plain delete is refused with ERROR_ACCESS_DENIED.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SYSTEM\\Test\\Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SYSTEM\\Test\\Nope"), ERROR_FILE_NOT_FOUND);
  // The tree delete matches the path without regard to case.
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "system\\test\\parent"), ERROR_SUCCESS);
  // A handle to a deleted key reports it instead of writing somewhere.
  EXPECT_EQ(SetText(k, "v", "y"), ERROR_KEY_DELETED);
  EXPECT_EQ(GetText(k, "v"), "<missing>");
  HKEY below = nullptr;
  EXPECT_EQ(RegCreateKey(k, "Grandchild", &below), ERROR_KEY_DELETED);  // no resurrection
  // The deleted branch cannot be opened again, while its parent SYSTEM\\Test remains with no
  // subkeys.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\Test\\Parent", 0, KEY_READ, &below), ERROR_FILE_NOT_FOUND);
  HKEY test = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\Test", 0, KEY_READ, &test), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(test).empty());
  RegCloseKey(test);
  // The HARDWARE part of HKLM cannot be deleted.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "HARDWARE"), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
  // A second close of the same handle is refused with ERROR_INVALID_HANDLE.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetText(k, "v"), "<missing>");  // a closed handle is refused, not followed
}

// Each handle carries the rights asked for when it was opened: KEY_READ allows no writes, deletes
// or subkey creation, and KEY_SET_VALUE allows writes but no reads.
TEST_F(RegistryTest, AccessRightsOfHandlesAreChecked) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights"));
  HKEY ro = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights", 0, KEY_READ, &ro), ERROR_SUCCESS);
  EXPECT_EQ(SetText(ro, "v", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(ro, "v"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  // Creating a subkey through a read-only handle is refused, even though KEY_ALL_ACCESS is asked
  // for the new key.
  EXPECT_EQ(RegCreateKeyEx(ro, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(ro);
  HKEY wo = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights", 0, KEY_SET_VALUE, &wo), ERROR_SUCCESS);
  EXPECT_EQ(SetText(wo, "v", "x"), ERROR_SUCCESS);
  EXPECT_EQ(GetText(wo, "v"), "<missing>");  // no query right
  RegCloseKey(wo);
}

// A key created under HKEY_CLASSES_ROOT can be opened under HKLM\\SOFTWARE\\Classes, with a
// different case in the name.
TEST_F(RegistryTest, ClassesRootIsPartOfTheMachineSoftwareKey) {
  HKEY k = Create(HKEY_CLASSES_ROOT, ".rkc");
  // A null value name sets the default value, which is read back below with an empty name.
  ASSERT_EQ(SetText(k, nullptr, "Quintaro.Document"), ERROR_SUCCESS);
  RegCloseKey(k);
  HKEY m = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.RKC", 0, KEY_READ, &m), ERROR_SUCCESS);
  EXPECT_EQ(GetText(m, ""), "Quintaro.Document");
  RegCloseKey(m);
}

// ClearVolatileRegistry empties HKLM\\HARDWARE below DEVICEMAP and leaves the persistent keys of
// HKLM and HKCU as they were; open handles stay usable.
TEST_F(RegistryTest, VolatilePartIsClearedAsAfterAReboot) {
  HKEY serial = Create(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
  ASSERT_EQ(SetText(serial, "\\Device\\VirSerial000", "COM3"), ERROR_SUCCESS);
  HKEY kept = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\X\\Y\\0000\\Device Parameters");
  ASSERT_EQ(SetText(kept, "PortName", "COM3"), ERROR_SUCCESS);
  HKEY user = Create(HKEY_CURRENT_USER, "Software\\Quintaro\\Varessa\\System");
  ASSERT_EQ(SetText(user, "x", "1"), ERROR_SUCCESS);

  ASSERT_EQ(velto::ClearVolatileRegistry(), ERROR_SUCCESS);
  // The handle opened before the clear now finds no value.
  EXPECT_EQ(GetText(serial, "\\Device\\VirSerial000"), "<missing>");
  HKEY map = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP", 0, KEY_READ, &map), ERROR_SUCCESS);
  // DEVICEMAP itself is left in place, but SERIALCOMM below it is gone.
  EXPECT_TRUE(SubkeyNames(map).empty());
  RegCloseKey(map);
  // The SYSTEM key and the current user's key keep their data.
  EXPECT_EQ(GetText(kept, "PortName"), "COM3");
  EXPECT_EQ(GetText(user, "x"), "1");

  RegCloseKey(serial);
  RegCloseKey(kept);
  RegCloseKey(user);
}

// One handle sees at once what another handle or another process wrote to the same key.
TEST_F(RegistryTest, WritesOfOtherProcessesAndHandlesAreSeenAtOnce) {
  HKEY mine = Create(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
  // Two handles to the same key: a write through second must be visible through mine.
  HKEY second = Create(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
  ASSERT_EQ(SetText(second, "a", "1"), ERROR_SUCCESS);
  EXPECT_EQ(GetText(mine, "a"), "1");

  // Each round writes one digit, so every write leaves data of the same length; round % 10 makes
  // the value differ from the one before in every round, including round 10 after round 9.
  for (int round = 0; round < 20; ++round) {
    // Quick successive writes of the same size from another process must never look unchanged.
    pid_t child = fork();
    if (child == 0) {
      HKEY c = nullptr;
      LONG r = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_ALL_ACCESS, &c);
      if (r == ERROR_SUCCESS) r = SetText(c, "a", std::to_string(round % 10));
      _exit(r == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The read goes through the handle opened before the fork, so it must take up the child's
    // write.
    ASSERT_EQ(GetText(mine, "a"), std::to_string(round % 10)) << "round " << round;
  }
  RegCloseKey(mine);
  RegCloseKey(second);
}

// Three processes and two threads, each with its own handle, write distinct value names at the
// same time; afterwards every name must be there.
TEST_F(RegistryTest, ConcurrentWritersOfProcessesAndThreadsLoseNothing) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race"));
  // Names are the tag plus an index, so no two writers share a name; once a write fails, ok stays
  // false and later writes are skipped.
  auto writer = [](const std::string& tag, int count) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return false;
    bool ok = true;
    for (int i = 0; i < count; ++i) ok = ok && SetText(k, (tag + std::to_string(i)).c_str(), "x") == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
  };
  constexpr int kProcesses = 3, kThreads = 2, kEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = fork();
    // Each child writes 25 values and reports only by its exit code.
    if (child == 0) _exit(writer("p" + std::to_string(p) + "_", kEach) ? 0 : 1);
    children.push_back(child);
  }
  std::vector<std::thread> threads;
  std::vector<int> results(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { results[t] = writer("t" + std::to_string(t) + "_", kEach); });
  for (auto& t : threads) t.join();
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int r : results) EXPECT_TRUE(r);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, KEY_READ, &k), ERROR_SUCCESS);
  // (3 + 2) * 25 = 125 names; any write lost under contention would make the count smaller.
  EXPECT_EQ(ValueNames(k).size(), static_cast<size_t>((kProcesses + kThreads) * kEach));
  RegCloseKey(k);
}

// A persistent hive file that cannot be parsed makes every call on that hive fail with ERROR_BADDB
// and is never written over; the other hives keep working.
TEST_F(RegistryTest, BrokenHiveIsReportedAndNeverOverwritten) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept");
  ASSERT_EQ(SetText(k, "v", "1"), ERROR_SUCCESS);
  std::string broken = ReadAll(Path("registry/machine.reg"));
  // Adds a line that does not parse to the file that holds the persistent HKLM keys.
  broken += "\"dangling\"=oops\n";
  WriteAll(Path("registry/machine.reg"), broken);

  HKEY other = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &other), ERROR_BADDB);
  EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", &other), ERROR_BADDB);
  // A handle opened before the file broke is refused as well.
  EXPECT_EQ(SetText(k, "v", "2"), ERROR_BADDB);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_BADDB);
  // No failed call has written to the file; it is still byte for byte what was put there.
  EXPECT_EQ(ReadAll(Path("registry/machine.reg")), broken);

  // The other hives go on working.
  HKEY hw = Create(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
  // HARDWARE is not kept in machine.reg, so writes to it still work.
  EXPECT_EQ(SetText(hw, "a", "COM1"), ERROR_SUCCESS);
  RegCloseKey(hw);
  HKEY cu = Create(HKEY_CURRENT_USER, "Software\\X");
  EXPECT_EQ(SetText(cu, "a", "b"), ERROR_SUCCESS);
  // The user hive is a separate file and can still be written and flushed.
  EXPECT_EQ(RegFlushKey(cu), ERROR_SUCCESS);
  RegCloseKey(cu);
  RegCloseKey(k);

  // An empty file is what a write cut off by a crash leaves: refused too, not read as empty.
  WriteAll(Path("registry/user.reg"), "");
  // The user file was just emptied, and both reading and creating keys under HKCU fail.
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &gone), ERROR_BADDB);
  EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Y", &gone), ERROR_BADDB);
  // The failed create did not turn the empty file into an empty hive.
  EXPECT_EQ(ReadAll(Path("registry/user.reg")), "");
}

// Key paths with an empty part, a lone backslash, a newline or a part of 256 characters are
// refused with ERROR_BAD_PATHNAME, and a handle that was never given out is refused with
// ERROR_INVALID_HANDLE.
TEST_F(RegistryTest, BadKeyPathsAreRefused) {
  HKEY k = nullptr;
  // "Key\\\\" ends in two backslashes and so has an empty last part, unlike the single trailing
  // backslash accepted when a key is opened in NamesIgnoreCaseAndKeepTheirFirstSpelling.
  for (const char* bad : {"A\\\\B", "\\", "A\\B\nC", "Key\\\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, bad, &k), ERROR_BAD_PATHNAME);
  }
  EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, std::string(256, 'x').c_str(), &k), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(0x1234), "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
}

// SplitRootKey takes the short or the long root name in any case, gives an empty subpath when only
// the root is named, and returns false for an unknown root.
TEST(RegistryRootKey, SplitsFullPaths) {
  HKEY root = nullptr;
  std::string sub;
  ASSERT_TRUE(velto::SplitRootKey("HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM", &root, &sub));
  EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(sub, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
  ASSERT_TRUE(velto::SplitRootKey("hkey_current_user", &root, &sub));
  EXPECT_EQ(root, HKEY_CURRENT_USER);
  EXPECT_EQ(sub, "");
  EXPECT_FALSE(velto::SplitRootKey("HKXX\\A", &root, &sub));
}

// A call that runs out of memory anywhere, also while its transaction is being begun, leaves the
// registry to every later call: on its own thread (which must not join a transaction that is gone)
// and on others (which must not wait for a lock that nobody will let go).
TEST_F(RegistryTest, ACallOutOfMemoryLeavesTheRegistryToLaterCalls) {
  // A value written before any call runs out of memory, so the check after each round shows that
  // earlier data survives.
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Velto");
  ASSERT_EQ(SetText(k, "Kept", "yes"), ERROR_SUCCESS);
  for (int round = 0; round < 3; ++round) {
    {
      // While this object exists, the calls below are expected to run out of memory; each runs in
      // its own try block, and its result and any exception are ignored.
      testsupport::ScopedAllocFailure outOfMemory(testsupport::kEveryAllocation);
      try {
        HKEY other = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Velto", 0, KEY_READ, &other) == ERROR_SUCCESS)
          RegCloseKey(other);
      } catch (...) {
      }
      try {
        SetText(k, "Lost", "no");
      } catch (...) {
      }
      // Its transaction is the first thing it makes.
      try {
        HCOMDB db = HCOMDB_INVALID_HANDLE_VALUE;
        if (ComDBOpen(&db) == ERROR_SUCCESS) ComDBClose(db);
      } catch (...) {
      }
    }
    // After the scope ends, the same thread must read and write again without finding itself
    // inside a transaction that was left behind.
    EXPECT_EQ(GetText(k, "Kept"), "yes") << "round " << round;
    EXPECT_EQ(SetText(k, "After", std::to_string(round)), ERROR_SUCCESS) << "round " << round;
    // Another thread: a registry left locked would keep it waiting for ever, so it is not joined.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = done->get_future();
    std::thread([done] {
      HKEY other = nullptr;
      std::string text = "<missing>";
      if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Velto", 0, KEY_READ, &other) == ERROR_SUCCESS) {
        text = GetText(other, "After");
        RegCloseKey(other);
      }
      done->set_value(text);
    }).detach();
    // A thread stuck on a lock would never set the value; waiting 10 seconds turns that into a
    // failure instead of a hang.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
    EXPECT_EQ(answer.get(), std::to_string(round));
  }
  RegCloseKey(k);
}

}  // namespace
