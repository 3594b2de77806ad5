// Device installation services and the configuration manager on the file-backed registry: the
// device store. Any thread of any process; every call is atomic across processes.
//
// Who calls what:
// - Pivenna (numbering, removal, installation): SetupDiGetClassDevs, SetupDiEnumDeviceInfo,
//   Setup*DeviceRegistryProperty, SetupDiOpenDevRegKey, SetupDiSetClassInstallParams,
//   SetupDiCallClassInstaller, Setup*DeviceInstallParams, SetupDiEnumDeviceInterfaces,
//   SetupDiGetDeviceInterfaceDetail, SetupDiCreateDeviceInfoList, SetupDiCreateDeviceInfo,
//   SetupDiGetINFClass, UpdateDriverForPlugAndPlayDevices, SetupCopyOEMInf, CM_Locate_DevNode,
//   CM_Reenumerate_DevNode.
// - The driver host, acting as Plug and Play: the velto:: helpers at the end (install a device,
//   mark it present or absent, register a device interface) and the same SetupDi calls.
//
// Where a device lives (all in the registry, so `reg query` shows it):
//   HKLM\SYSTEM\CurrentControlSet\Enum\<instance id>   values "ClassGUID", "Class", "HardwareID"
//       (REG_MULTI_SZ), "DeviceDesc", "FriendlyName", "Mfg", "Service", "Driver", "ConfigFlags"
//       (REG_DWORD; 1 = disabled); subkey "Device Parameters" is the hardware key.
//   HKLM\SYSTEM\CurrentControlSet\Control\DeviceClasses\<interface guid>\<n>  values
//       "DeviceInstance" and "DevicePath": a device interface.
//   HKLM\HARDWARE\Velto\Present  one value per present device (name = instance id): volatile, so
//       after a driver host restart only root-enumerated devices ("ROOT\..." instance ids) are
//       present until the host plugs its ports in again.
// Instance ids are kept in the case they were given and compared without regard to case.
//
// Device interfaces: an interface is present when its device is. Its device path is the one
// given at registration, by default "\\?\" + the instance id with '\' as '#' + "#" + the
// interface GUID in lower case; the driver channel opens the driver by that text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ComDB.h"
#include "Registry.h"
#include "SetupApiTypes.h"
#include "WinLastError.h"

// A snapshot of the devices: of one class (classGuid), of every class (DIGCF_ALLCLASSES), or,
// with DIGCF_DEVICEINTERFACE, the devices that have an interface of the GUID given. With
// DIGCF_PRESENT only present devices. enumerator (e.g. "ROOT") narrows by the instance id's
// first part; null for all. Properties are read fresh on each call; devices removed later stay
// in the snapshot and answer ERROR_NO_SUCH_DEVINST.
HDEVINFO SetupDiGetClassDevs(const GUID* classGuid, const char* enumerator, void* hwndParent, DWORD flags);
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, void* hwndParent);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO list);
// FALSE with ERROR_NO_MORE_ITEMS past the end.
BOOL SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, SP_DEVINFO_DATA* device);
// Adds the existing device with that instance id to the list.
BOOL SetupDiOpenDeviceInfo(HDEVINFO list, const char* instanceId, void* hwndParent, DWORD flags,
                           SP_DEVINFO_DATA* device);
BOOL SetupDiGetDeviceInstanceId(HDEVINFO list, SP_DEVINFO_DATA* device, char* buffer, DWORD bufferSize,
                                DWORD* requiredSize);

// A new device element of the list. With DICD_GENERATE_ID, deviceName is a class name and the
// instance id becomes "ROOT\<NAME>\nnnn" (first free four-digit number); without, deviceName is
// the full instance id (ERROR_DEVINST_ALREADY_EXISTS when taken). Nothing is stored until
// DIF_REGISTERDEVICE; properties set before it are kept for it. An element never registered
// is gone when the list is destroyed.
BOOL SetupDiCreateDeviceInfo(HDEVINFO list, const char* deviceName, const GUID* classGuid,
                             const char* deviceDescription, void* hwndParent, DWORD creationFlags,
                             SP_DEVINFO_DATA* device);

