// Pivenna's one process-wide driver handle, for the port-numbering and installation code of the
// library (not exported). Calling thread; InitDevice replaces the handle and must not run while
// another thread uses it.
#pragma once

#include "DriverChannel.h"

namespace pivenna {

// The driver handle opened by InitDevice; nullptr while none is open.
DRIVER_HANDLE DriverHandle();

// GetVersion's high bit: the Windows 9x family (asked once per system root; see OsVersion.h).
bool DriverIsWin9x();

}  // namespace pivenna
