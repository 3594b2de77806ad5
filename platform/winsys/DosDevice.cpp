/*
 * Keeps DOS device names as symbolic links in the dev folder under the system root, each link
 * named after the device and holding the target. Lookups list the folder and match names without
 * regard to case, so the stored spelling is what gets read, replaced or removed. QueryDosDevice
 * and DefineDosDevice hold a DirLock on the folder while they work; DosDevicePath only builds the
 * path to open.
 */
#include "DosDevice.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "FileUtil.h"
#include "SystemRoot.h"
#include "CaseInsensitive.h"

namespace {

// Together with the process id, it gives each temporary link a name that no other thread or
// process uses at the same time.
std::atomic<unsigned> g_counter{0};

std::string DevDir() {
  std::string dir = velto::SystemRoot();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/dev";
}

// Refuses names that could reach outside the dev folder or hide as dot files.
bool ValidName(const char* name) {
  if (!name || !*name || name[0] == '.') return false;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
  return std::strlen(name) <= 255;
}

// Defined names in the dev folder (symbolic links that are not our temporaries).
std::vector<std::string> DefinedNames() {
  std::vector<std::string> names;
  DIR* d = ::opendir(DevDir().c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    // Dot entries include the .tmp. links made while defining, so a half-made definition is never
    // listed.
    if (e->d_name[0] == '.') continue;
    std::string path = DevDir() + "/" + e->d_name;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) names.push_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// The stored spelling of a name, or empty when it is not defined.
std::string FindName(const std::string& name) {
  for (const auto& n : DefinedNames())
    if (velto::EqualNoCase(n, name)) return n;
  return "";
}

bool ReadTarget(const std::string& storedName, std::string* target) {
  std::string path = DevDir() + "/" + storedName;
  std::vector<char> buf(4096);
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  // readlink adds no terminating zero and fills the whole buffer when the target may be cut, so a
  // result that fills all 4096 bytes is refused.
  if (n < 0 || static_cast<size_t>(n) >= buf.size()) return false;
  target->assign(buf.data(), static_cast<size_t>(n));
  return true;
}

DWORD StoreMulti(const std::string& all, char* out, DWORD maxChars) {
  // maxChars counts every character, zeros included: target "/dev/pts/4" gives 10 characters plus
  // 2 zeros, so a maxChars of 12 fits and 11 fails.
  if (!out || all.size() > maxChars) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, all.data(), all.size());
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(all.size());
}

}  // namespace

DWORD QueryDosDevice(const char* deviceName, char* targetPath, DWORD maxChars) {
  velto::fileutil::DirLock lock(DevDir());
  std::string all;
  if (!deviceName) {
    for (const auto& n : DefinedNames()) {
      all += n;
      all += '\0';
    }
    // The final zero ends the list; with no names defined, the result is that single zero and 1 is
    // returned.
    all += '\0';
    return StoreMulti(all, targetPath, maxChars);
  }
  if (!ValidName(deviceName)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::string stored = FindName(deviceName);
  std::string target;
  if (stored.empty() || !ReadTarget(stored, &target)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  all = target;
  all += '\0';
  all += '\0';
  return StoreMulti(all, targetPath, maxChars);
}

BOOL DefineDosDevice(DWORD flags, const char* deviceName, const char* targetPath) {
  if (!ValidName(deviceName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string dir = DevDir();
  velto::fileutil::DirLock lock(dir);
  std::string stored = FindName(deviceName);
  if (flags & DDD_REMOVE_DEFINITION) {
    if (stored.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    // Without a targetPath the exact-match flag is ignored and the name is removed whatever it
    // points to.
    if ((flags & DDD_EXACT_MATCH_ON_REMOVE) && targetPath) {
      std::string target;
      if (!ReadTarget(stored, &target) || target != targetPath) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
      }
    }
    if (::unlink((dir + "/" + stored).c_str()) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!targetPath || !*targetPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A new link is made aside and renamed over the old one, so the name never goes missing.
  std::string tmp = dir + "/.tmp." + std::to_string(::getpid()) + "." + std::to_string(g_counter.fetch_add(1));
  if (::symlink(targetPath, tmp.c_str()) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Renaming onto the stored spelling replaces the existing link in one step.
  std::string finalName = stored.empty() ? std::string(deviceName) : stored;
  if (::rename(tmp.c_str(), (dir + "/" + finalName).c_str()) != 0) {
    ::unlink(tmp.c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A name defined again in another letter case takes the new spelling.
  if (finalName != deviceName && ::rename((dir + "/" + finalName).c_str(), (dir + "/" + deviceName).c_str()) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace velto {

std::string DosDevicePath(const std::string& deviceName) {
  // An undefined name still gets a path, in the spelling given.
  if (!ValidName(deviceName.c_str())) return "";
  std::string stored = FindName(deviceName);
  return DevDir() + "/" + (stored.empty() ? deviceName : stored);
}

}  // namespace velto
