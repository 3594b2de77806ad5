#include "FailureText.h"

#include "DriverChannel.h"
#include "Pivenna.h"
#include "WinError.h"
#include "WinErrorText.h"

namespace pivenna {

thread_local std::string t_failure;

void ClearFailureText() { t_failure.clear(); }

void SetFailureText(std::string why) { t_failure = std::move(why); }

void SetFailureText(const std::string& what, DWORD error) {
  // A request that could not reach the driver because its host does not start: the host's reason
  // says more than "not connected".
  if (error == ERROR_DEVICE_NOT_CONNECTED && SetDriverStartFailureText()) return;
  // The driver runs on after its uninstallation and makes no port: the user must install it again.
  if (error == kErrorDriverUninstalled) {
    t_failure = what + ": " + kDriverUninstalledReason;
    return;
  }
  t_failure = what + ": " + velto::WinErrorText(error);
}

bool SetDriverStartFailureText() {
  const std::string why = LastDriverStartFailure();
  if (why.empty()) return false;
  t_failure = "The virtual serial port driver could not be started: " + why;
  return true;
}

bool HasFailureText() { return !t_failure.empty(); }

}  // namespace pivenna

const char* GetLastFailureText() { return pivenna::t_failure.c_str(); }
