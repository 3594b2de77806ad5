/*
 * Carries out SetupDi, CM and driver-install calls over a registry store: device keys sit three
 * levels under SYSTEM\CurrentControlSet\Enum in the Machine hive, interface keys under
 * Control\DeviceClasses, and presence is a value per instance id in the Hardware hive. Calls that
 * change the store open Transaction(true), mark the touched hive dirty and Commit; read-only calls
 * use Transaction(false). A device information list holds Elements that may be unregistered, with
 * properties kept in memory until DIF_REGISTERDEVICE writes the key, or removed after DIF_REMOVE.
 * The velto functions at the end install devices, set presence and register interfaces directly,
 * and convert GUIDs to and from text.
 */
#include "DeviceInstall.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "DosDevice.h"
#include "FileUtil.h"
#include "IniText.h"
#include "RegistryStore.h"
#include "SystemFolders.h"
#include "SystemRoot.h"

using velto::hive::Key;
using velto::hive::NamesEqual;
using velto::hive::Value;
using velto::regstore::HiveId;
using velto::regstore::KeyPath;
using velto::regstore::Transaction;

namespace {

// ---- Registry layout ---------------------------------------------------------------------

const std::vector<std::string> kEnumPath = {"SYSTEM", "CurrentControlSet", "Enum"};
// Under this key each GUID subkey, named by lower-case braced GUID text, holds one subkey per
// device path with every backslash turned into '#'.
const std::vector<std::string> kInterfacesPath = {"SYSTEM", "CurrentControlSet", "Control",
                                                  "DeviceClasses"};
// A non-root device counts as present when a value named by its instance id exists here;
// root-enumerated ids need no value.
const std::vector<std::string> kPresentPath = {"Velto", "Present"};  // in the Hardware hive
const char* const kHardwareKeyName = "Device Parameters";
// ConfigFlags bit that DICS_DISABLE sets and DICS_ENABLE clears, leaving the other bits as they
// were.
constexpr DWORD kConfigFlagDisabled = 0x1;
// Registry data type numbers for single strings, multi-strings and DWORDs.
constexpr DWORD kRegSz = 1, kRegMultiSz = 7, kRegDword = 4;

// Byte-wise case mapping; the cast to unsigned char keeps bytes above 0x7F from reaching toupper
// as negative values. Used to upper-case the name in generated root ids.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string LowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True only when the id splits into exactly three key names and does not end in a backslash, e.g.
// ROOT\PORTS\0000 gives ROOT, PORTS and 0000.
bool SplitInstanceId(const std::string& id, std::vector<std::string>* parts) {
  parts->clear();
  if (!velto::regstore::AppendSubKey(id.c_str(), parts)) return false;
  return parts->size() == 3 && id.back() != '\\';
}

// Machine hive path SYSTEM\CurrentControlSet\Enum followed by the given parts; RemoveDeviceIn also
// passes one or two parts to reach the parent keys.
KeyPath EnumKeyPath(const std::vector<std::string>& idParts) {
  KeyPath p{HiveId::Machine, kEnumPath};
  p.comps.insert(p.comps.end(), idParts.begin(), idParts.end());
  return p;
}

// size > 5 demands at least one character after the five-character prefix, so "ROOT\" alone is not
// root-enumerated.
bool IsRootEnumerated(const std::string& id) {
  return id.size() > 5 && NamesEqual(id.substr(0, 5), "ROOT\\");
}

// String data is the bytes plus one terminating zero: "ab" becomes 'a', 'b', 0.
std::vector<BYTE> TextValue(const std::string& s) {
  std::vector<BYTE> d(s.begin(), s.end());
  d.push_back(0);
  return d;
}

// Text up to the first zero byte, or all of it when there is none; a missing value gives "".
std::string ValueText(const Value* v) {
  if (!v) return "";
  std::string s(v->data.begin(), v->data.end());
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

// An empty entry, i.e. two zeros in a row, ends the list, so "a\0b\0\0" gives {"a", "b"}; text
// after the last zero is still kept even without a terminator.
std::vector<std::string> MultiTexts(const Value* v) {
  std::vector<std::string> out;
  if (!v) return out;
  std::string cur;
  for (BYTE b : v->data) {
    if (b == 0) {
      if (cur.empty()) break;
      out.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(b);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Each text with its zero, then a closing zero: {"a"} gives a,0,0. An empty list gives two zeros
// so the data still reads as an empty multi-string.
std::vector<BYTE> MultiValue(const std::vector<std::string>& texts) {
  std::vector<BYTE> d;
  for (const auto& t : texts) {
    d.insert(d.end(), t.begin(), t.end());
    d.push_back(0);
  }
  d.push_back(0);
  if (texts.empty()) d.push_back(0);
  return d;
}

// GuidToString writes upper-case hex; stored ClassGUID values and interface GUID key names use
// lower case with the braces kept.
std::string GuidValueText(const GUID& g) { return LowerText(velto::GuidToString(g)); }

// Every device key (three levels below Enum) with its instance id, in registry order.
void ListDevices(Transaction& tx, std::vector<std::pair<std::string, Key*>>* out) {
  // Keys at other depths are skipped; a missing Enum key leaves *out unchanged. The Key pointers
  // come from tx.
  LONG err;
  Key* en = tx.Find(KeyPath{HiveId::Machine, kEnumPath}, &err);
  if (!en) return;
  for (const auto& e : en->subkeys)
    for (const auto& d : e->subkeys)
      for (const auto& i : d->subkeys)
        out->push_back({e->name + "\\" + d->name + "\\" + i->name, i.get()});
}

Key* FindDevice(Transaction& tx, const std::string& id, LONG* err) {
  std::vector<std::string> parts;
  // A malformed id reports ERROR_FILE_NOT_FOUND, the same code as an id whose key is missing.
  if (!SplitInstanceId(id, &parts)) {
    *err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return tx.Find(EnumKeyPath(parts), err);
}

bool DeviceClassIs(Key* dev, const GUID& g) {
  GUID stored;
  // False when ClassGUID is missing or does not parse, so such a device belongs to no class.
  return velto::GuidFromString(ValueText(dev->FindValue("ClassGUID")), &stored) && stored == g;
}

bool PresentIn(Transaction& tx, const std::string& id) {
  if (IsRootEnumerated(id)) return true;
  LONG err;
  Key* p = tx.Find(KeyPath{HiveId::Hardware, kPresentPath}, &err);
  return p && p->FindValue(id);
}

// Adding writes DWORD 1 only when the value is absent, so the Hardware hive is marked dirty only
// on a real change. Clearing when the Present key does not exist counts as success.
LONG SetPresentIn(Transaction& tx, const std::string& id, bool present) {
  LONG err = ERROR_SUCCESS;
  if (present) {
    Key* p = tx.Create(KeyPath{HiveId::Hardware, kPresentPath}, &err, nullptr);
    if (!p) return err;
    if (!p->FindValue(id)) {
      p->SetValue(id, kRegDword, {1, 0, 0, 0});
      tx.MarkDirty(HiveId::Hardware);
    }
    return ERROR_SUCCESS;
  }
  Key* p = tx.Find(KeyPath{HiveId::Hardware, kPresentPath}, &err);
  if (!p) return err == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : err;
  if (p->RemoveValue(id)) tx.MarkDirty(HiveId::Hardware);
  return ERROR_SUCCESS;
}

std::string DefaultDevicePath(const std::string& id, const GUID& g) {
  // The scan starts at index 4 so the "\\?\" prefix keeps its backslashes: USB\VID_1\5 gives
  // \\?\USB#VID_1#5#{...} with the GUID in lower case.
  std::string p = "\\\\?\\" + id;
  for (size_t i = 4; i < p.size(); ++i)
    if (p[i] == '\\') p[i] = '#';
  return p + "#" + GuidValueText(g);
}

// Key names cannot hold a backslash, so every one becomes '#', the prefix included: \\?\X#Y gives
// ##?#X#Y.
std::string InterfaceKeyName(const std::string& devicePath) {
  std::string n = devicePath;
  for (char& c : n)
    if (c == '\\') c = '#';
  return n;
}

// One interface as read from the store: owning instance id, interface GUID and device path.
struct InterfaceEntry {
  std::string instanceId;
  GUID guid;
  std::string devicePath;
};

// Interfaces of one GUID (null: every GUID) in registration order.
std::vector<InterfaceEntry> ListInterfaces(Transaction& tx, const GUID* guid) {
  // GUID subkeys whose names do not parse are skipped; a missing DeviceInstance or DevicePath
  // reads as "".
  std::vector<InterfaceEntry> out;
  LONG err;
  Key* root = tx.Find(KeyPath{HiveId::Machine, kInterfacesPath}, &err);
  if (!root) return out;
  for (const auto& g : root->subkeys) {
    GUID gk;
    if (!velto::GuidFromString(g->name, &gk) || (guid && !(gk == *guid))) continue;
    for (const auto& i : g->subkeys)
      out.push_back({ValueText(i->FindValue("DeviceInstance")), gk, ValueText(i->FindValue("DevicePath"))});
  }
  return out;
}

LONG RegisterInterfaceIn(Transaction& tx, const std::string& id, const GUID& g,
                         const std::string& path) {
  // An empty path is replaced by the path DefaultDevicePath builds from the id and GUID.
  std::string devicePath = path.empty() ? DefaultDevicePath(id, g) : path;
  KeyPath kp{HiveId::Machine, kInterfacesPath};
  kp.comps.push_back(GuidValueText(g));
  kp.comps.push_back(InterfaceKeyName(devicePath));
  // The path is checked after the key path is built but before tx.Create, so a refused path leaves
  // the store unchanged.
  LONG err = ERROR_SUCCESS;
  // A path that cannot be a key name (control characters) is refused.
  for (unsigned char c : devicePath)
    if (c < 0x20) return ERROR_INVALID_PARAMETER;
  Key* k = tx.Create(kp, &err, nullptr);
  if (!k) return err;
  k->SetValue("DeviceInstance", kRegSz, TextValue(id));
  k->SetValue("DevicePath", kRegSz, TextValue(devicePath));
  tx.MarkDirty(HiveId::Machine);
  return ERROR_SUCCESS;
}

void RemoveInterfacesOf(Transaction& tx, const std::string& id) {
  LONG err;
  Key* root = tx.Find(KeyPath{HiveId::Machine, kInterfacesPath}, &err);
  if (!root) return;
  for (const auto& g : root->subkeys) {
    // Names are gathered first and removed after the inner loop, so subkeys is not changed while
    // it is iterated; GUID keys left empty stay in place.
    std::vector<std::string> gone;
    for (const auto& i : g->subkeys)
      if (NamesEqual(ValueText(i->FindValue("DeviceInstance")), id)) gone.push_back(i->name);
    for (const auto& n : gone) g->RemoveSubkey(n);
    if (!gone.empty()) tx.MarkDirty(HiveId::Machine);
  }
}

// ---- Device information lists ---------------------------------------------------------------

struct Element {
  std::string instanceId;
  GUID classGuid{};
  std::string className;
  // False for an element made by SetupDiCreateDeviceInfo until DIF_REGISTERDEVICE commits its key;
  // until then property calls use pending instead of the registry.
  bool registered = true;
  // Set after DIF_REMOVE commits. The element stays in the vector so index + 1 values already
  // given out in Reserved keep naming the same entry.
  bool removed = false;
  // Keyed by SPDRP code, each holding the registry type and data to write when the element is
  // registered.
  std::map<DWORD, std::pair<DWORD, std::vector<BYTE>>> pending;  // properties before registering
  SP_DEVINSTALL_PARAMS installParams{};
  // Parameters from SetupDiSetClassInstallParams for this device; they take precedence over the
  // list's own propChange in DIF_PROPERTYCHANGE.
  std::optional<SP_PROPCHANGE_PARAMS> propChange;
};

struct InterfaceItem {
  // Index into elements; SP_DEVICE_INTERFACE_DATA.Reserved holds the index into interfaces plus
  // one.
  size_t element;
  GUID guid;
  std::string devicePath;
};

struct DevInfoList {
  // Set for a list made for one setup class; then SetupDiOpenDeviceInfo and
  // SetupDiCreateDeviceInfo refuse devices of any other class with ERROR_CLASS_MISMATCH.
  bool hasClass = false;
  GUID classGuid{};
  std::vector<Element> elements;
  std::vector<InterfaceItem> interfaces;
  std::optional<SP_PROPCHANGE_PARAMS> propChange;  // for calls without a device
};

// Lists and DEVINST numbers of this process.
std::mutex g_mutex;
std::unordered_set<DevInfoList*> g_lists;
// Slot 0 is a blank so 0 is never a valid DEVINST, and slot 1 is the tree root that
// CM_Locate_DevNode hands out for an empty id.
std::vector<std::string> g_devInsts = {"", "HTREE\\ROOT\\0"};  // 1 is the root of the tree
velto::PnpHook g_hook;

DevInfoList* ListOf(HDEVINFO h) {
  velto::regstore::LeafLock lock(g_mutex);
  auto* l = static_cast<DevInfoList*>(h);
  // The handle is accepted only while it is in g_lists, so a destroyed list or a pointer never
  // handed out gives null and is not used.
  return (h && g_lists.count(l)) ? l : nullptr;
}

DEVINST DevInstOf(const std::string& id) {
  velto::regstore::LeafLock lock(g_mutex);
  // Linear search from 1; an id not yet numbered is appended, so the first unseen id after the two
  // fixed slots gets 2.
  for (size_t i = 1; i < g_devInsts.size(); ++i)
    if (NamesEqual(g_devInsts[i], id)) return static_cast<DEVINST>(i);
  g_devInsts.push_back(id);
  return static_cast<DEVINST>(g_devInsts.size() - 1);
}

HDEVINFO NewList(std::unique_ptr<DevInfoList> l) {
  velto::regstore::LeafLock lock(g_mutex);
  // Ownership passes from the unique_ptr to g_lists; SetupDiDestroyDeviceInfoList is what deletes
  // it.
  DevInfoList* raw = l.release();
  g_lists.insert(raw);
  return raw;
}

CONFIGRET CallHook(const velto::PnpEvent& ev) {
  // The hook is copied under g_mutex and run after the lock is released, so a hook that calls back
  // into these functions does not wait on the lock; no hook set means CR_SUCCESS.
  velto::PnpHook hook;
  {
    velto::regstore::LeafLock lock(g_mutex);
    hook = g_hook;
  }
  return hook ? hook(ev) : CR_SUCCESS;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Clears the last error as well as returning TRUE.
BOOL Succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The element a SP_DEVINFO_DATA names; sets the last error and gives null when it names none.
Element* ElementOf(DevInfoList* list, SP_DEVINFO_DATA* data) {
  // The check order picks the error: a bad list first, then a wrong-sized buffer, then a Reserved
  // out of range.
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  // Reserved is index + 1 as FillDevInfo writes it, so 0 means the structure was never filled from
  // this list.
  if (data->Reserved == 0 || data->Reserved > list->elements.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &list->elements[data->Reserved - 1];
}

// No bounds check; every caller here passes an index it has already checked, just appended, or
// kept from an earlier valid one, and elements never shrinks.
void FillDevInfo(const DevInfoList* list, size_t index, SP_DEVINFO_DATA* data) {
  const Element& e = list->elements[index];
  data->ClassGuid = e.classGuid;
  data->DevInst = DevInstOf(e.instanceId);
  data->Reserved = index + 1;
}

// A missing or unparsable ClassGUID leaves classGuid zero, because GuidFromString writes its
// output only on success.
Element MakeElement(const std::string& id, Key* dev) {
  Element e;
  e.instanceId = id;
  velto::GuidFromString(ValueText(dev->FindValue("ClassGUID")), &e.classGuid);
  e.className = ValueText(dev->FindValue("Class"));
  // cbSize is preset so that SetupDiGetDeviceInstallParams hands back a structure that passes its
  // own cbSize check on a later set.
  e.installParams.cbSize = sizeof(SP_DEVINSTALL_PARAMS);
  return e;
}

struct PropertyInfo {
  DWORD property;
  const char* valueName;
  DWORD type;
  // False makes SetupDiSetDeviceRegistryProperty refuse the property with
  // ERROR_INVALID_REG_PROPERTY.
  bool settable;
};
// Class, ClassGUID and Driver cannot be set through SetupDiSetDeviceRegistryProperty: the first
// two come from device creation, Driver from UpdateDriverForPlugAndPlayDevices.
const PropertyInfo kProperties[] = {
    {SPDRP_DEVICEDESC, "DeviceDesc", kRegSz, true},
    {SPDRP_HARDWAREID, "HardwareID", kRegMultiSz, true},
    {SPDRP_COMPATIBLEIDS, "CompatibleIDs", kRegMultiSz, true},
    {SPDRP_SERVICE, "Service", kRegSz, true},
    {SPDRP_CLASS, "Class", kRegSz, false},
    {SPDRP_CLASSGUID, "ClassGUID", kRegSz, false},
    {SPDRP_DRIVER, "Driver", kRegSz, false},
    {SPDRP_CONFIGFLAGS, "ConfigFlags", kRegDword, true},
    {SPDRP_MFG, "Mfg", kRegSz, true},
    {SPDRP_FRIENDLYNAME, "FriendlyName", kRegSz, true},
};

// Linear scan of kProperties; an unknown code gives null, which callers turn into
// ERROR_INVALID_REG_PROPERTY.
const PropertyInfo* PropertyOf(DWORD property) {
  for (const auto& p : kProperties)
    if (p.property == property) return &p;
  return nullptr;
}

// The number after "COM" of a port name such as "COM12"; 0 when it is not one.
DWORD PortNumber(const std::string& name) {
  if (name.size() < 4 || !NamesEqual(name.substr(0, 3), "COM")) return 0;
  DWORD n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    // The n > 1000 test runs before the next multiply, so long digit runs give 0 instead of
    // overflowing: COM12 gives 12, while COM12345 has n = 1234 on reaching the 5 and gives 0. COM0
    // also gives 0 and so counts as no port.
    if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 1000) return 0;
    n = n * 10 + static_cast<DWORD>(name[i] - '0');
  }
  return n;
}

// Deletes a device: its Enum key (and parents left empty), interfaces and presence. The port
// name it held goes into *portName.
LONG RemoveDeviceIn(Transaction& tx, const std::string& id, std::string* portName) {
  std::vector<std::string> parts;
  if (!SplitInstanceId(id, &parts)) return ERROR_FILE_NOT_FOUND;
  LONG err = ERROR_SUCCESS;
  Key* dev = tx.Find(EnumKeyPath(parts), &err);
  if (!dev) return err;
  // The port name is read before the key is removed, since Device Parameters goes with it.
  if (DeviceClassIs(dev, GUID_DEVCLASS_PORTS))
    if (Key* hw = dev->FindSubkey(kHardwareKeyName)) *portName = ValueText(hw->FindValue("PortName"));
  if (!tx.Remove(EnumKeyPath(parts), &err)) return err;
  // Walks up from the device key (depth 2) to the enumerator key (depth 1), removing each only
  // when it has no subkeys and no values; the first non-empty key stops the walk. Removing the
  // only instance under ROOT\PORTS drops PORTS, and ROOT too when nothing else is under it.
  for (int depth = 2; depth >= 1; --depth) {
    std::vector<std::string> up(parts.begin(), parts.begin() + depth);
    Key* k = tx.Find(EnumKeyPath(up), &err);
    if (!k || !k->subkeys.empty() || !k->values.empty()) break;
    tx.Remove(EnumKeyPath(up), &err);
  }
  RemoveInterfacesOf(tx, id);
  // Presence is cleared last; a missing Present key counts as success.
  return SetPresentIn(tx, id, false);
}

LONG ReleaseComNumber(DWORD n) {
  HCOMDB db;
  LONG r = ComDBOpen(&db);
  if (r != ERROR_SUCCESS) return r;
  r = ComDBReleasePort(db, n);
  // The database is closed whether or not the release succeeded, and the release result is what is
  // returned.
  ComDBClose(db);
  return r;
}

std::string ReadText(const std::string& path, bool* ok) {
  std::string text;
  *ok = velto::fileutil::ReadFile(velto::NativePath(path), &text);
  return text;
}

}  // namespace

// ---- SetupDi -----------------------------------------------------------------------------------

HDEVINFO SetupDiGetClassDevs(const GUID* classGuid, const char* enumerator, void* hwndParent,
                             DWORD flags) {
  // With DIGCF_DEVICEINTERFACE the GUID names an interface class and the list holds the devices
  // having such interfaces; otherwise it names a setup class.
  bool interfaces = flags & DIGCF_DEVICEINTERFACE;
  bool all = flags & DIGCF_ALLCLASSES;
  // A GUID is required unless DIGCF_ALLCLASSES asks for every class.
  if (!classGuid && !all) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto list = std::make_unique<DevInfoList>();
  // Only a plain setup-class list becomes class-bound; interface and all-classes lists accept any
  // class later.
  if (classGuid && !interfaces && !all) {
    list->hasClass = true;
    list->classGuid = *classGuid;
  }
  Transaction tx(false);
  LONG err = ERROR_SUCCESS;
  // Both hives are opened up front; the Hardware hive is read by PresentIn when DIGCF_PRESENT is
  // given.
  if (!tx.Root(HiveId::Machine, &err) || !tx.Root(HiveId::Hardware, &err)) {
    SetLastError(static_cast<DWORD>(err));
    return INVALID_HANDLE_VALUE;
  }
  std::vector<std::pair<std::string, Key*>> devices;
  ListDevices(tx, &devices);
  auto wanted = [&](const std::string& id) {
    // The enumerator is compared with the first component of the id, so "ROOT" matches
    // ROOT\PORTS\0000; null or empty means no enumerator filter.
    if (enumerator && *enumerator && !NamesEqual(id.substr(0, id.find('\\')), enumerator)) return false;
    return !(flags & DIGCF_PRESENT) || PresentIn(tx, id);
  };
  if (interfaces) {
    // Interfaces whose DeviceInstance names no Enum key, or whose device fails the filter, are
    // dropped. A device with several interfaces becomes one element that each InterfaceItem points
    // to by index.
    for (const InterfaceEntry& ie : ListInterfaces(tx, all ? nullptr : classGuid)) {
      auto dev = std::find_if(devices.begin(), devices.end(),
                              [&](const auto& d) { return NamesEqual(d.first, ie.instanceId); });
      if (dev == devices.end() || !wanted(dev->first)) continue;
      size_t index = list->elements.size();
      for (size_t i = 0; i < list->elements.size(); ++i)
        if (NamesEqual(list->elements[i].instanceId, dev->first)) index = i;
      if (index == list->elements.size()) list->elements.push_back(MakeElement(dev->first, dev->second));
      list->interfaces.push_back({index, ie.guid, ie.devicePath});
    }
  } else {
    for (const auto& d : devices) {
      // Setup-class mode: devices with an unreadable ClassGUID match only an all-classes list.
      if (!all && !DeviceClassIs(d.second, *classGuid)) continue;
      if (!wanted(d.first)) continue;
      list->elements.push_back(MakeElement(d.first, d.second));
    }
  }
  SetLastError(ERROR_SUCCESS);
  return NewList(std::move(list));
}

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, void* hwndParent) {
  auto list = std::make_unique<DevInfoList>();
  if (classGuid) {
    list->hasClass = true;
    list->classGuid = *classGuid;
  }
  SetLastError(ERROR_SUCCESS);
  return NewList(std::move(list));
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h) {
  velto::regstore::LeafLock lock(g_mutex);
  auto* l = static_cast<DevInfoList*>(h);
  // A handle that is null or not in g_lists, a second destroy included, fails with
  // ERROR_INVALID_HANDLE; only a recorded pointer is deleted.
  if (!h || !g_lists.erase(l)) return Fail(ERROR_INVALID_HANDLE);
  delete l;
  return Succeed();
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, SP_DEVINFO_DATA* device) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  // Indices run from 0 to size - 1, and ERROR_NO_MORE_ITEMS past the end ends the caller's loop;
  // removed elements are still enumerated.
  if (index >= list->elements.size()) return Fail(ERROR_NO_MORE_ITEMS);
  FillDevInfo(list, index, device);
  return Succeed();
}

BOOL SetupDiOpenDeviceInfo(HDEVINFO h, const char* instanceId, void* hwndParent, DWORD flags,
                           SP_DEVINFO_DATA* device) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (!instanceId) return Fail(ERROR_INVALID_PARAMETER);
  if (device && device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  Element e;
  {
    Transaction tx(false);
    LONG err = ERROR_SUCCESS;
    Key* dev = FindDevice(tx, instanceId, &err);
    // ERROR_BADDB passes through; any other failure, a malformed id included, becomes
    // ERROR_NO_SUCH_DEVINST.
    if (!dev) return Fail(err == ERROR_BADDB ? ERROR_BADDB : ERROR_NO_SUCH_DEVINST);
    std::vector<std::string> parts;
    SplitInstanceId(instanceId, &parts);
    std::vector<std::pair<std::string, Key*>> devices;
    ListDevices(tx, &devices);
    // The element keeps the id as ListDevices spells it for the matching key rather than the
    // caller's text.
    std::string stored = instanceId;
    for (const auto& d : devices)
      if (NamesEqual(d.first, instanceId)) stored = d.first;
    e = MakeElement(stored, dev);
  }
  // The class test uses the ClassGUID stored on the device key, after the key has been read.
  if (list->hasClass && !(e.classGuid == list->classGuid)) return Fail(ERROR_CLASS_MISMATCH);
  size_t index = list->elements.size();
  // A live element for the same id is reused, so opening a device twice gives the same Reserved; a
  // removed one is passed over and a fresh element is appended.
  for (size_t i = 0; i < list->elements.size(); ++i)
    if (NamesEqual(list->elements[i].instanceId, e.instanceId) && !list->elements[i].removed) index = i;
  if (index == list->elements.size()) list->elements.push_back(e);
  if (device) FillDevInfo(list, index, device);
  return Succeed();
}

BOOL SetupDiGetDeviceInstanceId(HDEVINFO h, SP_DEVINFO_DATA* device, char* buffer,
                                DWORD bufferSize, DWORD* requiredSize) {
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return FALSE;
  // The size counts the terminating zero: ROOT\PORTS\0000 has 15 characters, so need is 16. It is
  // stored before the buffer check so a call with no buffer learns it.
  DWORD need = static_cast<DWORD>(e->instanceId.size() + 1);
  if (requiredSize) *requiredSize = need;
  if (!buffer || bufferSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, e->instanceId.c_str(), need);
  return Succeed();
}

BOOL SetupDiCreateDeviceInfo(HDEVINFO h, const char* deviceName, const GUID* classGuid,
                             const char* deviceDescription, void* hwndParent, DWORD creationFlags,
                             SP_DEVINFO_DATA* device) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (!deviceName || !*deviceName || !classGuid) return Fail(ERROR_INVALID_PARAMETER);
  if (device && device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (list->hasClass && !(list->classGuid == *classGuid)) return Fail(ERROR_CLASS_MISMATCH);
  // The element exists only in this list until DIF_REGISTERDEVICE writes its key.
  Element e;
  e.classGuid = *classGuid;
  e.registered = false;
  e.installParams.cbSize = sizeof(SP_DEVINSTALL_PARAMS);
  {
    Transaction tx(false);
    LONG err = ERROR_SUCCESS;
    if (!tx.Root(HiveId::Machine, &err)) return Fail(static_cast<DWORD>(err));
    // An id is taken when its Enum key exists or a live element of this list already has it;
    // elements of other lists are not consulted.
    auto taken = [&](const std::string& id) {
      LONG e2;
      if (FindDevice(tx, id, &e2)) return true;
      for (const auto& other : list->elements)
        if (NamesEqual(other.instanceId, id) && !other.removed) return true;
      return false;
    };
    // With DICD_GENERATE_ID the name becomes ROOT\<NAME>\NNNN, trying 0000 to 9999 and keeping the
    // first free one: "Ports" with ROOT\PORTS\0000 taken gives ROOT\PORTS\0001. The name as given,
    // not upper-cased, becomes className.
    if (creationFlags & DICD_GENERATE_ID) {
      std::string name = deviceName;
      if (name.find('\\') != std::string::npos) return Fail(ERROR_INVALID_DEVINST_NAME);
      e.className = name;
      for (int n = 0; n < 10000 && e.instanceId.empty(); ++n) {
        char num[16];
        std::snprintf(num, sizeof num, "%04d", n);
        std::string id = "ROOT\\" + Upper(name) + "\\" + num;
        if (!taken(id)) e.instanceId = id;
      }
      if (e.instanceId.empty()) return Fail(ERROR_DEVINST_ALREADY_EXISTS);
    } else {
      // Without DICD_GENERATE_ID the name must already be a full three-part instance id.
      std::vector<std::string> parts;
      if (!SplitInstanceId(deviceName, &parts)) return Fail(ERROR_INVALID_DEVINST_NAME);
      if (taken(deviceName)) return Fail(ERROR_DEVINST_ALREADY_EXISTS);
      e.instanceId = deviceName;
    }
  }
  // With no class name given, ports and system GUIDs get one; other GUIDs keep it empty and no
  // Class value is written at registration.
  if (e.className.empty()) {
    if (*classGuid == GUID_DEVCLASS_PORTS) e.className = "Ports";
    else if (*classGuid == GUID_DEVCLASS_SYSTEM) e.className = "System";
  }
  // The description waits in pending under SPDRP_DEVICEDESC, so registration writes it as
  // DeviceDesc.
  if (deviceDescription && *deviceDescription)
    e.pending[SPDRP_DEVICEDESC] = {kRegSz, TextValue(deviceDescription)};
  list->elements.push_back(e);
  if (device) FillDevInfo(list, list->elements.size() - 1, device);
  return Succeed();
}

BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO h, SP_DEVINFO_DATA* device, DWORD property,
                                      DWORD* propertyRegDataType, BYTE* buffer, DWORD bufferSize,
                                      DWORD* requiredSize) {
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return FALSE;
  const PropertyInfo* info = PropertyOf(property);
  if (!info) return Fail(ERROR_INVALID_REG_PROPERTY);
  // A null buffer is allowed only with size 0, which makes the call a size query.
  if (!buffer && bufferSize) return Fail(ERROR_INVALID_PARAMETER);
  DWORD type;
  std::vector<BYTE> data;
  // An unregistered element answers from pending; a registered one reads the device key again on
  // every call.
  if (!e->registered) {
    auto it = e->pending.find(property);
    if (it == e->pending.end()) return Fail(ERROR_INVALID_DATA);
    type = it->second.first;
    data = it->second.second;
  } else {
    if (e->removed) return Fail(ERROR_NO_SUCH_DEVINST);
    Transaction tx(false);
    LONG err = ERROR_SUCCESS;
    Key* dev = FindDevice(tx, e->instanceId, &err);
    if (!dev) return Fail(err == ERROR_BADDB ? ERROR_BADDB : ERROR_NO_SUCH_DEVINST);
    Value* v = dev->FindValue(info->valueName);
    if (!v) return Fail(ERROR_INVALID_DATA);
    type = v->type;
    data = v->data;
  }
  // The size and type are reported before the size check: 6 bytes of data with bufferSize 0 sets
  // requiredSize to 6 and fails with ERROR_INSUFFICIENT_BUFFER.
  DWORD need = static_cast<DWORD>(data.size());
  if (requiredSize) *requiredSize = need;
  if (propertyRegDataType) *propertyRegDataType = type;
  if (bufferSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // Empty data skips the copy, so a null buffer succeeds when the value is empty.
  if (need) std::memcpy(buffer, data.data(), need);
  return Succeed();
}

BOOL SetupDiSetDeviceRegistryProperty(HDEVINFO h, SP_DEVINFO_DATA* device, DWORD property,
                                      const BYTE* buffer, DWORD bufferSize) {
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return FALSE;
  const PropertyInfo* info = PropertyOf(property);
  if (!info || !info->settable) return Fail(ERROR_INVALID_REG_PROPERTY);
  if (!buffer && bufferSize) return Fail(ERROR_INVALID_PARAMETER);
  // DWORD properties take exactly 4 bytes; a null buffer, which the check above allows only with
  // size 0, deletes the property instead.
  if (info->type == kRegDword && buffer && bufferSize != 4) return Fail(ERROR_INVALID_DATA);
  bool erase = !buffer;
  std::vector<BYTE> data(buffer, buffer + bufferSize);
  // An unregistered element only updates pending; nothing reaches the registry until
  // DIF_REGISTERDEVICE.
  if (!e->registered) {
    if (erase) e->pending.erase(property);
    else e->pending[property] = {info->type, data};
    return Succeed();
  }
  if (e->removed) return Fail(ERROR_NO_SUCH_DEVINST);
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  Key* dev = FindDevice(tx, e->instanceId, &err);
  if (!dev) return Fail(err == ERROR_BADDB ? ERROR_BADDB : ERROR_NO_SUCH_DEVINST);
  // The hive is marked dirty and committed whether or not the value was there to delete.
  if (erase) dev->RemoveValue(info->valueName);
  else dev->SetValue(info->valueName, info->type, data);
  tx.MarkDirty(HiveId::Machine);
  err = tx.Commit();
  return err == ERROR_SUCCESS ? Succeed() : Fail(static_cast<DWORD>(err));
}

HKEY SetupDiOpenDevRegKey(HDEVINFO h, SP_DEVINFO_DATA* device, DWORD scope, DWORD hwProfile,
                          DWORD keyType, REGSAM samDesired) {
  HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return invalid;
  // Only DIREG_DEV, the device's hardware key, is supported.
  if (keyType != DIREG_DEV) {
    SetLastError(ERROR_INVALID_FLAGS);
    return invalid;
  }
  if (!e->registered) {
    SetLastError(ERROR_DEVINFO_NOT_REGISTERED);
    return invalid;
  }
  if (e->removed) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return invalid;
  }
  std::vector<std::string> parts;
  SplitInstanceId(e->instanceId, &parts);
  KeyPath hw = EnumKeyPath(parts);
  {
    Transaction tx(true);
    LONG err = ERROR_SUCCESS;
    Key* dev = tx.Find(hw, &err);
    if (!dev) {
      SetLastError(err == ERROR_BADDB ? ERROR_BADDB : ERROR_NO_SUCH_DEVINST);
      return invalid;
    }
    // The Device Parameters subkey is created and committed in its own transaction, closed at the
    // end of this block, before RegOpenKeyEx looks for it.
    if (!dev->FindSubkey(kHardwareKeyName)) {
      dev->AddSubkey(kHardwareKeyName);
      tx.MarkDirty(HiveId::Machine);
      if ((err = tx.Commit()) != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(err));
        return invalid;
      }
    }
  }
  std::string sub;
  // Builds SYSTEM\CurrentControlSet\Enum\<enumerator>\<device>\<instance>\Device Parameters
  // relative to HKEY_LOCAL_MACHINE.
  for (const auto& c : hw.comps) sub += c + "\\";
  sub += kHardwareKeyName;
  HKEY key = nullptr;
  LONG r = RegOpenKeyEx(HKEY_LOCAL_MACHINE, sub.c_str(), 0, samDesired, &key);
  if (r != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(r));
    return invalid;
  }
  SetLastError(ERROR_SUCCESS);
  return key;
}

