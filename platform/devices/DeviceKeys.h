// Where the device store keeps a device in the registry: the Enum keys, the interface keys under
// DeviceClasses, the volatile presence list and the value formats. Called inside a registry
// transaction by the SetupDi, INF and device-store units; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "DeviceInstall.h"
#include "HiveFormat.h"
#include "RegistryStore.h"

namespace velto::devstore {

using velto::EqualNoCase;
using velto::hive::Key;
using velto::hive::Value;
using velto::regstore::HiveId;
using velto::regstore::KeyPath;
using velto::regstore::Transaction;

inline const std::vector<std::string> kEnumPath = {"SYSTEM", "CurrentControlSet", "Enum"};
inline const std::vector<std::string> kInterfacesPath = {"SYSTEM", "CurrentControlSet", "Control", "DeviceClasses"};
inline const std::vector<std::string> kPresentPath = {"Velto", "Present"};  // in the Hardware hive
inline const char* const kHardwareKeyName = "Device Parameters";
constexpr DWORD kConfigFlagDisabled = 0x1;
constexpr DWORD kRegSz = 1, kRegMultiSz = 7, kRegDword = 4;
std::string Upper(std::string s);
std::string LowerText(std::string s);
bool SplitInstanceId(const std::string& id, std::vector<std::string>* parts);
KeyPath EnumKeyPath(const std::vector<std::string>& idParts);
bool IsRootEnumerated(const std::string& id);
std::vector<BYTE> TextValue(const std::string& s);
std::string ValueText(const Value* v);
std::vector<std::string> MultiTexts(const Value* v);
std::vector<BYTE> MultiValue(const std::vector<std::string>& texts);
std::string GuidValueText(const GUID& g);

// Every device key (three levels below Enum) with its instance id, in registry order.
void ListDevices(Transaction& tx, std::vector<std::pair<std::string, Key*>>* out);
Key* FindDevice(Transaction& tx, const std::string& id, LONG* err);
bool DeviceClassIs(Key* dev, const GUID& g);
// Whether the device is present. A root-enumerated one always is, without a look at the volatile
// hive: the driver host makes a damaged one anew at its start, so it must keep no program from
// finding the driver's bus device first. Another is present when the volatile hive records it;
// false with *error set (when error is given) when that hive cannot be used.
bool PresentIn(Transaction& tx, const std::string& id, LONG* error = nullptr);
LONG SetPresentIn(Transaction& tx, const std::string& id, bool present);
std::string DefaultDevicePath(const std::string& id, const GUID& g);
std::string InterfaceKeyName(const std::string& devicePath);

struct InterfaceEntry {
  std::string instanceId;
  GUID guid;
  std::string devicePath;
};

// Interfaces of one GUID (null: every GUID) in registration order.
std::vector<InterfaceEntry> ListInterfaces(Transaction& tx, const GUID* guid);
LONG RegisterInterfaceIn(Transaction& tx, const std::string& id, const GUID& g, const std::string& path);

void RemoveInterfacesOf(Transaction& tx, const std::string& id);

// The number after "COM" of a port name such as "COM12"; 0 when it is not one.
DWORD PortNumber(const std::string& name);

// Deletes a device: its Enum key (and parents left empty), interfaces and presence. The port
// name it held goes into *portName.
LONG RemoveDeviceIn(Transaction& tx, const std::string& id, std::string* portName);
LONG ReleaseComNumber(DWORD n);
// The whole text of an installation file (an .inf) into *text: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND
// when nothing is there, ERROR_ACCESS_DENIED when what is there cannot be read (no rights, no
// regular file, larger than any .inf).
DWORD ReadText(const std::string& path, std::string* text);

}  // namespace velto::devstore
