// The calling thread's last error, as the Win32 calls of the platform layer leave it (the
// device installation services, DOS device names, the profile, the version, file copy).
// Per thread; any thread.
#pragma once

#include "WinTypes.h"

// Errors of these calls beyond the common ones.
constexpr DWORD ERROR_FILE_EXISTS = 80;

DWORD GetLastError();
void SetLastError(DWORD error);
