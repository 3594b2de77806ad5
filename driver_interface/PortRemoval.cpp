// Removing virtual ports: their SERIALCOMM values and their Ports devices, with the COM numbers
// and DOS names they held.
#include <cstdio>
#include <string>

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

  PortsDeviceList devices;
  if (!devices.IsValid()) return 0;
  SP_DEVINFO_DATA device;
  for (DWORD i = 0; devices.Enum(i, &device); ++i) {
    std::string name;
    DWORD error = 0;
    if (!devices.FriendlyName(&device, name, &error)) {
      std::printf("GetLastError : %u \n", static_cast<unsigned>(error));
      continue;
    }
    std::printf("SetupDiEnumDeviceInfo : DeviceInfo[%d] = %s\n", static_cast<int>(i), name.c_str());
    if (ComNum != 0 && !TextNamesPort(name, ComNum)) continue;
    // Only ports of ours go; a real port that happens to carry the number stays.
    if (!IsVirtualPortName(name)) continue;
    // The port class gives the number back and drops the DOS name with the device. A removed
    // device stays in this snapshot, so the walk goes on at the next index.
    if (!SetupDiCallClassInstaller(DIF_REMOVE, devices.Handle(), &device)) complete = false;
    if (ComNum != 0) break;
  }
  return complete ? 1 : 0;
} catch (...) {
  return 0;
}
