// Why this thread's last driver installation or port creation failed, for GetLastFailureText.
// Per thread; any thread.
#pragma once

#include <string>

#include "WinTypes.h"

namespace pivenna {

void ClearFailureText();
void SetFailureText(std::string why);
// "what: the system's text of error".
void SetFailureText(const std::string& what, DWORD error);
bool HasFailureText();

}  // namespace pivenna
