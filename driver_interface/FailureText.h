// Why this thread's last driver installation or port creation failed, for GetLastFailureText.
// Per thread; any thread.
#pragma once

#include <string>

#include "WinTypes.h"

namespace pivenna {

void ClearFailureText();
void SetFailureText(std::string why);
// "what: the system's text of error"; when error says the driver could not be reached because
// its host could not be started, that reason instead (as SetDriverStartFailureText); when the
// driver refused because it was uninstalled (kErrorDriverUninstalled), "what: " and
// kDriverUninstalledReason.
void SetFailureText(const std::string& what, DWORD error);
// When the driver channel could not start the driver host on the calling thread's last attempt:
// "The virtual serial port driver could not be started: " and why, and true. False (and nothing
// set) otherwise.
bool SetDriverStartFailureText();
bool HasFailureText();

}  // namespace pivenna