BOOL SetupDiSetClassInstallParams(HDEVINFO h, SP_DEVINFO_DATA* device,
                                  SP_CLASSINSTALL_HEADER* params, DWORD paramsSize) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  // Without a device the parameters go to the list and apply to every element lacking its own.
  std::optional<SP_PROPCHANGE_PARAMS>* slot = &list->propChange;
  if (device) {
    Element* e = ElementOf(list, device);
    if (!e) return FALSE;
    slot = &e->propChange;
  }
  // Null parameters clear the chosen slot.
  if (!params) {
    slot->reset();
    return Succeed();
  }
  if (params->cbSize != sizeof(SP_CLASSINSTALL_HEADER)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (params->InstallFunction != DIF_PROPERTYCHANGE) return Fail(ERROR_INVALID_PARAMETER);
  if (paramsSize < sizeof(SP_PROPCHANGE_PARAMS)) return Fail(ERROR_INVALID_PARAMETER);
  SP_PROPCHANGE_PARAMS p;
  // The whole SP_PROPCHANGE_PARAMS is copied from the header's address, which is why paramsSize
  // must cover the full structure, not just the header.
  std::memcpy(&p, params, sizeof p);
  // StateChange must fall within DICS_ENABLE to DICS_STOP.
  if (p.StateChange < DICS_ENABLE || p.StateChange > DICS_STOP) return Fail(ERROR_INVALID_PARAMETER);
  *slot = p;
  return Succeed();
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO h, SP_DEVINFO_DATA* device) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (function != DIF_REMOVE && function != DIF_PROPERTYCHANGE && function != DIF_REGISTERDEVICE)
    return Succeed();  // the default handling of other functions has nothing to do here
  if (!device) return Fail(ERROR_NO_DEVICE_SELECTED);
  Element* e = ElementOf(list, device);
  if (!e) return FALSE;

  // Registering needs an element still in memory and no key for its id; it writes ClassGUID,
  // Class, every pending property and Device Parameters in one transaction. No presence is
  // written, so a non-root id registered this way is not present until SetDevicePresent marks it.
  if (function == DIF_REGISTERDEVICE) {
    if (e->registered) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::string> parts;
    SplitInstanceId(e->instanceId, &parts);
    Transaction tx(true);
    LONG err = ERROR_SUCCESS;
    if (FindDevice(tx, e->instanceId, &err)) return Fail(ERROR_DEVINST_ALREADY_EXISTS);
    bool created = false;
    Key* dev = tx.Create(EnumKeyPath(parts), &err, &created);
    if (!dev) return Fail(static_cast<DWORD>(err));
    dev->SetValue("ClassGUID", kRegSz, TextValue(GuidValueText(e->classGuid)));
    if (!e->className.empty()) dev->SetValue("Class", kRegSz, TextValue(e->className));
    for (const auto& [prop, value] : e->pending)
      dev->SetValue(PropertyOf(prop)->valueName, value.first, value.second);
    dev->AddSubkey(kHardwareKeyName);
    tx.MarkDirty(HiveId::Machine);
    if ((err = tx.Commit()) != ERROR_SUCCESS) return Fail(static_cast<DWORD>(err));
    // The element flips to registered only after a successful commit; a failed commit leaves
    // pending intact for another try.
    e->registered = true;
    e->pending.clear();
    return Succeed();
  }

  if (!e->registered) return Fail(ERROR_DEVINFO_NOT_REGISTERED);
  if (e->removed) return Fail(ERROR_NO_SUCH_DEVINST);

  if (function == DIF_REMOVE) {
    std::string portName;
    {
      Transaction tx(true);
      LONG err = RemoveDeviceIn(tx, e->instanceId, &portName);
      if (err == ERROR_FILE_NOT_FOUND) return Fail(ERROR_NO_SUCH_DEVINST);
      if (err != ERROR_SUCCESS) return Fail(static_cast<DWORD>(err));
      // The port class installer gives the COM number back to the database.
      if (DWORD n = PortNumber(portName)) {
        if (n <= COMDB_MAX_PORTS_ARBITRATED && (err = ReleaseComNumber(n)) != ERROR_SUCCESS)
          return Fail(static_cast<DWORD>(err));
      }
      if ((err = tx.Commit()) != ERROR_SUCCESS) return Fail(static_cast<DWORD>(err));
    }
    // From here the element answers ERROR_NO_SUCH_DEVINST; the DOS name and the hook are handled
    // only after the commit succeeded.
    e->removed = true;
    // The port driver drops its DOS name when its device goes.
    if (PortNumber(portName)) DefineDosDevice(DDD_REMOVE_DEFINITION, portName.c_str(), nullptr);
    CallHook({velto::PnpEvent::Removed, e->instanceId, 0});
    return Succeed();
  }

  // DIF_PROPERTYCHANGE
  std::optional<SP_PROPCHANGE_PARAMS> params = e->propChange ? e->propChange : list->propChange;
  DWORD change = params ? params->StateChange : DICS_PROPCHANGE;
  if (change == DICS_ENABLE || change == DICS_DISABLE) {
    Transaction tx(true);
    LONG err = ERROR_SUCCESS;
    Key* dev = FindDevice(tx, e->instanceId, &err);
    if (!dev) return Fail(err == ERROR_BADDB ? ERROR_BADDB : ERROR_NO_SUCH_DEVINST);
    DWORD flags = 0;
    // ConfigFlags is read little-endian; a value that is missing or not 4 bytes counts as 0. Flags
    // 0x10 become 0x11 on disable and go back to 0x10 on enable.
    if (Value* v = dev->FindValue("ConfigFlags"); v && v->data.size() == 4)
      flags = v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (static_cast<DWORD>(v->data[3]) << 24);
    flags = change == DICS_DISABLE ? (flags | kConfigFlagDisabled) : (flags & ~kConfigFlagDisabled);
    dev->SetValue("ConfigFlags", kRegDword,
                  {static_cast<BYTE>(flags), static_cast<BYTE>(flags >> 8),
                   static_cast<BYTE>(flags >> 16), static_cast<BYTE>(flags >> 24)});
    tx.MarkDirty(HiveId::Machine);
    if ((err = tx.Commit()) != ERROR_SUCCESS) return Fail(static_cast<DWORD>(err));
  } else {
    Transaction tx(false);
    LONG err = ERROR_SUCCESS;
    if (!FindDevice(tx, e->instanceId, &err)) return Fail(err == ERROR_BADDB ? ERROR_BADDB : ERROR_NO_SUCH_DEVINST);
  }
  // A hook failure becomes ERROR_GEN_FAILURE, even though any ConfigFlags change has already been
  // committed.
  if (CallHook({velto::PnpEvent::PropertyChange, e->instanceId, change}) != CR_SUCCESS)
    return Fail(ERROR_GEN_FAILURE);
  return Succeed();
}

