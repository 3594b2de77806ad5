/*
 * Turns the osversion file under the system root into a Version (platform, major, minor, build)
 * and hands it out in the Win32 shapes. ParseVersion accepts the named forms of its table or
 * numeric MAJOR.MINOR text, and CurrentVersion reads the file on each call. GetVersion packs the
 * result into one DWORD, while FillVersion fills either record size. IsWindows9xFamily caches only
 * the family bit, keyed by the VELTO_ROOT and HOME values and by a counter that SetOsVersion
 * bumps.
 */
#include "OsVersion.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "FileUtil.h"
#include "SystemRoot.h"
#include "WinError.h"

namespace {

struct Version {
  DWORD platform;
  DWORD major;
  DWORD minor;
  DWORD build;
};

std::string Lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ParseNumbers(const std::string& s, DWORD* major, DWORD* minor) {
  unsigned a = 0, b = 0;
  char tail = 0;
  // Exactly two conversions must succeed, since a third means trailing text: "5.1" passes, while
  // "5.1x" and "5" fail. Each part stays within 255 so it fits the byte GetVersion gives it.
  if (std::sscanf(s.c_str(), "%u.%u%c", &a, &b, &tail) != 2 || a > 255 || b > 255) return false;
  *major = a;
  *minor = b;
  return true;
}

bool ParseVersion(std::string text, Version* v) {
  // Blanks anywhere are ignored, so "9x 4.50" and "9x4.50" are the same.
  std::string t;
  for (char c : Lowered(text))
    if (!std::isspace(static_cast<unsigned char>(c))) t += c;
  struct Named {
    const char* name;
    Version v;
  };
  static const Named kNames[] = {
      {"95", {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950}},   {"98", {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1998}},
      {"me", {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 3000}}, {"nt4", {VER_PLATFORM_WIN32_NT, 4, 0, 1381}},
      {"2000", {VER_PLATFORM_WIN32_NT, 5, 0, 2195}},     {"xp", {VER_PLATFORM_WIN32_NT, 5, 1, 2600}},
      {"2003", {VER_PLATFORM_WIN32_NT, 5, 2, 3790}},     {"vista", {VER_PLATFORM_WIN32_NT, 6, 0, 6000}},
      {"7", {VER_PLATFORM_WIN32_NT, 6, 1, 7601}},        {"win32s", {VER_PLATFORM_WIN32s, 3, 10, 0}},
  };
  for (const Named& n : kNames) {
    if (t == n.name) {
      *v = n.v;
      return true;
    }
  }
  // Numeric forms get build 0: "9x4.50" reads as Windows 9x 4.50 and "6.0" as NT 6.0.
  if (t.rfind("9x", 0) == 0) {
    v->platform = VER_PLATFORM_WIN32_WINDOWS;
    v->build = 0;
    return ParseNumbers(t.substr(2), &v->major, &v->minor);
  }
  v->platform = VER_PLATFORM_WIN32_NT;
  v->build = 0;
  return ParseNumbers(t, &v->major, &v->minor);
}

std::string VersionFile() {
  std::string root = velto::SystemRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Trailing slashes are dropped, so "/r//" gives "/r/osversion"; a bare "/" is kept.
  return root + "/osversion";
}

bool CurrentVersion(Version* v) {
  std::string text;
  if (!velto::fileutil::ReadFile(VersionFile(), &text)) {
    // Only a missing file means the XP default; a file that exists but cannot be read is an error.
    if (errno != ENOENT) return false;
    *v = {VER_PLATFORM_WIN32_NT, 5, 1, 2600};
    return true;
  }
  return ParseVersion(text, v);
}

template <typename Info>
BOOL FillVersion(Info* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = info->dwOSVersionInfoSize;
  bool extended = size == sizeof(OSVERSIONINFOEX);
  if (size != sizeof(OSVERSIONINFO) && !extended) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  Version v;
  if (!CurrentVersion(&v)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // The extended record came with Windows 2000 (and NT 4 SP6); Windows 9x refused it.
  if (extended && v.platform != VER_PLATFORM_WIN32_NT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both records start with the same five fields and string, so the base view serves either size.
  auto* base = reinterpret_cast<OSVERSIONINFO*>(info);
  base->dwMajorVersion = v.major;
  base->dwMinorVersion = v.minor;
  base->dwBuildNumber = v.build;
  base->dwPlatformId = v.platform;
  std::memset(base->szCSDVersion, 0, sizeof base->szCSDVersion);
  if (extended) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEX*>(info);
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = 1;
    ex->wReserved = 0;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Bumped by SetOsVersion: the family must be read again.
std::atomic<unsigned> g_versionChanges{0};

// What names the system root, without touching the file system: "VELTO_ROOT\nHOME".
std::string RootKey(std::string_view root, std::string_view home) {
  std::string key;
  key.reserve(root.size() + 1 + home.size());
  key.append(root).append(1, '\n').append(home);
  return key;
}

// Whether key is RootKey(root, home), found without building it: the family is asked for every
// read of every port.
bool IsRootKey(const std::string& key, std::string_view root, std::string_view home) {
  return key.size() == root.size() + 1 + home.size() && key.compare(0, root.size(), root) == 0 &&
         key[root.size()] == '\n' && key.compare(root.size() + 1, home.size(), home) == 0;
}

}  // namespace

bool velto::IsWindows9xFamily() {
  static std::mutex lock;
  static std::string key;
  static unsigned changes = 0;
  static bool known = false, win9x = false;
  const char* rootVar = std::getenv("VELTO_ROOT");
  const char* homeVar = std::getenv("HOME");
  const std::string_view root = rootVar ? rootVar : "", home = homeVar ? homeVar : "";
  const unsigned changed = g_versionChanges.load();
  std::lock_guard guard(lock);
  // The file is read again on the first call, when VELTO_ROOT or HOME differ from the cached pair,
  // or after any SetOsVersion.
  if (!known || !IsRootKey(key, root, home) || changes != changed) {
    // A failed read makes GetVersion 0, whose clear high bit counts as not 9x. win32s also sets
    // the bit, because GetVersion sets it for every platform but NT.
    win9x = (GetVersion() & 0x80000000u) != 0;
    key = RootKey(root, home);
    changes = changed;
    known = true;
  }
  return win9x;
}

DWORD GetVersion() {
  Version v;
  if (!CurrentVersion(&v)) return 0;
  // Example: XP (5.1, build 2600) gives 0x0105 low and 0x0A28 above it, so 0x0A280105; Windows 98
  // gives 0x80000A04. Only 15 build bits are kept, so the high bit stays clear for NT.
  DWORD low = v.major | (v.minor << 8);
  if (v.platform == VER_PLATFORM_WIN32_NT) return low | ((v.build & 0x7FFF) << 16);
  return low | 0x80000000u;
}

BOOL GetVersionEx(OSVERSIONINFO* info) { return FillVersion(info); }
BOOL GetVersionEx(OSVERSIONINFOEX* info) { return FillVersion(info); }

namespace velto {

bool SetOsVersion(const std::string& text) {
  // The counter is bumped first, so every cached family is read again after this call, whatever it
  // returns.
  ++g_versionChanges;
  std::string path = VersionFile();
  bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
  // Blank text removes the file, bringing back the XP default; a file that is already gone counts
  // as success.
  if (blank) return ::remove(path.c_str()) == 0 || errno == ENOENT;
  Version v;
  // Invalid text is refused before the file is touched, so no content GetVersionEx would reject is
  // ever written here.
  if (!ParseVersion(text, &v)) return false;
  return fileutil::WriteFileAtomic(path, text + "\n");
}

}  // namespace velto
