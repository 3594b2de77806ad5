// DOS device names, the Windows profile, the OS version and the Windows folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "TempRoot.h"
#include "WinSys.h"

namespace {

// The fixture gives each test a fresh system root, so the device names, ini files and version file
// begin empty.
class WinSysTest : public TempRootTest {};

// A DOS device name becomes a link in the root's dev folder; a query returns the target followed
// by two zeros, names are matched without regard to case, and names that would leave the folder
// are refused.
TEST_F(WinSysTest, DosNamesAreLinksInTheDevFolder) {
  std::string target = Path("pty-slave");
  // An empty file is enough for the link to lead to something that can be opened.
  WriteAll(target, "");
  ASSERT_TRUE(DefineDosDevice(DDD_RAW_TARGET_PATH, "COM3", target.c_str()));
  char buf[256];
  std::memset(buf, 'x', sizeof buf);
  DWORD n = QueryDosDevice("com3", buf, sizeof buf);
  // The target, its zero and one more zero that ends the list: target.size() + 2 characters.
  ASSERT_EQ(n, target.size() + 2);
  EXPECT_EQ(std::string(buf, n), target + std::string("\0\0", 2));
  EXPECT_EQ(velto::DosDevicePath("com3"), Path("dev/COM3"));
  // Applications open the name itself.
  int fd = ::open(Path("dev/COM3").c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);

  // Four bytes cannot hold the target, so the call returns 0 and sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(QueryDosDevice("COM3", buf, 4), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The target does not have to exist when the name is defined.
  ASSERT_TRUE(DefineDosDevice(DDD_RAW_TARGET_PATH, "COM4", "/dev/pts/7"));
  n = QueryDosDevice(nullptr, buf, sizeof buf);
  std::string list(buf, n);
  // A null name lists all defined names; the order is not fixed, so both orders are accepted.
  EXPECT_TRUE(list == std::string("COM3\0COM4\0\0", 11) || list == std::string("COM4\0COM3\0\0", 11)) << list;

  // Moving a name as a renumbering does: read, remove, define anew.
  EXPECT_FALSE(DefineDosDevice(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, "COM3", "/elsewhere"));
  ASSERT_TRUE(DefineDosDevice(DDD_REMOVE_DEFINITION, "COM3", nullptr));
  ASSERT_TRUE(DefineDosDevice(DDD_RAW_TARGET_PATH, "COM10", target.c_str()));
  EXPECT_EQ(QueryDosDevice("COM3", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The name is already gone, so a second remove fails.
  EXPECT_FALSE(DefineDosDevice(DDD_REMOVE_DEFINITION, "COM3", nullptr));

  // Names that would reach outside the dev folder are refused.
  for (const char* bad : {"../escape", "a/b", "..", ".hidden", "", "CO\\M1"}) {
    // Parent references, slashes, backslashes, hidden names and the empty name are all refused
    // with ERROR_INVALID_PARAMETER.
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DefineDosDevice(DDD_RAW_TARGET_PATH, bad, "/tmp"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(velto::DosDevicePath("../x"), "");
  // No file named "escape" appeared in the root above the dev folder.
  EXPECT_NE(::access(Path("escape").c_str(), F_OK), 0);
}

// GetProfileString and WriteProfileString work on win.ini in the root's windows folder: defaults,
// case-insensitive lookup, cutting to the buffer, key lists, deleting keys and sections, and
// refusing text that would add lines.
TEST_F(WinSysTest, ProfilePortsSection) {
  char buf[64];
  // With no file yet, the default is copied and its 10 characters are returned.
  EXPECT_EQ(GetProfileString("Ports", "COM5:", "9600,n,8,1", buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "9600,n,8,1");
  ASSERT_TRUE(WriteProfileString("Ports", "COM5:", "19200,e,7,2"));
  ASSERT_TRUE(WriteProfileString("Ports", "COM9:", "9600,n,8,1"));
  ASSERT_TRUE(WriteProfileString("windows", "load", ""));
  // The section and key are matched in another case.
  EXPECT_EQ(GetProfileString("ports", "com5:", "", buf, sizeof buf), 11u);
  EXPECT_STREQ(buf, "19200,e,7,2");
  // Cut to fit: size - 1 characters and the zero.
  EXPECT_EQ(GetProfileString("Ports", "COM5:", "", buf, 6), 5u);
  EXPECT_STREQ(buf, "19200");
  // Key names of a section, each with its zero, then one more.
  DWORD n = GetProfileString("Ports", nullptr, "", buf, sizeof buf);
  // The count returned leaves out the final zero, so n + 1 bytes cover the whole list.
  EXPECT_EQ(std::string(buf, n + 1), std::string("COM5:\0COM9:\0\0", 13));
  // A null value deletes the key, after which the default is returned again.
  ASSERT_TRUE(WriteProfileString("Ports", "COM5:", nullptr));
  EXPECT_EQ(GetProfileString("Ports", "COM5:", "gone", buf, sizeof buf), 4u);
  EXPECT_EQ(ReadAll(Path("windows/win.ini")), "[Ports]\nCOM9:=9600,n,8,1\n[windows]\nload=\n");
  // A null key deletes the whole section.
  ASSERT_TRUE(WriteProfileString("windows", nullptr, nullptr));
  EXPECT_EQ(ReadAll(Path("windows/win.ini")), "[Ports]\nCOM9:=9600,n,8,1\n");

  // Text that would write lines of its own is refused and changes nothing.
  const struct {
    // Each case carries a line break, a carriage return, an '=' or brackets in a name, or an empty
    // section name.
    const char *app, *key, *value;
  } injected[] = {{"Ports", "COM9:", "1\n[Other]\nx=1"},
                  {"Ports", "COM1:=x", "1"},
                  {"Ports", "[x]", "1"},
                  {"Ports]\n[A", "k", "1"},
                  {"Ports", "k\r", "1"},
                  {"", "k", "1"}};
  for (const auto& c : injected) {
    EXPECT_FALSE(WriteProfileString(c.app, c.key, c.value)) << c.key;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // Refused writes leave the file exactly as it was.
  EXPECT_EQ(ReadAll(Path("windows/win.ini")), "[Ports]\nCOM9:=9600,n,8,1\n");
}

// A rewrite changes only the line it has to and keeps comments, blank lines, CRLF endings and the
// spacing around '='.
TEST_F(WinSysTest, PrivateProfileKeepsCommentsAndLayout) {
  std::string ini = Path("config.ini");
  WriteAll(ini, "; kept\r\n[General]\r\nLocalPort = 8000\r\n\r\n[COM Map]\r\n; mapping\r\nAA=3\r\n");
  // Section and key are matched without regard to case, and the spaces around '=' are trimmed
  // before the number is read.
  EXPECT_EQ(GetPrivateProfileInt("general", "localport", 1, ini.c_str()), 8000u);
  // A new key goes after the last key of its section and before the blank line that separates
  // sections.
  ASSERT_TRUE(WritePrivateProfileString("General", "Mode", "1", ini.c_str()));
  // An existing key is rewritten in place and keeps its first spelling "AA".
  ASSERT_TRUE(WritePrivateProfileString("COM Map", "aa", "4", ini.c_str()));
  EXPECT_EQ(ReadAll(ini),
            "; kept\r\n[General]\r\nLocalPort = 8000\r\nMode=1\r\n\r\n[COM Map]\r\n; mapping\r\nAA=4\r\n");
  char buf[64];
  // With a null section, the names of all sections are listed, each ending in a zero.
  DWORD n = GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, ini.c_str());
  EXPECT_EQ(std::string(buf, n), std::string("General\0COM Map\0", 16));
}

// Editors on other systems start a UTF-8 file with a byte-order mark; the first header behind it
// is still a header, and a rewrite keeps the mark and changes only the key's line.
TEST_F(WinSysTest, PrivateProfileReadsPastAUtf8ByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string ini = Path("config.ini");
  WriteAll(ini, bom + "[General]\r\nLocalPort=9000\r\n");
  EXPECT_EQ(GetPrivateProfileInt("General", "LocalPort", 8000, ini.c_str()), 9000u);
  char buf[64];
  DWORD n = GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, ini.c_str());
  EXPECT_EQ(std::string(buf, n), std::string("General\0", 8));
  ASSERT_TRUE(WritePrivateProfileString("General", "LocalPort", "9001", ini.c_str()));
  EXPECT_EQ(ReadAll(ini), bom + "[General]\r\nLocalPort=9001\r\n");
  ASSERT_TRUE(WritePrivateProfileString("General", nullptr, nullptr, ini.c_str()));
  // Deleting the only section leaves nothing but the byte-order mark.
  EXPECT_EQ(ReadAll(ini), bom);
}

// Each version text maps to a platform and a version number; GetVersion packs the major number in
// the low byte, the minor number in the next byte, and sets the top bit for the non-NT platforms.
TEST_F(WinSysTest, VersionMatrix) {
  const struct {
    const char* text;
    DWORD platform, major, minor;
    bool ninex;
  } cases[] = {
      {"", VER_PLATFORM_WIN32_NT, 5, 1, false},  // no file: XP
      {"95", VER_PLATFORM_WIN32_WINDOWS, 4, 0, true},  {"98", VER_PLATFORM_WIN32_WINDOWS, 4, 10, true},
      {"Me", VER_PLATFORM_WIN32_WINDOWS, 4, 90, true}, {"9x 4.50", VER_PLATFORM_WIN32_WINDOWS, 4, 50, true},
      {"NT4", VER_PLATFORM_WIN32_NT, 4, 0, false},     {"2000", VER_PLATFORM_WIN32_NT, 5, 0, false},
      {"xp", VER_PLATFORM_WIN32_NT, 5, 1, false},      {"2003", VER_PLATFORM_WIN32_NT, 5, 2, false},
      {"5.3", VER_PLATFORM_WIN32_NT, 5, 3, false},     {"6.0", VER_PLATFORM_WIN32_NT, 6, 0, false},
      {"win32s", VER_PLATFORM_WIN32s, 3, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // An empty text stands for no version file, which gives the NT 5.1 row.
    ASSERT_TRUE(velto::SetOsVersion(c.text));
    DWORD v = GetVersion();
    EXPECT_EQ(v & 0xFF, c.major);
    EXPECT_EQ((v >> 8) & 0xFF, c.minor);
    EXPECT_EQ((v & 0x80000000u) != 0, c.ninex);
    OSVERSIONINFOEX ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    // The extended record exists on the NT family only; callers fall back to the plain one.
    EXPECT_EQ(GetVersionEx(&ex), c.platform == VER_PLATFORM_WIN32_NT ? TRUE : FALSE);
    OSVERSIONINFO info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionEx(&info));
    EXPECT_EQ(info.dwPlatformId, c.platform);
    EXPECT_EQ(info.dwMajorVersion, c.major);
    EXPECT_EQ(info.dwMinorVersion, c.minor);
  }
  // Unknown text is refused.
  EXPECT_FALSE(velto::SetOsVersion("Windows 11"));
  // A version file that cannot be read makes GetVersionEx fail with ERROR_INVALID_DATA.
  WriteAll(Path("osversion"), "garbage\n");
  OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_FALSE(GetVersionEx(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // A record size that matches neither record is refused.
  info.dwOSVersionInfoSize = 3;
  EXPECT_FALSE(GetVersionEx(&info));
}

// The system and Windows folders lie in the test root, and CopyFile takes backslash paths, keeps a
// copy runnable by its owner, and respects the fail-if-exists flag.
TEST_F(WinSysTest, SystemFolderAndDriverFileCopy) {
  char sys[512];
  UINT n = GetSystemDirectory(sys, sizeof sys);
  ASSERT_EQ(std::string(sys, n), Path("system32"));
  // A buffer that is too small gets back the size needed with the zero: n + 1.
  EXPECT_EQ(GetSystemDirectory(sys, 3), n + 1);
  struct stat st;
  EXPECT_EQ(::stat(Path("system32/drivers").c_str(), &st), 0);
  char win[512];
  ASSERT_EQ(std::string(win, GetWindowsDirectory(win, sizeof win)), Path("windows"));

  // The backslash must be read as a folder separator for the copy to find winxp/busenum.sys.
  std::string source = Path("winxp\\busenum.sys");  // a Windows-style path from the caller
  ::mkdir(Path("winxp").c_str(), 0755);
  WriteAll(Path("winxp/busenum.sys"), "#!/bin/sh\n");
  ::chmod(Path("winxp/busenum.sys").c_str(), 0755);
  std::string target = std::string(sys) + "\\drivers\\busenum.sys";
  ASSERT_TRUE(CopyFile(source.c_str(), target.c_str(), FALSE));
  ASSERT_EQ(::stat(Path("system32/drivers/busenum.sys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the driver program stays runnable, by its owner alone
  // With fail-if-exists TRUE and the target already there, the copy fails with ERROR_FILE_EXISTS.
  EXPECT_FALSE(CopyFile(source.c_str(), target.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(CopyFile(Path("nothing").c_str(), target.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Neither failed copy changed the file already copied.
  EXPECT_EQ(ReadAll(Path("system32/drivers/busenum.sys")), "#!/bin/sh\n");
}

}  // namespace