// A missing property gives FALSE with ERROR_INVALID_DATA; a buffer too small FALSE with
// ERROR_INSUFFICIENT_BUFFER and *requiredSize. Texts are returned with their terminating zero.
BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD property,
                                      DWORD* propertyRegDataType, BYTE* buffer, DWORD bufferSize, DWORD* requiredSize);
// buffer null and size 0 deletes the property. Settable: DEVICEDESC, HARDWAREID, COMPATIBLEIDS,
// FRIENDLYNAME, MFG, SERVICE, CONFIGFLAGS.
BOOL SetupDiSetDeviceRegistryProperty(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD property, const BYTE* buffer,
                                      DWORD bufferSize);

// DIREG_DEV: the hardware key "Device Parameters" (created when missing). DIREG_DRV is not
// supported (ERROR_INVALID_FLAGS). INVALID_HANDLE_VALUE (as HKEY) on failure.
HKEY SetupDiOpenDevRegKey(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD scope, DWORD hwProfile, DWORD keyType,
                          REGSAM samDesired);

// Stores the parameters used by the next DIF_PROPERTYCHANGE of that device; a null header
// clears them.
BOOL SetupDiSetClassInstallParams(HDEVINFO list, SP_DEVINFO_DATA* device, SP_CLASSINSTALL_HEADER* params,
                                  DWORD paramsSize);
// DIF_REMOVE: the device's Enum key, its interfaces and presence are deleted; for a Ports
//   device its COM number ("PortName" of the hardware key) is released in the COM-port database
//   and its DOS device name removed, as the port class installer and the port driver do.
// DIF_PROPERTYCHANGE: DICS_DISABLE / DICS_ENABLE set or clear the disabled flag (ConfigFlags 1),
//   DICS_PROPCHANGE (also with no parameters set) and the rest only notify; the device's stored
//   state is kept. The Plug and Play hook (below) is told.
// DIF_REGISTERDEVICE: stores a device made by SetupDiCreateDeviceInfo (a "ROOT\..." device is
//   present at once).
BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO list, SP_DEVINFO_DATA* device);
BOOL SetupDiGetDeviceInstallParams(HDEVINFO list, SP_DEVINFO_DATA* device, SP_DEVINSTALL_PARAMS* params);
BOOL SetupDiSetDeviceInstallParams(HDEVINFO list, SP_DEVINFO_DATA* device, SP_DEVINSTALL_PARAMS* params);

// device null: every interface of the GUID in the list, else those of that device.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO list, SP_DEVINFO_DATA* device, const GUID* interfaceClassGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData);
// detail null and size 0: FALSE with ERROR_INSUFFICIENT_BUFFER and *requiredSize.
BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                     SP_DEVICE_INTERFACE_DETAIL_DATA* detail, DWORD detailSize, DWORD* requiredSize,
                                     SP_DEVINFO_DATA* device);

// Reads [Version] "Class" and "ClassGUID" of an INF file (a Windows INF: sections, key=value,
// ';' comments). ERROR_FILE_NOT_FOUND, ERROR_INVALID_DATA (no class), ERROR_INSUFFICIENT_BUFFER.
BOOL SetupDiGetINFClass(const char* infName, GUID* classGuid, char* className, DWORD classNameSize,
                        DWORD* requiredSize);

// Installs the driver of an INF for every present device whose hardware ids hold hardwareId
// (without regard to case): sets their "Driver", "Service" ([Velto.Install] Service=) and
// "Mfg" ([Version] Provider=), and registers the interfaces of [Velto.Interfaces]
// ("{guid}" lines or "{guid}=device path"). *rebootRequired (may be null) is TRUE when
// [Velto.Install] has Reboot=1. FALSE with ERROR_FILE_NOT_FOUND (no INF), ERROR_NO_SUCH_DEVINST
// (no present device with the id).
BOOL UpdateDriverForPlugAndPlayDevices(void* hwndParent, const char* hardwareId, const char* fullInfPath,
                                       DWORD installFlags, BOOL* rebootRequired);

