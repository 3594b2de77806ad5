#include "FailureText.h"

#include "Pivenna.h"
#include "WinErrorText.h"

namespace pivenna {

thread_local std::string t_failure;

void ClearFailureText() { t_failure.clear(); }

void SetFailureText(std::string why) { t_failure = std::move(why); }

void SetFailureText(const std::string& what, DWORD error) { t_failure = what + ": " + velto::WinErrorText(error); }

bool HasFailureText() { return !t_failure.empty(); }

}  // namespace pivenna

const char* GetLastFailureText() { return pivenna::t_failure.c_str(); }
