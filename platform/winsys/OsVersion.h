// The Windows version this system pretends to run on, read from SystemRoot()/osversion at each
// call (no file: Windows XP, NT 5.1). Any thread or process.
// File contents (one word, blanks ignored, case ignored):
//   "95", "98", "Me"                    Windows 9x 4.0, 4.10, 4.90
//   "9x MAJOR.MINOR"                    any Windows 9x version
//   "NT4", "2000", "XP", "2003"         NT 4.0, 5.0, 5.1, 5.2
//   "Vista", "7"                        NT 6.0, 6.1
//   "MAJOR.MINOR"                       any NT version ("5.1", "6.0", "5.3")
//   "win32s"                            a platform that is neither 9x nor NT
// Any other content makes GetVersionEx fail (ERROR_INVALID_DATA) and GetVersion answer 0.
#pragma once

#include <string>

#include "WinLastError.h"
#include "WinTypes.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFO {
  DWORD dwOSVersionInfoSize;  // sizeof(OSVERSIONINFO) or sizeof(OSVERSIONINFOEX)
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
struct OSVERSIONINFOEX {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

// Low byte the major version, next byte the minor; the high bit set on Windows 9x; else the
// build number in the high word.
DWORD GetVersion();
// The caller sets dwOSVersionInfoSize; another size gives FALSE (ERROR_INSUFFICIENT_BUFFER).
// The Windows 9x family refuses the extended record (FALSE), as those versions did.
BOOL GetVersionEx(OSVERSIONINFO* info);
BOOL GetVersionEx(OSVERSIONINFOEX* info);

namespace velto {
// GetVersion's high bit, asked once per system root: a running system does not change its
// Windows family, so the data paths that depend on it read no file. SetOsVersion asks again.
bool IsWindows9xFamily();
// Writes SystemRoot()/osversion (for tests and the demo); an empty text removes it (5.1).
// False when the text is not one of the forms above or the file cannot be written.
bool SetOsVersion(const std::string& text);
}  // namespace velto
