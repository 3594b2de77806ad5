// What the driver host needs to act as Plug and Play, and the GUID texts.
#include "DeviceInstall.h"

#include <cstdio>

#include "CaseInsensitive.h"
#include "DevInfoLists.h"

using namespace velto::devstore;

// ---- velto:: ----------------------------------------------------------------------------------

namespace velto {

// Formats the GUID in braced registry form with uppercase hex: Data1 as 8 digits, Data2 and Data3
// as 4 each, the first two Data4 bytes, a dash, then the last six. That is 38 characters, which
// with the terminator fits the 40-byte buffer.
std::string GuidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Accepts only the exact 38-character braced form and reads hex pairs in text order. The first
// four pairs become Data1 in the order written, so "{4D36E978-..." gives Data1 0x4D36E978. On any
// bad character it returns false and leaves *guid untouched.
bool GuidFromString(const std::string& text, GUID* guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  BYTE bytes[16];
  int nb = 0;
  // i walks text positions 1 to 36, with the dashes at 9, 14, 19 and 24. Every group has an even
  // number of digits, so a hex pair never spans a dash, and the groups 4+2+2+2+6 yield 16 bytes.
  for (size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int high = velto::HexDigitValue(text[i]), low = velto::HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[nb++] = static_cast<BYTE>(high << 4 | low);
    i += 2;
  }
  if (nb != 16) return false;
  guid->Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
  guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
  return true;
}

// Swaps the hook under g_mutex, the lock that SetupDiDestroyDeviceInfoList also takes for the list
// registry.
void SetPnpHook(PnpHook hook) {
  velto::regstore::LeafLock lock(g_mutex);
  g_hook = std::move(hook);
}

// All writes go in one write transaction. Create makes any missing Enum levels. Empty text fields
// in the record leave an existing value as it is rather than erasing it. The Device Parameters
// subkey is added only when it is missing. A root-enumerated device gets no presence entry. Any
// error returns before Commit.
LONG InstallDevice(const DeviceRecord& device, bool present) {
  std::vector<std::string> parts;
  if (!SplitInstanceId(device.instanceId, &parts)) return ERROR_INVALID_PARAMETER;
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  Key* dev = tx.Create(EnumKeyPath(parts), &err, nullptr);
  if (!dev) return err;
  dev->SetValue("ClassGUID", kRegSz, TextValue(GuidValueText(device.classGuid)));
  if (!device.className.empty()) dev->SetValue("Class", kRegSz, TextValue(device.className));
  if (!device.hardwareIds.empty()) dev->SetValue("HardwareID", kRegMultiSz, MultiValue(device.hardwareIds));
  if (!device.deviceDesc.empty()) dev->SetValue("DeviceDesc", kRegSz, TextValue(device.deviceDesc));
  if (!device.friendlyName.empty()) dev->SetValue("FriendlyName", kRegSz, TextValue(device.friendlyName));
  if (!device.mfg.empty()) dev->SetValue("Mfg", kRegSz, TextValue(device.mfg));
  if (!dev->FindSubkey(kHardwareKeyName)) dev->AddSubkey(kHardwareKeyName);
  tx.MarkDirty(HiveId::Machine);
  if (!IsRootEnumerated(device.instanceId) && (err = SetPresentIn(tx, device.instanceId, present)) != ERROR_SUCCESS)
    return err;
  return tx.Commit();
}

// An unknown id fails with FindDevice's error. A root-enumerated id succeeds without writing,
// since PresentIn treats such a device as always present.
LONG SetDevicePresent(const std::string& instanceId, bool present) {
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  if (!FindDevice(tx, instanceId, &err)) return err;
  if (IsRootEnumerated(instanceId)) return ERROR_SUCCESS;
  if ((err = SetPresentIn(tx, instanceId, present)) != ERROR_SUCCESS) return err;
  return tx.Commit();
}

// Every failure, whether an unknown id or an unusable volatile hive, collapses to false.
bool IsDevicePresent(const std::string& instanceId) {
  Transaction tx(false);
  LONG err;
  return FindDevice(tx, instanceId, &err) && PresentIn(tx, instanceId);
}

// *error receives ERROR_SUCCESS when the device is found, otherwise FindDevice's error, such as
// ERROR_BADDB for a damaged store.
bool DeviceExists(const std::string& instanceId, LONG* error) {
  Transaction tx(false);
  LONG err = ERROR_SUCCESS;
  const bool found = FindDevice(tx, instanceId, &err) != nullptr;
  if (error) *error = found ? ERROR_SUCCESS : err;
  return found;
}

// Returns instance ids in registry order. A read-only transaction is enough because nothing is
// written.
std::vector<std::string> DevicesOfClass(const GUID& classGuid) {
  Transaction tx(false);
  std::vector<std::pair<std::string, Key*>> devices;
  ListDevices(tx, &devices);
  std::vector<std::string> out;
  for (const auto& d : devices)
    if (DeviceClassIs(d.second, classGuid)) out.push_back(d.first);
  return out;
}

// The device must already exist. The interface write and the existence check share one
// transaction, so neither is committed without the other.
LONG RegisterDeviceInterface(const std::string& instanceId, const GUID& interfaceGuid, const std::string& devicePath) {
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  if (!FindDevice(tx, instanceId, &err)) return err;
  if ((err = RegisterInterfaceIn(tx, instanceId, interfaceGuid, devicePath)) != ERROR_SUCCESS) return err;
  return tx.Commit();
}

// Returns the first interface of this GUID whose instance id matches without regard to case, or an
// empty string when there is none.
std::string DeviceInterfacePath(const std::string& instanceId, const GUID& interfaceGuid) {
  Transaction tx(false);
  for (const InterfaceEntry& ie : ListInterfaces(tx, &interfaceGuid))
    if (EqualNoCase(ie.instanceId, instanceId)) return ie.devicePath;
  return "";
}

}  // namespace velto
