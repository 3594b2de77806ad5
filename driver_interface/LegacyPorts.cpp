#include "LegacyPorts.h"

#include <cstdio>
#include <string>

#include "PortRegKey.h"
#include "PortSupport.h"

namespace pivenna {

namespace {

// The resources the port class gives a serial port there (I/O range, IRQ), as the system
// expects to find them in a root-enumerated port's key.
constexpr BYTE kForcedConfig[44] = {0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00,
                                    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01,
                                    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF, 0x02, 0x00, 0x00,
                                    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// A DCB up to its event character: 9600 baud, 8 data bits, no parity, one stop bit, XON/XOFF 10.
constexpr BYTE kDefaultDcb[26] = {0x1C, 0x00, 0x00, 0x00, 0x80, 0x25, 0x00, 0x00, 0x11, 0x33, 0x00, 0x00, 0x00,
                                  0x00, 0x0A, 0x00, 0x0A, 0x00, 0x08, 0x00, 0x00, 0x0B, 0x13, 0x00, 0x00, 0x00};
constexpr BYTE kCapabilities[4] = {0x14, 0x00, 0x00, 0x00};
constexpr BYTE kConfigFlags[4] = {0x04, 0x00, 0x00, 0x00};
constexpr BYTE kPortSubClass[1] = {0x01};

// Creates a key of HKLM with every missing key above it.
LONG CreateKeyPath(const char* path) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc;
}

}  // namespace

void CreateLegacyPort(int n) {
  const int k = n - 2;
  char enumSubKey[64];
  std::snprintf(enumSubKey, sizeof enumSubKey, "Tervosk_Virtual_COM%03d", k);
  char classSubKey[64];
  std::snprintf(classSubKey, sizeof classSubKey, "Tervosk_VirCom%d", k);
  const std::string enumPath = std::string("Enum\\Root\\ports\\") + enumSubKey;
  const std::string classPath = std::string(kLegacyClassKey) + "\\" + classSubKey;

  for (int p = n; p <= 126; ++p) {
    // A port that is open elsewhere is a real one in use: nothing is created over it.
    if (IsComPortBusy(p)) return;

    // The port's two keys and their values are one write: a key left half made (by a full disk,
    // say) would take the port's index without being a port.
    velto::RegistryChange change;
    CPortRegKey enumParent;
    if (CreateKeyPath("Enum\\Root\\ports") != ERROR_SUCCESS ||
        enumParent.Open(HKEY_LOCAL_MACHINE, "Enum\\Root\\ports") != ERROR_SUCCESS ||
        enumParent.CreateSubKey(enumSubKey) != ERROR_SUCCESS)
      continue;
    CPortRegKey port;
    if (port.Open(HKEY_LOCAL_MACHINE, enumPath.c_str()) != ERROR_SUCCESS) continue;
    char portText[64];
    std::snprintf(portText, sizeof portText, "Tervosk Virtual Serial Port (COM%d)", p);
    char driverText[64];
    std::snprintf(driverText, sizeof driverText, "Ports\\Tervosk_VirCom%d", k);
    char portName[16];
    std::snprintf(portName, sizeof portName, "COM%d", p);
    port.SetBinary("Capabilities", kCapabilities, sizeof kCapabilities);
    port.SetString("Class", "Ports");
    port.SetString("ClassGUID", "{4d36e978-e325-11ce-bfc1-08002be10318}");
    port.SetBinary("ConfigFlags", kConfigFlags, sizeof kConfigFlags);
    port.SetString("DeviceDesc", portText);
    port.SetString("FRIENDLYNAME", portText);
    port.SetString("Driver", driverText);
    port.SetBinary("ForcedConfig", kForcedConfig, sizeof kForcedConfig);
    port.SetString("Mfg", "Lorvatek");
    port.SetString("PORTNAME", portName);

    CPortRegKey classParent;
    if (CreateKeyPath(kLegacyClassKey) != ERROR_SUCCESS ||
        classParent.Open(HKEY_LOCAL_MACHINE, kLegacyClassKey) != ERROR_SUCCESS ||
        classParent.CreateSubKey(classSubKey) != ERROR_SUCCESS)
      continue;
    CPortRegKey portClass;
    if (portClass.Open(HKEY_LOCAL_MACHINE, classPath.c_str()) != ERROR_SUCCESS) continue;
    portClass.SetString("ConfigDialog", "serialui.dll");
    portClass.SetString("DevLoader", "*vcomm");
    portClass.SetString("DriverDate", "12-01-2002");
    portClass.SetString("DriverDesc", "Tervosk Virtual Serial Port");
    portClass.SetString("EnumPropPages", "serialui.dll,EnumPropPages");
    portClass.SetString("PortDriver", "serial3.vxd");
    portClass.SetBinary("PortSubClass", kPortSubClass, sizeof kPortSubClass);
    portClass.SetBinary("DCB", kDefaultDcb, sizeof kDefaultDcb);
    if (change.Commit() != ERROR_SUCCESS) continue;
    return;
  }
}

bool DeleteLegacyPortKeys() {
  bool allGone = true;
  // Every key index is visited: a gap left by an earlier removal must not hide the keys after it.
  for (int k = 0; k < kLegacyKeyCount; ++k) {
    const std::string path = LegacyEnumKeyName(k);
    CPortRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) continue;
    key.Close();
    if (RegDeleteKey(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) allGone = false;
  }
  return allGone;
}

}  // namespace pivenna
