// Helpers shared by the port numbering, renumbering, removal and installation code of Pivenna:
// the Windows family, SERIALCOMM names, friendly-name parsing, the Ports device list and the
// plug-in request. Calling thread only; nothing here is cached between calls.
#pragma once

#include <functional>
#include <string>

#include "DeviceInstall.h"
#include "PortContract.h"
#include "Registry.h"

namespace pivenna {

inline constexpr const char* kVirtualPortMark = "Virtual Serial Port";
inline constexpr const char* kBusHardwareId = "root\\busenum";
inline constexpr const char* kLegacyClassKey = "System\\CurrentControlSet\\Services\\Class\\Ports";
inline constexpr int kMaxPortIndex = 256;  // port indexes 0..255 are searched
inline constexpr int kLegacyKeyCount = 127;

// GetVersion's high bit: the Windows 9x family.
bool IsWin9x();
int MaxComNum();

using velto::ports::kSerialCommKey;
using velto::ports::LegacyEnumKeyName;
using velto::ports::SerialCommValueName;

// The number after the first "COM" that a digit follows; 0 when there is none.
int ComNumberInText(const std::string& text);
// True when "COM<n>" occurs in text without a further digit after it (COM1 is not in COM12).
bool TextNamesPort(const std::string& text, int n);
bool IsVirtualPortName(const std::string& friendlyName);

// Reads a REG_SZ value into text; false when it is missing or not a string.
bool ReadStringValue(HKEY key, const char* name, std::string& text, DWORD maxBytes = 256);

// The COM-port database's 32-byte bit map; false when the database cannot be opened or read.
bool ReadComDbBits(BYTE bits[32]);

// Every device of the Ports class, present or not. Owns the list.
class PortsDeviceList {
 public:
  PortsDeviceList();
  ~PortsDeviceList();
  PortsDeviceList(const PortsDeviceList&) = delete;
  PortsDeviceList& operator=(const PortsDeviceList&) = delete;
  bool IsValid() const;
  HDEVINFO Handle() const { return m_list; }
  bool Enum(DWORD index, SP_DEVINFO_DATA* device) const;
  // The friendly name (up to 200 bytes); false with the error in *error when it cannot be read.
  bool FriendlyName(SP_DEVINFO_DATA* device, std::string& name, DWORD* error) const;

 private:
  HDEVINFO m_list;
};

// Each device of the Ports class with its friendly name, in list order, until visit answers false
// or maxDevices were visited. A device whose name cannot be read is skipped, its error printed
// when printErrors. False when the device list cannot be made.
using PortsDeviceVisitor =
    std::function<bool(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD index, const std::string& name)>;
bool ForEachPortsDevice(const PortsDeviceVisitor& visit, bool printErrors = true, DWORD maxDevices = 0xFFFFFFFFu);

// Each string value of an open SERIALCOMM key (value name, port name), in registry order, until
// visit answers false. Values that cannot be read or are no strings are skipped.
using SerialCommVisitor = std::function<bool(const char* name, const char* data)>;
void ForEachSerialCommValue(HKEY serialComm, const SerialCommVisitor& visit);

// Sends the plug-in request of one port index on the open driver handle and waits for it.
// 0 or a Windows error code (ERROR_INVALID_HANDLE without a driver handle).
DWORD PlugInPort(int index);
bool HasDriverHandle();

// True when "\\.\COM<n>" cannot be opened exclusively because another process holds it open.
bool IsComPortBusy(int n);

}  // namespace pivenna
