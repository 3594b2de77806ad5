// Renumbering a virtual port: every trace of the old COM number (DOS name, SERIALCOMM data,
// database bits, friendly name, [Ports] entry, PortName) moves to the new one.
#include <cstdio>
#include <cstring>
#include <string>

#include "ComDB.h"
#include "DebugPrint.h"
#include "DosDevice.h"
#include "DriverRequests.h"
#include "Pivenna.h"
#include "PortRegKey.h"
#include "PortRenumbering.h"
#include "PortSupport.h"
#include "WinProfile.h"

using namespace pivenna;

namespace pivenna {

// [Ports] keys end in a colon, so "COM5" is looked up as "COM5:". Up to 300 characters of settings
// carry over, the new entry is written before the old one goes, and a null value deletes the old
// key.
void MoveWinIniPortEntry(const char* oldName, const char* newName) {
  const std::string oldKey = std::string(oldName) + ":";
  const std::string newKey = std::string(newName) + ":";
  char settings[301] = {};
  GetProfileString("Ports", oldKey.c_str(), "", settings, 300);
  WriteProfileString("Ports", newKey.c_str(), settings[0] ? settings : "9600,n,8,1");
  // No top-level window here listens for WM_WININICHANGE; readers of [Ports] read the file afresh.
  WriteProfileString("Ports", oldKey.c_str(), nullptr);
}

namespace {

// COMn is bit n-1 of the 32-byte bitmap; a failed query, or a number outside 1..256, reads as not
// set.
bool ComDbBitSet(HCOMDB db, DWORD n) {
  BYTE bits[32] = {};
  DWORD size = 32;
  if (ComDBGetCurrentPortUsage(db, bits, 32, CDB_REPORT_BITS, &size) != ERROR_SUCCESS) return false;
  return n >= 1 && n <= 256 && ((bits[(n - 1) / 8] >> ((n - 1) % 8)) & 1);
}

// Points the first SERIALCOMM value that names the old port at the new one.
void MoveSerialCommData(const std::string& oldName, const std::string& newName) {
  CPortRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSerialCommKey) != ERROR_SUCCESS) return;
  ForEachSerialCommValue(key.Handle(), [&](const char* name, const char* data) {
    // Values are compared by their exact data, so "COM5" does not match "COM50".
    if (oldName != data) return true;
    key.SetString(name, newName.c_str());
    return false;
  });
}

// Renames one device in a fixed order. It stops before any change when the new number's database
// bit is set (50000) or when the old port has a DOS name and is open elsewhere (50001). The DOS
// name moves first; if the new link cannot be made, the old one is put back and 50002 is returned.
// After that, SERIALCOMM, the database claim, the friendly name, the [Ports] entry and PortName
// change, and 0 is returned whatever those steps return.
DWORD RenamePortDevice(HDEVINFO list, SP_DEVINFO_DATA* device, HKEY deviceKey, HCOMDB db, const std::string& oldName,
                       DWORD newNumber) {
  const int oldNumber = ComNumberInText(oldName);
  if (db && ComDbBitSet(db, newNumber)) return 50000;

  char target[1024] = {};
  // A device with no DOS name skips the link and SERIALCOMM steps but still gets every later step.
  const bool hadDosName = QueryDosDevice(oldName.c_str(), target, sizeof target) != 0;
  if (hadDosName && IsComPortBusy(oldNumber)) return 50001;

  char newName[16];
  std::snprintf(newName, sizeof newName, "COM%u", static_cast<unsigned>(newNumber));

  if (hadDosName) {
    if (QueryDosDevice(oldName.c_str(), target, sizeof target) == 0) return 50002;
    const bool removed = DefineDosDevice(DDD_REMOVE_DEFINITION, oldName.c_str(), nullptr) != 0;
    if (!DefineDosDevice(DDD_RAW_TARGET_PATH, newName, target)) {
      // The old link is restored only when it was actually removed.
      if (removed) DefineDosDevice(DDD_RAW_TARGET_PATH, oldName.c_str(), target);
      return 50002;
    }
    MoveSerialCommData(oldName, newName);
  }

  if (db) {
    if (oldNumber > 0) ComDBReleasePort(db, static_cast<DWORD>(oldNumber));
    // The new number is claimed with the force flag, after the old number's bit has been released.
    ComDBClaimPort(db, newNumber, TRUE, nullptr);
  }

  char description[256] = {};
  DWORD type = 0;
  std::string friendlyName = newName;
  // Example: a device description of "Virtual Serial Port" and COM7 give "Virtual Serial Port
  // (COM7)"; with no description, the friendly name is just "COM7".
  if (SetupDiGetDeviceRegistryProperty(list, device, SPDRP_DEVICEDESC, &type, reinterpret_cast<BYTE*>(description),
                                       sizeof description - 1, nullptr) &&
      description[0] != 0) {
    friendlyName = std::string(description) + " (" + newName + ")";
  }
  SetupDiSetDeviceRegistryProperty(list, device, SPDRP_FRIENDLYNAME,
                                   reinterpret_cast<const BYTE*>(friendlyName.c_str()),
                                   static_cast<DWORD>(friendlyName.size() + 1));

  MoveWinIniPortEntry(oldName.c_str(), newName);

  RegSetValueEx(deviceKey, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(newName),
                static_cast<DWORD>(std::strlen(newName) + 1));

  SP_DEVINSTALL_PARAMS params{};
  params.cbSize = sizeof params;
  if (SetupDiGetDeviceInstallParams(list, device, &params)) {
    // DI_PROPERTIES_CHANGE is added to the flags already set rather than replacing them; a failed
    // read of the parameters skips this step.
    params.Flags |= DI_PROPERTIES_CHANGE;
    SetupDiSetDeviceInstallParams(list, device, &params);
  }
  return 0;
}

