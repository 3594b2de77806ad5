/*
 * Implements the profile calls on whole-file text. ProfilePath places bare names in the Windows
 * folder, the ini functions do the parsing and editing, and CopyText and CopyList fit results into
 * the caller's buffer. Reads take no lock. A write holds the parent folder's DirLock across its
 * read, edit and atomic replace, so concurrent writers do not lose each other's changes. The
 * win.ini calls forward with that file name.
 */
#include "WinProfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FileUtil.h"
#include "IniAccount.h"
#include "SystemFolders.h"
#include "WinError.h"

namespace {

// A name without a folder lives in the Windows folder, as on Windows.
std::string ProfilePath(const char* fileName) {
  std::string p = velto::NativePath(fileName ? fileName : "");
  if (p.find('/') == std::string::npos) {
    char dir[4096];
    UINT n = GetWindowsDirectory(dir, sizeof dir);
    // n counts characters without the zero, so n >= sizeof dir means the buffer was too small; the
    // name is then used as given.
    if (n == 0 || n >= sizeof dir) return p;
    p = std::string(dir) + "/" + p;
  }
  return p;
}

DWORD CopyText(const std::string& text, char* out, DWORD size) {
  if (!out || size == 0) return 0;
  // Example: "hello" with size 4 stores "hel" and returns 3; size 1 stores only the zero.
  if (text.size() + 1 <= size) {
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
  }
  std::memcpy(out, text.data(), size - 1);
  out[size - 1] = 0;
  return size - 1;
}

// Names each with its zero, then a final zero; cut to fit ends with two zeros and gives size - 2.
DWORD CopyList(const std::vector<std::string>& names, char* out, DWORD size) {
  if (!out || size == 0) return 0;
  std::string all;
  for (const auto& n : names) {
    all += n;
    all += '\0';
  }
  if (all.size() + 1 <= size) {
    std::memcpy(out, all.data(), all.size());
    out[all.size()] = 0;
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) {
    out[0] = 0;
    return 0;
  }
  // Example: "a" and "bc" need 6 bytes. With size 4, the buffer gets "a" and three zeros, and 2 is
  // returned.
  std::memcpy(out, all.data(), size - 2);
  out[size - 2] = 0;
  out[size - 1] = 0;
  return size - 2;
}

}  // namespace

DWORD GetPrivateProfileString(const char* appName, const char* keyName, const char* defaultValue, char* returnedString,
                              DWORD size, const char* fileName) {
  std::string text;
  bool haveFile = velto::fileutil::ReadFile(ProfilePath(fileName), &text);
  // Any failed read, not only a missing file, is treated as an empty file, so the default comes
  // back.
  if (!haveFile) text.clear();
  SetLastError(haveFile ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  if (!appName) return CopyList(velto::ini::Sections(text), returnedString, size);
  if (!keyName) return CopyList(velto::ini::Keys(text, appName), returnedString, size);
  auto value = velto::ini::GetValue(text, appName, keyName);
  std::string def = defaultValue ? defaultValue : "";
  // Windows drops trailing blanks of the default too.
  while (!def.empty() && def.back() == ' ') def.pop_back();
  return CopyText(value ? *value : def, returnedString, size);
}

UINT GetPrivateProfileInt(const char* appName, const char* keyName, int defaultValue, const char* fileName) {
  char buf[64];
  DWORD n = GetPrivateProfileString(appName, keyName, "", buf, sizeof buf, fileName);
  // A missing key and an empty value both give the default. Otherwise strtol reads leading decimal
  // digits, so "12px" gives 12 and "px" gives 0.
  if (n == 0) return static_cast<UINT>(defaultValue);
  return static_cast<UINT>(std::strtol(buf, nullptr, 10));
}

BOOL WritePrivateProfileString(const char* appName, const char* keyName, const char* value, const char* fileName) {
  // Only what reads back as written is written (IniAccount.h); a section to delete needs a name
  // that can stand in a header.
  if (!appName || (!keyName && !velto::ini::WriteRefusal(appName, std::nullopt, std::nullopt).empty())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = ProfilePath(fileName);
  // The lock is taken before reading, so no other writer can change the file between this read and
  // the write below.
  velto::fileutil::DirLock lock(velto::fileutil::ParentDir(path));
  std::string text;
  if (!velto::fileutil::ReadFile(path, &text)) {
    if (errno != ENOENT) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    text.clear();
  }
  std::string refused;
  std::string updated =
      keyName ? velto::ini::SetValue(text, appName, keyName, value, &refused) : velto::ini::DeleteSection(text, appName);
  if (!refused.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // An edit that changes nothing writes nothing, so deleting a key from a missing file creates no
  // file.
  if (updated != text && !velto::fileutil::WriteFileAtomic(path, updated)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetProfileString(const char* appName, const char* keyName, const char* defaultValue, char* returnedString,
                       DWORD size) {
  return GetPrivateProfileString(appName, keyName, defaultValue, returnedString, size, "win.ini");
}

UINT GetProfileInt(const char* appName, const char* keyName, int defaultValue) {
  return GetPrivateProfileInt(appName, keyName, defaultValue, "win.ini");
}

BOOL WriteProfileString(const char* appName, const char* keyName, const char* value) {
  return WritePrivateProfileString(appName, keyName, value, "win.ini");
}
