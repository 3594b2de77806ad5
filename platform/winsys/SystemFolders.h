// The Windows folders under the system root and a file copy that takes Windows paths.
// Any thread. The Windows folder is SystemRoot()/windows, the system folder SystemRoot()/system32
// (drivers in system32/drivers); both exist after the first call.
// Paths given to these calls may use '\' as separator (it is read as '/'), so code that joins
// "drivers\busenum.sys" to the system folder works unchanged.
#pragma once

#include <string>

#include "WinLastError.h"
#include "WinTypes.h"

// Return the length without the terminating zero; when the buffer is too small, the size
// needed including it and nothing is stored.
UINT GetSystemDirectory(char* buffer, UINT size);
UINT GetWindowsDirectory(char* buffer, UINT size);

// Copies a file (the target's parent folders are created). failIfExists and an existing target:
// FALSE with ERROR_FILE_EXISTS; a missing source: ERROR_FILE_NOT_FOUND; a full disk (or a file
// size limit): ERROR_DISK_FULL. After a failure errno holds the system's own reason. Written
// atomically: a failed copy leaves neither a part of the file nor a temporary one.
BOOL CopyFile(const char* existingFileName, const char* newFileName, BOOL failIfExists);

namespace velto {
// A path with every '\' turned into '/'.
std::string NativePath(const std::string& path);
}  // namespace velto
