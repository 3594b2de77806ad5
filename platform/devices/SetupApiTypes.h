// The SetupAPI and configuration-manager types, flags and error codes of the device store, as the
// Windows headers define them. Pure declarations.
#pragma once

#include <cstdint>

#include "WinTypes.h"

// Windows GUID layout, 16 bytes. GuidToString and GuidFromString map it to and from the braced
// text, and operator== below compares it.
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
// Compares field by field: Data1, Data2 and Data3 as integers, then Data4 byte by byte.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// {4D36E978-E325-11CE-BFC1-08002BE10318}
constexpr GUID GUID_DEVCLASS_PORTS = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// {4D36E97D-E325-11CE-BFC1-08002BE10318}
constexpr GUID GUID_DEVCLASS_SYSTEM = {0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

using HDEVINFO = void*;  // INVALID_HANDLE_VALUE on failure
using DEVINST = DWORD;
using CONFIGRET = DWORD;
using DI_FUNCTION = UINT;

// SetupDiEnumDeviceInterfaces reads Reserved as the list element's index plus one, where zero
// means no device filter.
struct SP_DEVINFO_DATA {
  DWORD cbSize;  // sizeof(SP_DEVINFO_DATA)
  GUID ClassGuid;
  DWORD DevInst;
  std::uintptr_t Reserved;
};
// Reserved holds the index of the interface in its list plus one; SetupDiGetDeviceInterfaceDetail
// rejects 0 or any value beyond the list.
struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DATA)
  GUID InterfaceClassGuid;
  // SetupDiEnumDeviceInterfaces sets 1 when the owning element is not removed and 0 after
  // DIF_REMOVE.
  DWORD Flags;
  std::uintptr_t Reserved;
};
// DevicePath runs past the declared array. The buffer must hold offsetof(DevicePath) plus the path
// length plus one, while cbSize stays the size of the struct itself.
struct SP_DEVICE_INTERFACE_DETAIL_DATA {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA), whatever the buffer's size
  char DevicePath[1];
};
struct SP_CLASSINSTALL_HEADER {
  DWORD cbSize;  // sizeof(SP_CLASSINSTALL_HEADER)
  DI_FUNCTION InstallFunction;
};
// SetupDiSetClassInstallParams copies the whole struct from the header pointer, so paramsSize must
// cover it. StateChange must lie between DICS_ENABLE and DICS_STOP.
struct SP_PROPCHANGE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD StateChange;
  DWORD Scope;
  DWORD HwProfile;
};
// Kept per list element and copied whole in both directions by the install-param calls; cbSize
// must match exactly.
struct SP_DEVINSTALL_PARAMS {
  DWORD cbSize;  // sizeof(SP_DEVINSTALL_PARAMS)
  DWORD Flags;
  DWORD FlagsEx;
  void* hwndParent;
  void* InstallMsgHandler;
  void* InstallMsgHandlerContext;
  void* FileQueue;
  std::uintptr_t ClassInstallReserved;
  DWORD Reserved;
  char DriverPath[260];
};

// SetupDiGetClassDevs flags.
constexpr DWORD DIGCF_DEFAULT = 0x01;
// DIGCF_PRESENT filters by presence, DIGCF_ALLCLASSES ignores classGuid, and with
// DIGCF_DEVICEINTERFACE the GUID names an interface class rather than a setup class.
constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_ALLCLASSES = 0x04;
constexpr DWORD DIGCF_PROFILE = 0x08;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

// Device registry properties.
constexpr DWORD SPDRP_DEVICEDESC = 0x00;
// These codes index Element::pending and are mapped by PropertyOf to a value name under the
// device's Enum key.
constexpr DWORD SPDRP_HARDWAREID = 0x01;
constexpr DWORD SPDRP_COMPATIBLEIDS = 0x02;
constexpr DWORD SPDRP_SERVICE = 0x04;
constexpr DWORD SPDRP_CLASS = 0x07;
constexpr DWORD SPDRP_CLASSGUID = 0x08;
constexpr DWORD SPDRP_DRIVER = 0x09;
// DIF_PROPERTYCHANGE writes the ConfigFlags value directly, toggling the kConfigFlagDisabled bit.
constexpr DWORD SPDRP_CONFIGFLAGS = 0x0A;
constexpr DWORD SPDRP_MFG = 0x0B;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;

