#include "AutoRun.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "AppDir.h"

namespace {

constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValue = "VeltoManager";
constexpr DWORD kRunValueMax = 260;

}  // namespace

bool RunValueNamesThisProgram(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char value[kRunValueMax + 1] = {};
  DWORD size = kRunValueMax;
  DWORD type = 0;
  LONG rc = RegQueryValueEx(key, kRunValue, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // The stored text need not end in a zero; compare the bytes up to the first one, if any.
  std::size_t len = strnlen(value, std::min<std::size_t>(size, kRunValueMax));
  return std::string(value, len) == GetModuleFileName();
}

void WriteRunValue(HKEY root, bool set) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(root, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                     nullptr) != 0) {
    return;  // a key that cannot be opened is passed over without a message
  }
  if (set) {
    std::string path = GetModuleFileName().substr(0, 259);
    RegSetValueEx(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                  static_cast<DWORD>(path.size() + 1));
  } else {
    RegDeleteValue(key, kRunValue);
  }
  RegCloseKey(key);
}