// Copies an INF into SystemRoot()/windows/inf as oemN.inf (N the first free number). A copy is
// "existing" when an oemN.inf has the same content or was copied from a file of the same name.
// SP_COPY_NOOVERWRITE with an existing copy: FALSE, ERROR_FILE_EXISTS; SP_COPY_REPLACEONLY
// without one: FALSE, ERROR_FILE_NOT_FOUND. destName gets the full path of the copy.
BOOL SetupCopyOEMInf(const char* sourceInfFileName, const char* oemSourceMediaLocation, DWORD oemSourceMediaType,
                     DWORD copyStyle, char* destinationInfFileName, DWORD destinationInfFileNameSize,
                     DWORD* requiredSize, char** destinationInfFileNameComponent);

// deviceId null or "": the root of the device tree.
CONFIGRET CM_Locate_DevNode(DEVINST* devInst, const char* deviceId, DWORD flags);
// Calls the Plug and Play hook when one is set (its result), else CR_SUCCESS.
CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, DWORD flags);

namespace velto {

// "{4D36E978-E325-11CE-BFC1-08002BE10318}" (upper case) and back (either case, braces needed).
std::string GuidToString(const GUID& guid);
bool GuidFromString(const std::string& text, GUID* guid);

// What a Plug and Play hook is told in this process. The driver channel may set one to pass
// re-enumeration and property changes on to the driver host; without a hook they just succeed.
struct PnpEvent {
  enum Kind { Reenumerate, PropertyChange, Removed };
  Kind kind;
  std::string instanceId;  // empty for Reenumerate of the root
  DWORD stateChange;       // DICS_* for PropertyChange
};
using PnpHook = std::function<CONFIGRET(const PnpEvent&)>;
// Replaces the hook (an empty function removes it). Called on the thread that makes the call.
void SetPnpHook(PnpHook hook);

// What the driver host needs to act as Plug and Play. All return ERROR_SUCCESS or an error.
struct DeviceRecord {
  std::string instanceId;                // e.g. "TERVOSK\VIRTUALCOM\0000"
  GUID classGuid{};                      // e.g. GUID_DEVCLASS_PORTS
  std::string className;                 // e.g. "Ports"
  std::vector<std::string> hardwareIds;  // e.g. {"Tervosk\Virtualcom"}
  std::string deviceDesc;
  std::string friendlyName;  // empty: none
  std::string mfg;           // empty: none
};
// Creates the device, or updates the given fields of an existing one (empty fields leave the
// stored ones), and its hardware key; sets whether it is present (a "ROOT\..." device always is).
LONG InstallDevice(const DeviceRecord& device, bool present);
LONG SetDevicePresent(const std::string& instanceId, bool present);
// False for an unknown device.
bool IsDevicePresent(const std::string& instanceId);
// False also when the store could not be read: *error (may be null) then holds why, and
// ERROR_FILE_NOT_FOUND when the device is known not to exist.
bool DeviceExists(const std::string& instanceId, LONG* error = nullptr);
// Instance ids of every device of a class (present or not), in registry order (by enumerator,
// then device, then instance, each in creation order).
std::vector<std::string> DevicesOfClass(const GUID& classGuid);
// Registers (or keeps) an interface of the device; devicePath empty: the default path above.
LONG RegisterDeviceInterface(const std::string& instanceId, const GUID& interfaceGuid, const std::string& devicePath);
// The device path of a registered interface, or empty.
std::string DeviceInterfacePath(const std::string& instanceId, const GUID& interfaceGuid);

}  // namespace velto
