// DOS device names ("COM3") as symbolic links SystemRoot()/dev/<name> -> the target (a port's
// pty slave path), so any Linux program can open SystemRoot()/dev/COM3. Any thread or process.
// Names compare without regard to case; a name holding '/', '\', a control character, or
// starting with '.' is refused (ERROR_INVALID_PARAMETER), so no name reaches outside dev/.
#pragma once

#include <string>

#include "WinError.h"
#include "WinLastError.h"
#include "WinTypes.h"

constexpr DWORD DDD_RAW_TARGET_PATH = 0x1;
constexpr DWORD DDD_REMOVE_DEFINITION = 0x2;
constexpr DWORD DDD_EXACT_MATCH_ON_REMOVE = 0x4;
constexpr DWORD DDD_NO_BROADCAST_SYSTEM = 0x8;

// deviceName given: its target followed by two zero characters; null: every defined name, each
// with its zero, then a final zero. Returns the characters stored (zeros included), 0 on
// failure with GetLastError ERROR_FILE_NOT_FOUND or ERROR_INSUFFICIENT_BUFFER.
DWORD QueryDosDevice(const char* deviceName, char* targetPath, DWORD maxChars);
// Defines (replacing any definition of the name) or, with DDD_REMOVE_DEFINITION, removes a
// name (with DDD_EXACT_MATCH_ON_REMOVE only when targetPath is its target). The target is taken
// as written, with or without DDD_RAW_TARGET_PATH. FALSE with GetLastError on failure
// (ERROR_FILE_NOT_FOUND to remove a name that is not defined).
BOOL DefineDosDevice(DWORD flags, const char* deviceName, const char* targetPath);

namespace velto {
// SystemRoot()/dev/<name>: the path an application opens for a DOS device name (in the
// spelling it was defined with); empty for a refused name.
std::string DosDevicePath(const std::string& deviceName);
}  // namespace velto
