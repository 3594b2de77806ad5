// Removing virtual ports: their SERIALCOMM values and their Ports devices, with the COM numbers
// and DOS names they held.
#include <cstdio>
#include <string>

#include "DebugPrint.h"
#include "DriverInstall.h"
#include "Pivenna.h"
#include "PortRegKey.h"
#include "PortSupport.h"

using namespace pivenna;

namespace pivenna {

bool DeleteAllSerialCommValues() {
  CPortRegKey key;
  // No SERIALCOMM key: nothing is published. Any other failure leaves the values in place.
  if (LONG rc = key.Open(HKEY_LOCAL_MACHINE, kSerialCommKey); rc != ERROR_SUCCESS) return rc == ERROR_FILE_NOT_FOUND;
  bool allGone = true;
  // Every index is visited: a port removed earlier leaves a gap that must not hide the ones after it.
  for (int index = 0; index < kMaxPortIndex; ++index) {
    const std::string name = SerialCommValueName(index);
    DWORD size = 0;
    if (RegQueryValueEx(key.Handle(), name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) continue;
    if (key.DeleteValue(name.c_str()) != ERROR_SUCCESS) allGone = false;
  }
  return allGone;
}

}  // namespace pivenna

int UninstallVirtualCom(int ComNum) try {
  if (IsWin9x()) return 0;
  bool complete = true;

  if (ComNum == 0) {
    complete = DeleteAllSerialCommValues();
  } else {
    CPortRegKey key;
    if (LONG rc = key.Open(HKEY_LOCAL_MACHINE, kSerialCommKey); rc != ERROR_SUCCESS) {
      complete = rc == ERROR_FILE_NOT_FOUND;
    } else {
      for (int index = 0; index < kMaxPortIndex; ++index) {
        if (GetComNumFromVirtualComIndex(index) != ComNum) continue;
        if (key.DeleteValue(SerialCommValueName(index).c_str()) != ERROR_SUCCESS) complete = false;
        break;
      }
    }
  }

  const bool listed = ForEachPortsDevice([&](HDEVINFO list, SP_DEVINFO_DATA* device, DWORD i, const std::string& name) {
    velto::DebugPrintf("SetupDiEnumDeviceInfo : DeviceInfo[%d] = %s\n", static_cast<int>(i), name.c_str());
    if (ComNum != 0 && !TextNamesPort(name, ComNum)) return true;
    // Only ports of ours go; a real port that happens to carry the number stays.
    if (!IsVirtualPortName(name)) return true;
    // The port class gives the number back and drops the DOS name with the device. A removed
    // device stays in this snapshot, so the walk goes on at the next index.
    if (!SetupDiCallClassInstaller(DIF_REMOVE, list, device)) complete = false;
    return ComNum == 0;
  });
  if (!listed) return 0;
  return complete ? 1 : 0;
} catch (...) {
  return 0;
}
