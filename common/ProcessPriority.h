// Process priority classes on Linux: the Windows class is kept for the program to read back, and
// the nice value follows it as far as the process is allowed to change it. Window thread.
#pragma once

#include "WinTypes.h"

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x80;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;

// Normal: nice 0, above normal: -5, high: -10. An unprivileged process cannot lower its nice
// value; the class is still recorded and TRUE returned, as on Windows where every user may raise
// the class of their own process. FALSE only for a value that is no known class.
BOOL SetPriorityClass(DWORD priorityClass);
// The class last set, NORMAL_PRIORITY_CLASS at start.
DWORD GetPriorityClass();