DWORD ApplyPortRename(HDEVINFO list, SP_DEVINFO_DATA* device, HKEY deviceKey, HCOMDB db, const std::string& oldName,
                      DWORD oldNumber, DWORD newNumber) {
  // Equal numbers change nothing and skip the property-change call.
  if (oldNumber == newNumber) return 0;
  DWORD rc = RenamePortDevice(list, device, deviceKey, db, oldName, newNumber);
  // The property-change call runs whether the rename succeeded or stopped partway, and the
  // rename's own code is returned.
  SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list, device);
  return rc;
}

DWORD ChangeDevicePortNumber(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD oldNumber, DWORD newNumber) {
  // Returns 87 when there is no device list, 5 when the device key cannot be opened, and 13 when
  // the key has no string PortName of up to 20 bytes; once opened, the key is closed on every
  // path.
  if (list == nullptr || list == INVALID_HANDLE_VALUE) return 87;
  HKEY deviceKey = SetupDiOpenDevRegKey(list, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
  if (deviceKey == nullptr || deviceKey == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return 5;
  std::string portName;
  if (!ReadStringValue(deviceKey, "PortName", portName, 20)) {
    RegCloseKey(deviceKey);
    return 13;
  }
  HCOMDB db = nullptr;
  // A database that cannot be opened is skipped, and the rename then neither checks the new
  // number's bit nor moves the claim.
  if (ComDBOpen(&db) != ERROR_SUCCESS) db = nullptr;
  DWORD rc = ApplyPortRename(list, device, deviceKey, db, portName, oldNumber, newNumber);
  if (db) ComDBClose(db);
  RegCloseKey(deviceKey);
  return rc;
}

// Installs a disable or enable change with global-configuration scope for the current hardware
// profile and runs it; false when either step fails.
bool ChangeDeviceState(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD stateChange) {
  SP_PROPCHANGE_PARAMS params{};
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
  params.StateChange = stateChange;
  params.Scope = DICS_FLAG_CONFIGGENERAL;
  params.HwProfile = 0;
  if (!SetupDiSetClassInstallParams(list, device, &params.ClassInstallHeader, sizeof params)) return false;
  return SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list, device) != FALSE;
}

}  // namespace
}  // namespace pivenna

unsigned long ChangeComNumber(unsigned long oldComNum, unsigned long newComNum) try {
  // Returns 0 for equal numbers, 50 on Windows 9x, and 87 for numbers outside 1..255.
  if (oldComNum == newComNum) return 0;
  if (IsWin9x()) return 50;
  if (oldComNum == 0 || oldComNum >= 256 || newComNum == 0 || newComNum >= 256) return 87;

  bool published = false;
  // The old number must be published under some SERIALCOMM index; otherwise 2 is returned without
  // looking at any device.
  for (int index = 0; index < kMaxPortIndex && !published; ++index) {
    published = GetComNumFromVirtualComIndex(index) == static_cast<int>(oldComNum);
  }
  if (!published) return 2;

  unsigned long result = 2;
  const bool listed = ForEachPortsDevice(
      [&](HDEVINFO list, SP_DEVINFO_DATA* device, DWORD i, const std::string& name) {
        velto::DebugPrintf("SetupDiEnumDeviceInfo : DeviceInfo[%d] = %s\n", static_cast<int>(i), name.c_str());
        // Only a port of ours is renamed: a real port that happens to carry the number stays as it is.
        if (!TextNamesPort(name, static_cast<int>(oldComNum)) || !IsVirtualPortName(name)) return true;
        // The first marked Ports device that names the old number is renamed and then disabled and
        // enabled again; a failed restart gives 50002. The walk stops at that device, looks at no
        // more than 256 devices, and leaves result at 2 when none matches.
        result = ChangeDevicePortNumber(list, device, oldComNum, newComNum);
        if (result == 0) {
          if (!ChangeDeviceState(list, device, DICS_DISABLE) || !ChangeDeviceState(list, device, DICS_ENABLE))
            result = 50002;
        }
        return false;
      },
      true, 256);
  // 0xFFFFFFFF means the Ports device list could not be obtained.
  if (!listed) return 0xFFFFFFFFu;
  if (result == 0) {
    // Both numbers name other ports now: their streams go, and the next request opens the right one.
    ForgetPortStream(DriverHandle(), static_cast<std::uint32_t>(oldComNum));
    ForgetPortStream(DriverHandle(), static_cast<std::uint32_t>(newComNum));
    // The refresh runs only after a full success.
    PnPRefresh();
  }
  return result;
} catch (...) {
  return 0xFFFFFFFFu;
}
