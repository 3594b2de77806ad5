/*
 * Saves and restores the main window's width, height and maximized flag as three DWORD values
 * under one key of the current user's registry. A read needs all three values present as
 * REG_DWORD, and both sides within 100 to 32767. Otherwise it returns false and leaves out
 * untouched.
 */
#include "WindowSize.h"

#include "Registry.h"

namespace {

constexpr const char* kWindowKey = "Software\\Quintaro\\Varessa\\Window";
// A size outside this is a damaged value, never one a user could have left.
constexpr int kMinSide = 100;
constexpr int kMaxSide = 32767;

// True only when exactly one DWORD was read; a value of another type or size under the same name
// counts as missing.
bool ReadDword(HKEY key, const char* name, DWORD& value) {
  DWORD type = 0;
  DWORD size = sizeof value;
  return RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof value;
}

}  // namespace

bool ReadWindowSize(WindowSize& out) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kWindowKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD width = 0, height = 0, maximized = 0;
  const bool ok =
      ReadDword(key, "Width", width) && ReadDword(key, "Height", height) && ReadDword(key, "Maximized", maximized);
  RegCloseKey(key);
  // One bad side rejects the whole saved size: for example, a width of 80 or 40000 fails the read
  // even if the height is fine.
  if (!ok || width < kMinSide || width > kMaxSide || height < kMinSide || height > kMaxSide) return false;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.maximized = maximized != 0;
  return true;
}

bool WriteWindowSize(const WindowSize& size) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kWindowKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                     nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  auto put = [&](const char* name, DWORD value) {
    // The write comes before the && ok, so all three values are attempted even after one fails; ok
    // ends false if any write failed.
    ok = RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS &&
         ok;
  };
  put("Width", static_cast<DWORD>(size.width));
  put("Height", static_cast<DWORD>(size.height));
  put("Maximized", size.maximized ? 1u : 0u);
  RegCloseKey(key);
  return ok;
}
