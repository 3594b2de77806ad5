// The system's message for a Windows error code, as FormatMessage gives it, for the codes the
// system's calls return. Any thread.
#pragma once

#include <string>

#include "WinTypes.h"

namespace velto {

// "There is not enough space on the disk." for 112; "Error n." for a code without a message here.
std::string WinErrorText(DWORD error);

}  // namespace velto