BOOL SetupDiGetDeviceInstallParams(HDEVINFO h, SP_DEVINFO_DATA* device,
                                   SP_DEVINSTALL_PARAMS* params) {
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return FALSE;
  // The caller's structure must carry the right cbSize before the stored parameters are copied
  // over it whole.
  if (!params || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS)) return Fail(ERROR_INVALID_USER_BUFFER);
  *params = e->installParams;
  return Succeed();
}

BOOL SetupDiSetDeviceInstallParams(HDEVINFO h, SP_DEVINFO_DATA* device,
                                   SP_DEVINSTALL_PARAMS* params) {
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return FALSE;
  if (!params || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS)) return Fail(ERROR_INVALID_USER_BUFFER);
  // The structure is stored as given, cbSize included, for later get calls to hand back.
  e->installParams = *params;
  return Succeed();
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO h, SP_DEVINFO_DATA* device,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 SP_DEVICE_INTERFACE_DATA* interfaceData) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (!interfaceClassGuid) return Fail(ERROR_INVALID_PARAMETER);
  if (!interfaceData || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return Fail(ERROR_INVALID_USER_BUFFER);
  // 0 means every element; otherwise only interfaces whose element index + 1 equals the device's
  // Reserved.
  size_t only = 0;
  if (device) {
    if (!ElementOf(list, device)) return FALSE;
    only = device->Reserved;
  }
  // A list made by class learns the interfaces of its devices on first demand.
  {
    Transaction tx(false);
    std::vector<InterfaceEntry> known = ListInterfaces(tx, interfaceClassGuid);
    // This runs on every call, so interfaces registered after the list was made appear too; an
    // entry already in the list with the same element, GUID and path is not added twice.
    for (size_t i = 0; i < list->elements.size(); ++i) {
      for (const InterfaceEntry& ie : known) {
        if (!NamesEqual(ie.instanceId, list->elements[i].instanceId)) continue;
        bool have = false;
        for (const auto& it : list->interfaces)
          have = have || (it.element == i && it.guid == ie.guid && it.devicePath == ie.devicePath);
        if (!have) list->interfaces.push_back({i, ie.guid, ie.devicePath});
      }
    }
  }
  DWORD seen = 0;
  // memberIndex counts only interfaces of the asked GUID, and of the device when one was given.
  // With interfaces A(g1), B(g2), C(g1), index 1 for g1 picks C, and Reserved becomes 3.
  for (size_t k = 0; k < list->interfaces.size(); ++k) {
    const InterfaceItem& it = list->interfaces[k];
    if (!(it.guid == *interfaceClassGuid)) continue;
    if (only && it.element + 1 != only) continue;
    if (seen++ != memberIndex) continue;
    interfaceData->InterfaceClassGuid = it.guid;
    // Interfaces of removed devices remain in the list but are reported as not active.
    interfaceData->Flags = list->elements[it.element].removed ? 0 : 1;  // SPINT_ACTIVE
    interfaceData->Reserved = k + 1;
    return Succeed();
  }
  return Fail(ERROR_NO_MORE_ITEMS);
}

BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO h, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                     SP_DEVICE_INTERFACE_DETAIL_DATA* detail, DWORD detailSize,
                                     DWORD* requiredSize, SP_DEVINFO_DATA* device) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (!interfaceData || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      interfaceData->Reserved == 0 || interfaceData->Reserved > list->interfaces.size())
    return Fail(ERROR_INVALID_PARAMETER);
  const InterfaceItem& it = list->interfaces[interfaceData->Reserved - 1];
  // Size is the offset of DevicePath plus the path and its terminating zero.
  DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA, DevicePath) +
                                  it.devicePath.size() + 1);
  if (requiredSize) *requiredSize = need;
  // requiredSize and the device are filled before the detail buffer is checked, so a size query
  // still returns both.
  if (device) {
    if (device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    FillDevInfo(list, it.element, device);
  }
  // A null detail with size 0 is a size query and reports ERROR_INSUFFICIENT_BUFFER; a null detail
  // with a nonzero size is a bad buffer.
  if (!detail) return Fail(detailSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (detailSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(detail->DevicePath, it.devicePath.c_str(), it.devicePath.size() + 1);
  return Succeed();
}

BOOL SetupDiGetINFClass(const char* infName, GUID* classGuid, char* className,
                        DWORD classNameSize, DWORD* requiredSize) {
  if (!infName || !classGuid) return Fail(ERROR_INVALID_PARAMETER);
  bool ok;
  std::string text = ReadText(infName, &ok);
  if (!ok) return Fail(ERROR_FILE_NOT_FOUND);
  auto cls = velto::ini::GetValue(text, "Version", "Class");
  auto guid = velto::ini::GetValue(text, "Version", "ClassGUID");
  GUID g;
  // Both Class and ClassGUID must be in the Version section, the class non-empty and the GUID
  // parsable.
  if (!cls || cls->empty() || !guid || !velto::GuidFromString(*guid, &g)) return Fail(ERROR_INVALID_DATA);
  DWORD need = static_cast<DWORD>(cls->size() + 1);
  if (requiredSize) *requiredSize = need;
  *classGuid = g;
  if (!className || classNameSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(className, cls->c_str(), need);
  return Succeed();
}

BOOL UpdateDriverForPlugAndPlayDevices(void* hwndParent, const char* hardwareId,
                                       const char* fullInfPath, DWORD installFlags,
                                       BOOL* rebootRequired) {
  if (rebootRequired) *rebootRequired = FALSE;
  if (!hardwareId || !*hardwareId || !fullInfPath) return Fail(ERROR_INVALID_PARAMETER);
  bool ok;
  std::string text = ReadText(fullInfPath, &ok);
  if (!ok) return Fail(ERROR_FILE_NOT_FOUND);
  auto guidText = velto::ini::GetValue(text, "Version", "ClassGUID");
  GUID classGuid;
  if (!guidText || !velto::GuidFromString(*guidText, &classGuid)) return Fail(ERROR_INVALID_DATA);
  // Service and Reboot come from the Velto.Install section and Provider from Version; missing
  // entries mean no service, no manufacturer and no reboot.
  std::string service = velto::ini::GetValue(text, "Velto.Install", "Service").value_or("");
  std::string provider = velto::ini::GetValue(text, "Version", "Provider").value_or("");
  bool reboot = velto::ini::GetValue(text, "Velto.Install", "Reboot").value_or("0") == "1";
  struct Iface {
    GUID guid;
    std::string path;
  };
  std::vector<Iface> ifaces;
  // Each line reads as GUID = path: "{...} = \\?\X" gives the GUID with trailing blanks trimmed
  // and the path with leading blanks trimmed. A line without '=' gets an empty path, which
  // RegisterInterfaceIn turns into the default path. Any bad GUID fails before the store is
  // opened.
  for (const std::string& line : velto::ini::Lines(text, "Velto.Interfaces")) {
    size_t eq = line.find('=');
    std::string g = line.substr(0, eq);
    while (!g.empty() && (g.back() == ' ' || g.back() == '\t')) g.pop_back();
    Iface i;
    if (!velto::GuidFromString(g, &i.guid)) return Fail(ERROR_INVALID_DATA);
    if (eq != std::string::npos) {
      i.path = line.substr(eq + 1);
      size_t a = i.path.find_first_not_of(" \t");
      i.path = a == std::string::npos ? "" : i.path.substr(a);
    }
    ifaces.push_back(i);
  }

  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  if (!tx.Root(HiveId::Machine, &err) || !tx.Root(HiveId::Hardware, &err)) return Fail(static_cast<DWORD>(err));
  std::vector<std::pair<std::string, Key*>> devices;
  ListDevices(tx, &devices);
  // Driver names of all devices, present or not, are collected so a newly chosen name never
  // repeats one already in use.
  std::vector<std::string> usedDrivers;
  for (const auto& d : devices) usedDrivers.push_back(ValueText(d.second->FindValue("Driver")));
  int matched = 0;
  for (const auto& d : devices) {
    // Only present devices are considered, and one matches when any HardwareID or CompatibleIDs
    // entry equals hardwareId by NamesEqual.
    if (!PresentIn(tx, d.first)) continue;
    bool has = false;
    for (const char* prop : {"HardwareID", "CompatibleIDs"})
      for (const auto& id : MultiTexts(d.second->FindValue(prop))) has = has || NamesEqual(id, hardwareId);
    if (!has) continue;
    ++matched;
    Key* dev = d.second;
    std::string prefix = GuidValueText(classGuid) + "\\";
    std::string driver = ValueText(dev->FindValue("Driver"));
    // A Driver already under this class's "{guid}\" prefix is kept; otherwise the first unused
    // "{guid}\NNNN" is taken, e.g. "{guid}\0001" when 0000 is used. If none of 0000 to 9999 is
    // free, driver keeps its earlier text.
    if (driver.empty() || !NamesEqual(driver.substr(0, std::min(driver.size(), prefix.size())), prefix)) {
      for (int n = 0; n < 10000; ++n) {
        char num[16];
        std::snprintf(num, sizeof num, "%04d", n);
        std::string cand = prefix + num;
        bool used = false;
        for (const auto& u : usedDrivers) used = used || NamesEqual(u, cand);
        if (!used) {
          driver = cand;
          usedDrivers.push_back(cand);
          break;
        }
      }
      dev->SetValue("Driver", kRegSz, TextValue(driver));
    }
    // Service and Mfg are written only when the file gives them, so older values otherwise stay.
    if (!service.empty()) dev->SetValue("Service", kRegSz, TextValue(service));
    if (!provider.empty()) dev->SetValue("Mfg", kRegSz, TextValue(provider));
    tx.MarkDirty(HiveId::Machine);
    // A failed interface registration returns before Commit, so no device is changed by the call.
    for (const Iface& i : ifaces)
      if ((err = RegisterInterfaceIn(tx, d.first, i.guid, i.path)) != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(err));
  }
  // No matching present device means ERROR_NO_SUCH_DEVINST and nothing committed.
  if (!matched) return Fail(ERROR_NO_SUCH_DEVINST);
  if ((err = tx.Commit()) != ERROR_SUCCESS) return Fail(static_cast<DWORD>(err));
  // The reboot flag is reported only after the commit succeeded; on failure it stays FALSE from
  // the start of the call.
  if (rebootRequired) *rebootRequired = reboot ? TRUE : FALSE;
  return Succeed();
}

BOOL SetupCopyOEMInf(const char* sourceInfFileName, const char* oemSourceMediaLocation,
                     DWORD oemSourceMediaType, DWORD copyStyle, char* destinationInfFileName,
                     DWORD destinationInfFileNameSize, DWORD* requiredSize,
                     char** destinationInfFileNameComponent) {
  if (!sourceInfFileName) return Fail(ERROR_INVALID_PARAMETER);
  std::string source = velto::NativePath(sourceInfFileName);
  std::string content;
  if (!velto::fileutil::ReadFile(source, &content)) return Fail(ERROR_FILE_NOT_FOUND);
  // The base name follows the last '/' of the native path; with no '/', npos + 1 wraps to 0 and
  // the whole path is used.
  std::string baseName = source.substr(source.find_last_of('/') + 1);
  char winDir[4096];
  GetWindowsDirectory(winDir, sizeof winDir);
  std::string infDir = std::string(winDir) + "/inf";
  velto::fileutil::MakeDirs(infDir);

  std::string dest;
  DWORD copyError = ERROR_SUCCESS;
  {
    // Serialises OEM numbering with other processes.
    velto::fileutil::DirLock lock(infDir);
    std::string existing;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(infDir.c_str())) {
      while (dirent* ent = ::readdir(d)) names.push_back(ent->d_name);
      ::closedir(d);
    }
    for (const auto& n : names) {
      // Only names of at least 8 characters starting "oem" and ending ".inf" are candidates, e.g.
      // oem0.inf. One counts as the same file when its content is identical or its .src sidecar,
      // with trailing line breaks removed, holds the same base name.
      if (n.size() < 8 || n.compare(0, 3, "oem") != 0 || n.compare(n.size() - 4, 4, ".inf") != 0) continue;
      std::string path = infDir + "/" + n;
      std::string other, src;
      bool same = velto::fileutil::ReadFile(path, &other) && other == content;
      if (!same && velto::fileutil::ReadFile(path.substr(0, path.size() - 4) + ".src", &src)) {
        while (!src.empty() && (src.back() == '\n' || src.back() == '\r')) src.pop_back();
        same = NamesEqual(src, baseName);
      }
      if (same) {
        existing = path;
        break;
      }
    }
    // With SP_COPY_NOOVERWRITE an existing copy is reported but left alone and the call ends with
    // ERROR_FILE_EXISTS after filling the output; SP_COPY_REPLACEONLY with no existing copy fails.
    if (!existing.empty() && (copyStyle & SP_COPY_NOOVERWRITE)) {
      dest = existing;
      copyError = ERROR_FILE_EXISTS;
    } else if (existing.empty() && (copyStyle & SP_COPY_REPLACEONLY)) {
      return Fail(ERROR_FILE_NOT_FOUND);
    } else {
      // An existing copy is overwritten in place; otherwise the lowest oemN.inf not on disk is
      // used.
      dest = existing;
      for (int n = 0; dest.empty() && n < 100000; ++n) {
        std::string cand = infDir + "/oem" + std::to_string(n) + ".inf";
        if (::access(cand.c_str(), F_OK) != 0) dest = cand;
      }
      // The sidecar shares the stem: oem3.inf gets oem3.src holding the source base name and a
      // newline.
      std::string stem = dest.substr(0, dest.size() - 4);
      if (!velto::fileutil::WriteFileAtomic(dest, content) ||
          !velto::fileutil::WriteFileAtomic(stem + ".src", baseName + "\n"))
        return Fail(ERROR_ACCESS_DENIED);
    }
  }
  DWORD need = static_cast<DWORD>(dest.size() + 1);
  if (requiredSize) *requiredSize = need;
  // The output is filled even in the ERROR_FILE_EXISTS case; the component pointer points at the
  // file name inside the caller's buffer.
  if (destinationInfFileName) {
    if (destinationInfFileNameSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(destinationInfFileName, dest.c_str(), need);
    if (destinationInfFileNameComponent)
      *destinationInfFileNameComponent = destinationInfFileName + dest.find_last_of('/') + 1;
  }
  if (copyError != ERROR_SUCCESS) return Fail(copyError);
  return Succeed();
}

CONFIGRET CM_Locate_DevNode(DEVINST* devInst, const char* deviceId, DWORD flags) {
  if (!devInst) return CR_INVALID_POINTER;
  // A null or empty id gives 1, the root of the tree.
  if (!deviceId || !*deviceId) {
    *devInst = 1;
    return CR_SUCCESS;
  }
  Transaction tx(false);
  LONG err;
  if (!FindDevice(tx, deviceId, &err)) return CR_NO_SUCH_DEVNODE;
  *devInst = DevInstOf(deviceId);
  return CR_SUCCESS;
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, DWORD flags) {
  std::string id;
  {
    velto::regstore::LeafLock lock(g_mutex);
    // 0 and numbers never handed out fail; 1, the root, goes to the hook as an empty id meaning
    // the whole tree.
    if (devInst == 0 || devInst >= g_devInsts.size()) return CR_NO_SUCH_DEVNODE;
    id = devInst == 1 ? "" : g_devInsts[devInst];
  }
  return CallHook({velto::PnpEvent::Reenumerate, id, 0});
}

// ---- velto:: ----------------------------------------------------------------------------------

namespace velto {

std::string GuidToString(const GUID& g) {
  // The output is always 38 characters, braces included, and buf holds them with the terminating
  // zero.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool GuidFromString(const std::string& text, GUID* guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  BYTE bytes[16];
  int nb = 0;
  // i walks positions 1 to 36, requiring dashes at 9, 14, 19 and 24 and reading two hex digits per
  // byte in either case. *guid is written only after all 16 bytes parse, so a failure leaves it
  // unchanged.
  for (size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + k])));
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else return false;
    }
    bytes[nb++] = static_cast<BYTE>(v);
    i += 2;
  }
  if (nb != 16) return false;
  // Data1 to Data3 take the bytes in text order, so text beginning "{01020304-" gives Data1
  // 0x01020304.
  guid->Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
  guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
  return true;
}

