// Delay compensation: extra milliseconds for the applications that read the virtual ports, either
// as the driver's read-extend time-out (mode 1) or through the Tovrasca hook on the main window
// (mode 2). Applied at start and after the dialog's OK, cancelled at exit. Window thread.
#pragma once

#include "WinTypes.h"

#include <string>

// 1 while the Tovrasca hook is installed; only ever set after the library and both of its
// functions were found.
extern int g_bDelayHookActive;

// Mode 0 off, 1 driver time-out, 2 hook; ms 0 means off. Returns 1 (0 on systems before 2000).
int ApplyDelayCompensation(int mode, DWORD milliseconds);
// Driver time-out 0 and the hook removed. Returns 1.
int CancelDelayCompensation();

// The main window's handle for the hook (null while there is none).
void SetDelayHookWindow(void* window);
// Where libTovrasca.so is loaded from; the program folder by default. For tests.
void SetTovrascaPath(const std::string& path);
