/*
 * Makes the host's virtual ports visible as COM ports and takes them away again. PublishPort
 * claims a number in the COM-port database and records the device with its PortName. It then
 * writes the port's value under the volatile SERIALCOMM key, points the DOS name COMn at the pty
 * slave path, and adds a default "Ports" profile entry. When the HARDWARE hive cannot hold
 * records, only the number and the DOS name are set up. ComNumberOfIndex, PublishedIndexes and
 * PortDeviceGone read back what publishing wrote. ResetAfterBoot and WithdrawPort remove DOS names
 * by what they lead to.
 */
#include "PlugAndPlay.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ComDB.h"
#include "DeviceInstall.h"
#include "DosDevice.h"
#include "DriverChannel.h"
#include "OsVersion.h"
#include "PortContract.h"
#include "Registry.h"
#include "CaseInsensitive.h"
#include "WinProfile.h"

namespace velto::driverhost {

namespace {

std::string ReadString(HKEY key, const char* name) {
  char buf[256] = {};
  // One byte is kept out of the size passed, so a value that fills the buffer still leaves room
  // for the terminator written below.
  DWORD type = 0, size = sizeof buf - 1;
  // Any failure or a non-string type reads as the empty string, the same as a missing value.
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  // The returned size may or may not count a stored terminator; ending the string at size covers
  // both cases.
  buf[size < sizeof buf ? size : sizeof buf - 1] = 0;
  return buf;
}

LONG WriteString(HKEY key, const char* name, const std::string& text) {
  // The size counts the terminating NUL, as REG_SZ data carries it.
  return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
}

// "PortName" of a device's hardware key; empty when it has none.
std::string DevicePortName(const std::string& instanceId) {
  HDEVINFO list = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (list == INVALID_HANDLE_VALUE) return {};
  std::string name;
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  // A device that cannot be opened, or has no hardware key, yields an empty name rather than an
  // error.
  if (SetupDiOpenDeviceInfo(list, instanceId.c_str(), nullptr, 0, &dev)) {
    HKEY key = SetupDiOpenDevRegKey(list, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
      name = ReadString(key, "PortName");
      RegCloseKey(key);
    }
  }
  SetupDiDestroyDeviceInfoList(list);
  return name;
}

LONG SetDevicePortName(const std::string& instanceId, const std::string& portName) {
  HDEVINFO list = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (list == INVALID_HANDLE_VALUE) return ERROR_GEN_FAILURE;
  LONG rc = ERROR_GEN_FAILURE;
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  // Stays ERROR_GEN_FAILURE when the device or its key cannot be opened; otherwise it is the
  // registry write's own result.
  if (SetupDiOpenDeviceInfo(list, instanceId.c_str(), nullptr, 0, &dev)) {
    HKEY key = SetupDiOpenDevRegKey(list, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
    if (key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
      rc = WriteString(key, "PortName", portName);
      RegCloseKey(key);
    }
  }
  SetupDiDestroyDeviceInfoList(list);
  return rc;
}

bool IsPtyPath(const std::string& path) { return path.rfind("/dev/pts/", 0) == 0; }

}  // namespace

std::string PortInstanceId(std::uint32_t index) {
  char buf[64];
  // The index is zero-padded to four digits, so index 7 gives the prefix followed by "0007".
  std::snprintf(buf, sizeof buf, "%s%04u", ports::kInstancePrefix, index);
  return buf;
}

std::string DosTargetOf(unsigned long comNum) {
  char name[32], target[4096] = {};
  std::snprintf(name, sizeof name, "COM%lu", comNum);
  // Zero from QueryDosDevice means COMn is not defined; that is reported as an empty target.
  if (QueryDosDevice(name, target, sizeof target) == 0) return {};
  return target;
}

void ResetAfterBoot() {
  velto::ClearVolatileRegistry();
  // Only devices under our instance prefix are looked at; the comparison ignores case.
  for (const std::string& id : velto::DevicesOfClass(GUID_DEVCLASS_PORTS)) {
    if (!StartsWithNoCase(id, ports::kInstancePrefix)) continue;
    const std::string portName = DevicePortName(id);
    if (ports::ComNumberOfPortName(portName) <= 0) continue;
    const std::string target = DosTargetOf(static_cast<unsigned long>(ports::ComNumberOfPortName(portName)));
    // Only a name that leads to a pty is removed, so a COM name that a real port took over is left
    // alone.
    if (IsPtyPath(target)) DefineDosDevice(DDD_REMOVE_DEFINITION, portName.c_str(), nullptr);
  }
}

namespace {

// Claims *com in the COM-port database, or the first free number when *com is 0 (a known port
// keeps its number, as the port class installer does).
DWORD ClaimComNumber(int* com) {
  HCOMDB db = HCOMDB_INVALID_HANDLE_VALUE;
  if (LONG rc = ComDBOpen(&db); rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  LONG rc = ERROR_SUCCESS;
  // A known number is claimed with force even if the database marks it in use; any number not
  // above zero asks for the next free one.
  if (*com > 0) {
    rc = ComDBClaimPort(db, static_cast<DWORD>(*com), TRUE, nullptr);
  } else {
    DWORD next = 0;
    rc = ComDBClaimNextFreePort(db, &next);
    *com = static_cast<int>(next);
  }
  ComDBClose(db);
  return static_cast<DWORD>(rc);
}

// The DOS name that leads to slavePath now, as its COM number; 0 when none does.
int ComNumberOfSlave(const std::string& slavePath) {
  char names[65536] = {};
  const DWORD n = QueryDosDevice(nullptr, names, sizeof names);
  // The list holds NUL-separated names and ends with an empty name; the loop stops there or at the
  // returned length.
  for (DWORD at = 0; at < n && names[at];) {
    const std::string name = names + at;
    at += static_cast<DWORD>(name.size() + 1);
    const int com = ports::ComNumberOfPortName(name);
    // The first COM name that leads to slavePath wins; non-COM names are skipped.
    if (com > 0 && DosTargetOf(static_cast<unsigned long>(com)) == slavePath) return com;
  }
  return 0;
}

// Why HKLM\HARDWARE cannot hold what Plug and Play records; empty when it can.
std::string UnrecordableHardwareHive() {
  velto::RegistryFileProblem problem;
  if (!velto::RegistryFileProblemOf(HKEY_LOCAL_MACHINE, "HARDWARE", &problem)) return {};
  return problem.Text();
}

// A hardware hive that the host could not make anew (it cannot be kept aside, or a passing
// failure) keeps a port from being recorded, never from being served: its number comes from the
// COM-port database as always, and its DOS name leads to its pty. The device, PortName and
// SERIALCOMM entries are made once the hive is made anew (the host's look each second).
DWORD PublishUnrecordedPort(std::uint32_t index, const std::string& slavePath, const std::string& why) {
  // The message is printed once per distinct reason, not on every retry while the hive stays
  // broken.
  static std::string told;
  if (told != why) {
    std::fprintf(stderr, "velto-driver-host: %s; the ports are served but not recorded in the registry.\n",
                 why.c_str());
    told = why;
  }
  // The number is chosen in order: the COM name already leading to the pty, then the PortName the
  // device recorded before, then the first free one.
  int com = ComNumberOfSlave(slavePath);
  if (com <= 0) com = ports::ComNumberOfPortName(DevicePortName(PortInstanceId(index)));
  if (DWORD rc = ClaimComNumber(&com); rc != ERROR_SUCCESS) return rc;
  const std::string portName = "COM" + std::to_string(com);
  if (!DefineDosDevice(DDD_RAW_TARGET_PATH, portName.c_str(), slavePath.c_str())) return GetLastError();
  return ERROR_SUCCESS;
}

}  // namespace

DWORD PublishPort(std::uint32_t index, const std::string& slavePath) {
  if (const std::string why = UnrecordableHardwareHive(); !why.empty())
    return PublishUnrecordedPort(index, slavePath, why);
  const std::string id = PortInstanceId(index);
  const bool existed = velto::DeviceExists(id);
  // A new device starts at 0, so ClaimComNumber hands it the next free number; an existing one
  // asks again for its recorded number.
  int com = existed ? ports::ComNumberOfPortName(DevicePortName(id)) : 0;

  if (DWORD rc = ClaimComNumber(&com); rc != ERROR_SUCCESS) return rc;

  const std::string portName = "COM" + std::to_string(com);
  velto::DeviceRecord rec;
  rec.instanceId = id;
  rec.classGuid = GUID_DEVCLASS_PORTS;
  rec.className = "Ports";
  rec.hardwareIds = {ports::kHardwareId};
  rec.deviceDesc = kPortDescription;
  // An existing device keeps its friendly name (a renumbering may have changed it).
  if (!existed) rec.friendlyName = std::string(kPortDescription) + " (" + portName + ")";
  rec.mfg = kPortManufacturer;
  if (LONG e = velto::InstallDevice(rec, true); e != ERROR_SUCCESS) return static_cast<DWORD>(e);
  // A PortName set earlier is kept, even if it differs from the number claimed now.
  if (!existed || DevicePortName(id).empty()) {
    if (LONG e = SetDevicePortName(id, portName); e != ERROR_SUCCESS) return static_cast<DWORD>(e);
  }

  HKEY serialComm = nullptr;
  // The key is volatile, so its values do not outlast a reboot; ResetAfterBoot clears volatile
  // keys as well.
  if (LONG e = RegCreateKeyEx(HKEY_LOCAL_MACHINE, ports::kSerialCommKey, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &serialComm, nullptr);
      e != ERROR_SUCCESS)
    return static_cast<DWORD>(e);
  LONG e = WriteString(serialComm, ports::SerialCommValueName(index).c_str(), portName);
  RegCloseKey(serialComm);
  if (e != ERROR_SUCCESS) return static_cast<DWORD>(e);

  // The DOS name is defined only after the registry records are in place, so a failure before this
  // leaves no COMn pointing at the pty.
  if (!DefineDosDevice(DDD_RAW_TARGET_PATH, portName.c_str(), slavePath.c_str())) return GetLastError();

  char current[300] = {};
  const std::string key = portName + ":";
  // An existing entry is kept; only a port with no "Ports" entry gets 9600,n,8,1.
  if (GetProfileString("Ports", key.c_str(), "", current, sizeof current) == 0)
    WriteProfileString("Ports", key.c_str(), "9600,n,8,1");
  return ERROR_SUCCESS;
}

int ComNumberOfIndex(std::uint32_t index) {
  HKEY key = nullptr;
  // Returns 0 when the key cannot be opened; a missing or unreadable value gives whatever
  // ComNumberOfPortName returns for an empty name.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ports::kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  const int com = ports::ComNumberOfPortName(ReadString(key, ports::SerialCommValueName(index).c_str()));
  RegCloseKey(key);
  return com;
}

bool PublishedIndexes(std::set<std::uint32_t>* out) {
  out->clear();
  HKEY key = nullptr;
  const LONG open = RegOpenKeyEx(HKEY_LOCAL_MACHINE, ports::kSerialCommKey, 0, KEY_READ, &key);
  // A missing key means nothing is published: success with an empty set. Any other open failure is
  // reported as false.
  if (open == ERROR_FILE_NOT_FOUND) return true;
  if (open != ERROR_SUCCESS) return false;
  // All values in one read: this runs every second over up to 255 ports.
  std::vector<velto::RegValueEntry> values;
  const LONG rc = velto::ReadAllValues(key, &values);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  for (const velto::RegValueEntry& v : values) {
    unsigned index = 0;
    // Value names that do not parse as one of ours are skipped.
    if (ports::ParseSerialCommValueName(v.name.c_str(), &index)) out->insert(index);
  }
  return true;
}

bool PortDeviceGone(std::uint32_t index) {
  LONG error = ERROR_SUCCESS;
  if (velto::DeviceExists(PortInstanceId(index), &error)) return false;
  // Only a clear "not found" counts as gone; any other lookup error leaves the device counted as
  // present.
  return error == ERROR_FILE_NOT_FOUND;
}

void WithdrawPort(std::uint32_t index, const std::string& slavePath) {
  char names[65536] = {};
  DWORD n = QueryDosDevice(nullptr, names, sizeof names);
  for (DWORD at = 0; at < n && names[at];) {
    const std::string name = names + at;
    at += static_cast<DWORD>(name.size() + 1);
    const int com = ports::ComNumberOfPortName(name);
    // Every COM name leading to this pty is removed, not just the first, and the number is not
    // released in the COM-port database.
    if (com > 0 && DosTargetOf(static_cast<unsigned long>(com)) == slavePath)
      DefineDosDevice(DDD_REMOVE_DEFINITION, name.c_str(), nullptr);
  }
  (void)index;
}

bool DriverUninstalled() {
  GUID driverInterface{};
  if (!velto::GuidFromString(kDriverInterfaceGuid, &driverInterface)) return false;
  HDEVINFO list = SetupDiGetClassDevs(&driverInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return false;
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  const bool found = SetupDiEnumDeviceInterfaces(list, nullptr, &driverInterface, 0, &iface);
  // True only when enumeration worked and found no interface; any other failure returns false.
  const bool none = !found && GetLastError() == ERROR_NO_MORE_ITEMS;
  SetupDiDestroyDeviceInfoList(list);
  return none;
}

bool IsWin9xSystem() { return ports::IsWin9xVersion(GetVersion()); }

int LegacyKeyIndexOf(unsigned long comNum) {
  // Keys 0 to 126 are scanned in order; the first whose PORTNAME has the number wins, and -1 means
  // none does.
  for (int k = 0; k < 127; ++k) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ports::LegacyEnumKeyName(k).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      continue;
    const int com = ports::ComNumberOfPortName(ReadString(key, "PORTNAME"));
    RegCloseKey(key);
    if (com > 0 && static_cast<unsigned long>(com) == comNum) return k;
  }
  return -1;
}

DWORD PublishLegacyPort(unsigned long comNum, const std::string& slavePath) {
  const std::string name = "COM" + std::to_string(comNum);
  // Only the DOS name is set; no registry or database entry is made here.
  if (!DefineDosDevice(DDD_RAW_TARGET_PATH, name.c_str(), slavePath.c_str())) return GetLastError();
  return ERROR_SUCCESS;
}

}  // namespace velto::driverhost