void SetPnpHook(PnpHook hook) {
  velto::regstore::LeafLock lock(g_mutex);
  // Replaced under g_mutex; a CallHook already running keeps the copy it took, and an empty hook
  // makes CallHook report success.
  g_hook = std::move(hook);
}

// Creates or updates the device key directly, without a device information list. Fields left empty
// are not written, so older values on an existing key stay.
LONG InstallDevice(const DeviceRecord& device, bool present) {
  std::vector<std::string> parts;
  if (!SplitInstanceId(device.instanceId, &parts)) return ERROR_INVALID_PARAMETER;
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  // The Hardware hive is opened up front because SetPresentIn may write to it in this transaction.
  if (!tx.Root(HiveId::Hardware, &err)) return err;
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
  // Root-enumerated ids skip the presence value, as PresentIn treats them as always present.
  if (!IsRootEnumerated(device.instanceId) && (err = SetPresentIn(tx, device.instanceId, present)) != ERROR_SUCCESS)
    return err;
  return tx.Commit();
}

LONG SetDevicePresent(const std::string& instanceId, bool present) {
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  // A missing device returns FindDevice's error; a root-enumerated id then succeeds without any
  // change.
  if (!FindDevice(tx, instanceId, &err)) return err;
  if (IsRootEnumerated(instanceId)) return ERROR_SUCCESS;
  if ((err = SetPresentIn(tx, instanceId, present)) != ERROR_SUCCESS) return err;
  return tx.Commit();
}