// Class installer functions.
constexpr DI_FUNCTION DIF_REMOVE = 0x05;
// These are the only three functions SetupDiCallClassInstaller acts on; any other succeeds without
// doing anything.
constexpr DI_FUNCTION DIF_PROPERTYCHANGE = 0x12;
constexpr DI_FUNCTION DIF_REGISTERDEVICE = 0x19;

// Property changes.
constexpr DWORD DICS_ENABLE = 1;
// The range check in SetupDiSetClassInstallParams treats DICS_ENABLE through DICS_STOP as the
// contiguous range 1 to 5.
constexpr DWORD DICS_DISABLE = 2;
constexpr DWORD DICS_PROPCHANGE = 3;
constexpr DWORD DICS_START = 4;
constexpr DWORD DICS_STOP = 5;
constexpr DWORD DICS_FLAG_GLOBAL = 1;
constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 2;
constexpr DWORD DICS_FLAG_CONFIGGENERAL = 4;

// SetupDiOpenDevRegKey key types.
constexpr DWORD DIREG_DEV = 1;
// SetupDiOpenDevRegKey rejects DIREG_DRV with ERROR_INVALID_FLAGS; only DIREG_DEV is opened.
constexpr DWORD DIREG_DRV = 2;

// SetupDiCreateDeviceInfo flags.
constexpr DWORD DICD_GENERATE_ID = 1;

// Device install parameter flags (stored and returned; DI_NEEDRESTART/DI_NEEDREBOOT are set by
// UpdateDriverForPlugAndPlayDevices' restart request).
constexpr DWORD DI_NEEDRESTART = 0x00000080;
constexpr DWORD DI_NEEDREBOOT = 0x00000100;
constexpr DWORD DI_PROPERTIES_CHANGE = 0x00004000;

// UpdateDriverForPlugAndPlayDevices flags.
constexpr DWORD INSTALLFLAG_FORCE = 0x1;

// SetupCopyOEMInf.
constexpr DWORD SPOST_NONE = 0;
// SetupCopyOEMInf tests these as independent bits of copyStyle.
constexpr DWORD SP_COPY_REPLACEONLY = 0x2;
constexpr DWORD SP_COPY_NOOVERWRITE = 0x8;

// Configuration manager.
constexpr DWORD CM_LOCATE_DEVNODE_NORMAL = 0;
constexpr DWORD CM_REENUMERATE_NORMAL = 0;
// CallHook's result is compared against CR_SUCCESS; anything else makes DIF_PROPERTYCHANGE fail
// with ERROR_GEN_FAILURE.
constexpr CONFIGRET CR_SUCCESS = 0x00;
constexpr CONFIGRET CR_FAILURE = 0x13;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
constexpr CONFIGRET CR_INVALID_POINTER = 0x03;

// Errors of the device installation services (GetLastError after a FALSE).
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_NO_ASSOCIATED_CLASS = 0xE0000200;
constexpr DWORD ERROR_CLASS_MISMATCH = 0xE0000201;
constexpr DWORD ERROR_KEY_DOES_NOT_EXIST = 0xE0000204;
constexpr DWORD ERROR_INVALID_DEVINST_NAME = 0xE0000205;
constexpr DWORD ERROR_INVALID_CLASS = 0xE0000206;
constexpr DWORD ERROR_DEVINST_ALREADY_EXISTS = 0xE0000207;
constexpr DWORD ERROR_DEVINFO_NOT_REGISTERED = 0xE0000208;
constexpr DWORD ERROR_INVALID_REG_PROPERTY = 0xE0000209;
constexpr DWORD ERROR_NO_INF = 0xE000020A;
// Used for an unknown or removed device, and by UpdateDriverForPlugAndPlayDevices when no present
// device matches.
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
constexpr DWORD ERROR_NO_DEVICE_SELECTED = 0xE0000211;
constexpr DWORD ERROR_NO_SUCH_DEVICE_INTERFACE = 0xE0000225;
