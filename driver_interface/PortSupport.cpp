/*
 * Shared helpers behind the port functions: the platform switch and COM range, parsing COM numbers
 * out of names, bounded registry string reads, the COM database bitmap, the driver's plug-in
 * request and an exclusive-open busy test. Two walkers feed the callers: ForEachPortsDevice hands
 * each Ports device that has a friendly name to a visitor, and ForEachSerialCommValue hands over
 * each string value of SERIALCOMM. Either walker stops as soon as its visitor returns false.
 */
#include "PortSupport.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include <algorithm>
#include <cstdint>

#include "ComDB.h"
#include "DebugPrint.h"
#include "DriverChannel.h"
#include "DriverRequests.h"
#include "OsVersion.h"

namespace pivenna {

bool IsWin9x() { return DriverIsWin9x(); }

int MaxComNum() { return IsWin9x() ? 127 : 255; }

// Returns the number after the first "COM" that is followed by a digit, or 0 when there is none or
// the digits pass 100000. Example: "Port (COM12)" gives 12, and "COMx COM5" skips the first match
// and gives 5.
int ComNumberInText(const std::string& text) {
  for (size_t pos = text.find("COM"); pos != std::string::npos; pos = text.find("COM", pos + 1)) {
    size_t digits = pos + 3;
    if (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
      long value = 0;
      while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        value = value * 10 + (text[digits] - '0');
        if (value > 100000) return 0;  // no COM number is that long
        ++digits;
      }
      return static_cast<int>(value);
    }
  }
  return 0;
}

// True when "COMn" appears with no further digit after it: for n = 1, "(COM1)" matches while
// "(COM12)" does not.
bool TextNamesPort(const std::string& text, int n) {
  const std::string port = "COM" + std::to_string(n);
  for (size_t pos = text.find(port); pos != std::string::npos; pos = text.find(port, pos + 1)) {
    size_t after = pos + port.size();
    if (after >= text.size() || !std::isdigit(static_cast<unsigned char>(text[after]))) return true;
  }
  return false;
}

bool IsVirtualPortName(const std::string& friendlyName) {
  return friendlyName.find(kVirtualPortMark) != std::string::npos;
}

// Reads at most maxBytes of a REG_SZ or REG_EXPAND_SZ value into a zeroed buffer one byte longer,
// so the text always ends in a zero. Other types, missing values and values longer than maxBytes
// give false, and expandable values are not expanded.
bool ReadStringValue(HKEY key, const char* name, std::string& text, DWORD maxBytes) {
  std::vector<BYTE> buffer(maxBytes + 1, 0);
  DWORD type = 0;
  DWORD size = maxBytes;
  if (RegQueryValueEx(key, name, nullptr, &type, buffer.data(), &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  buffer[std::min<DWORD>(size, maxBytes)] = 0;
  text.assign(reinterpret_cast<const char*>(buffer.data()));
  return true;
}

bool ReadComDbBits(BYTE bits[32]) {
  HCOMDB db = nullptr;
  if (ComDBOpen(&db) != ERROR_SUCCESS) return false;
  // The bitmap is zeroed before the query, and the database is closed before the result is
  // returned.
  std::memset(bits, 0, 32);
  DWORD size = 32;
  LONG rc = ComDBGetCurrentPortUsage(db, bits, 32, CDB_REPORT_BITS, &size);
  ComDBClose(db);
  return rc == ERROR_SUCCESS;
}

// No DIGCF_PRESENT flag is passed, so the list also holds Ports devices that are not present.
PortsDeviceList::PortsDeviceList() : m_list(SetupDiGetClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0)) {}

PortsDeviceList::~PortsDeviceList() {
  if (IsValid()) SetupDiDestroyDeviceInfoList(m_list);
}

bool PortsDeviceList::IsValid() const { return m_list != INVALID_HANDLE_VALUE && m_list != nullptr; }

// cbSize is set before each call; false once the index passes the last device.
bool PortsDeviceList::Enum(DWORD index, SP_DEVINFO_DATA* device) const {
  device->cbSize = sizeof(SP_DEVINFO_DATA);
  return SetupDiEnumDeviceInfo(m_list, index, device) != FALSE;
}

bool PortsDeviceList::FriendlyName(SP_DEVINFO_DATA* device, std::string& name, DWORD* error) const {
  char buffer[201] = {};
  DWORD type = 0;
  // Up to 200 bytes are read and the last byte is forced to zero; on failure the system error is
  // handed back so the caller can print it.
  if (!SetupDiGetDeviceRegistryProperty(m_list, device, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(buffer), 200,
                                        nullptr)) {
    *error = GetLastError();
    return false;
  }
  buffer[200] = 0;
  name = buffer;
  return true;
}

bool ForEachPortsDevice(const PortsDeviceVisitor& visit, bool printErrors, DWORD maxDevices) {
  PortsDeviceList devices;
  if (!devices.IsValid()) return false;
  SP_DEVINFO_DATA device;
  // Devices with no readable friendly name are skipped but still count toward maxDevices. True
  // means only that the list was obtained, even when it holds no devices.
  for (DWORD i = 0; i < maxDevices && devices.Enum(i, &device); ++i) {
    std::string name;
    DWORD error = 0;
    if (!devices.FriendlyName(&device, name, &error)) {
      if (printErrors) velto::DebugPrintf("GetLastError : %u \n", static_cast<unsigned>(error));
      continue;
    }
    if (!visit(devices.Handle(), &device, i, name)) break;
  }
  return true;
}

void ForEachSerialCommValue(HKEY serialComm, const SerialCommVisitor& visit) {
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nameSize = sizeof name;
    BYTE data[256] = {};
    // One byte is held back and the buffer is zeroed, so the data passed to the visitor always
    // ends in a zero; failed reads and values that are not REG_SZ are skipped.
    DWORD dataSize = sizeof data - 1;
    DWORD type = 0;
    LONG rc = RegEnumValue(serialComm, i, name, &nameSize, nullptr, &type, data, &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) return;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    if (!visit(name, reinterpret_cast<const char*>(data))) return;
  }
}

bool HasDriverHandle() { return DriverHandle() != nullptr; }

DWORD PlugInPort(int index) {
  DRIVER_HANDLE driver = DriverHandle();
  if (driver == nullptr) return ERROR_INVALID_HANDLE;
  BYTE block[kPlugInBlockSize];
  MakePlugInBlock(static_cast<std::uint32_t>(index), block);
  DWORD returned = 0;
  // The block built from the index is sent as both the input and the output buffer;
  // ERROR_INVALID_HANDLE comes back when there is no driver handle.
  return DeviceIoControl(driver, IOCTL_VIRCOM_PLUGIN_PORT, block, sizeof block, block, sizeof block, &returned);
}

bool IsComPortBusy(int n) {
  const std::string name = "COM" + std::to_string(n);
  // Only an access-denied answer counts as busy; any other failure, such as a port that does not
  // exist, reads as free.
  return TryOpenComExclusive(name.c_str()) == ERROR_ACCESS_DENIED;
}

}  // namespace pivenna