bool IsDevicePresent(const std::string& instanceId) {
  Transaction tx(false);
  LONG err;
  // Presence counts only for a device whose Enum key exists.
  return FindDevice(tx, instanceId, &err) && PresentIn(tx, instanceId);
}

bool DeviceExists(const std::string& instanceId) {
  Transaction tx(false);
  LONG err;
  return FindDevice(tx, instanceId, &err) != nullptr;
}

// Ids are returned in the registry order of ListDevices; devices with an unreadable ClassGUID
// never match.
std::vector<std::string> DevicesOfClass(const GUID& classGuid) {
  Transaction tx(false);
  std::vector<std::pair<std::string, Key*>> devices;
  ListDevices(tx, &devices);
  std::vector<std::string> out;
  for (const auto& d : devices)
    if (DeviceClassIs(d.second, classGuid)) out.push_back(d.first);
  return out;
}

LONG RegisterDeviceInterface(const std::string& instanceId, const GUID& interfaceGuid,
                             const std::string& devicePath) {
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  // The device must exist before an interface is registered for it; an empty path gets the default
  // one.
  if (!FindDevice(tx, instanceId, &err)) return err;
  if ((err = RegisterInterfaceIn(tx, instanceId, interfaceGuid, devicePath)) != ERROR_SUCCESS) return err;
  return tx.Commit();
}

// The first interface of the GUID whose DeviceInstance matches the id gives the path; with none,
// the result is empty.
std::string DeviceInterfacePath(const std::string& instanceId, const GUID& interfaceGuid) {
  Transaction tx(false);
  for (const InterfaceEntry& ie : ListInterfaces(tx, &interfaceGuid))
    if (NamesEqual(ie.instanceId, instanceId)) return ie.devicePath;
  return "";
}

}  // namespace velto
