/*
 * Building blocks of the device store. They map instance ids to Enum key paths and convert
 * registry value bytes to and from text and multi-text lists. They also read and change device
 * keys, presence values and interface keys inside a caller's Transaction. Devices and interfaces
 * live in the Machine hive and presence in the Hardware hive; a helper that changes one calls
 * tx.MarkDirty for that hive. RemoveDeviceIn chains the device, interface and presence helpers,
 * while ReleaseComNumber and ReadText work outside any transaction.
 */
#include "DeviceKeys.h"

#include "StoredFile.h"

#include <cctype>
#include <cstddef>

#include "ComDB.h"
#include "FileUtil.h"
#include "SystemFolders.h"

namespace velto::devstore {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string LowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An id is valid only when AppendSubKey accepts it, yields exactly three parts and does not end in
// a backslash; "ROOT\PORTS\0000" gives {"ROOT", "PORTS", "0000"}.
bool SplitInstanceId(const std::string& id, std::vector<std::string>* parts) {
  parts->clear();
  if (!velto::regstore::AppendSubKey(id.c_str(), parts)) return false;
  return parts->size() == 3 && id.back() != '\\';
}

KeyPath EnumKeyPath(const std::vector<std::string>& idParts) {
  KeyPath p{HiveId::Machine, kEnumPath};
  p.comps.insert(p.comps.end(), idParts.begin(), idParts.end());
  return p;
}

// Needs more than five characters, so "ROOT\" alone does not count; the prefix is compared without
// regard to case.
bool IsRootEnumerated(const std::string& id) { return id.size() > 5 && EqualNoCase(id.substr(0, 5), "ROOT\\"); }

std::vector<BYTE> TextValue(const std::string& s) {
  std::vector<BYTE> d(s.begin(), s.end());
  d.push_back(0);
  return d;
}

// Cuts at the first zero byte, so a stored terminator is dropped; a null value reads as "".
std::string ValueText(const Value* v) {
  if (!v) return "";
  std::string s(v->data.begin(), v->data.end());
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

// An empty text (two zeros in a row) ends the list, and a last text lacking its zero is still
// kept; bytes "A\0B\0\0" give {"A", "B"}.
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

// Each text gets its zero, then one closing zero; {"A"} gives 'A',0,0, and an empty list gives two
// zero bytes.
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

// GUIDs are stored in lower case, both as interface key names and in device paths.
std::string GuidValueText(const GUID& g) { return LowerText(velto::GuidToString(g)); }

// Every device key (three levels below Enum) with its instance id, in registry order.
void ListDevices(Transaction& tx, std::vector<std::pair<std::string, Key*>>* out) {
  LONG err;
  Key* en = tx.Find(KeyPath{HiveId::Machine, kEnumPath}, &err);
  if (!en) return;
  // Only keys exactly three levels below Enum count as devices; a missing Enum key leaves *out
  // unchanged.
  for (const auto& e : en->subkeys)
    for (const auto& d : e->subkeys)
      for (const auto& i : d->subkeys) out->push_back({e->name + "\\" + d->name + "\\" + i->name, i.get()});
}

// An id that does not split into three parts is reported as ERROR_FILE_NOT_FOUND, the same as an
// absent key.
Key* FindDevice(Transaction& tx, const std::string& id, LONG* err) {
  std::vector<std::string> parts;
  if (!SplitInstanceId(id, &parts)) {
    *err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return tx.Find(EnumKeyPath(parts), err);
}

bool DeviceClassIs(Key* dev, const GUID& g) {
  GUID stored;
  return velto::GuidFromString(ValueText(dev->FindValue("ClassGUID")), &stored) && stored == g;
}

// Root-enumerated devices need no value to be present. A missing Present key means absent, not
// failure; other lookup errors go to *error when it is given.
bool PresentIn(Transaction& tx, const std::string& id, LONG* error) {
  if (IsRootEnumerated(id)) return true;
  LONG err = ERROR_SUCCESS;
  Key* p = tx.Find(KeyPath{HiveId::Hardware, kPresentPath}, &err);
  if (!p && err != ERROR_FILE_NOT_FOUND && error) *error = err;
  return p && p->FindValue(id);
}

LONG SetPresentIn(Transaction& tx, const std::string& id, bool present) {
  LONG err = ERROR_SUCCESS;
  if (present) {
    Key* p = tx.Create(KeyPath{HiveId::Hardware, kPresentPath}, &err, nullptr);
    if (!p) return err;
    // An existing value is left as it is, so the hive is not marked dirty again.
    if (!p->FindValue(id)) {
      p->SetValue(id, kRegDword, {1, 0, 0, 0});
      tx.MarkDirty(HiveId::Hardware);
    }
    return ERROR_SUCCESS;
  }
  Key* p = tx.Find(KeyPath{HiveId::Hardware, kPresentPath}, &err);
  // With no Present key, the device is already absent.
  if (!p) return err == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : err;
  if (p->RemoveValue(id)) tx.MarkDirty(HiveId::Hardware);
  return ERROR_SUCCESS;
}

std::string DefaultDevicePath(const std::string& id, const GUID& g) {
  std::string p = "\\\\?\\" + id;
  // Starts after the four-character "\\?\" prefix, so "ROOT\PORTS\0000" becomes
  // "\\?\ROOT#PORTS#0000#{...}" with the GUID in lower case.
  for (size_t i = 4; i < p.size(); ++i)
    if (p[i] == '\\') p[i] = '#';
  return p + "#" + GuidValueText(g);
}

std::string InterfaceKeyName(const std::string& devicePath) {
  std::string n = devicePath;
  // Every backslash is replaced, including those of the "\\?\" prefix, so the whole path fits in
  // one key name.
  for (char& c : n)
    if (c == '\\') c = '#';
  return n;
}

// Interfaces of one GUID (null: every GUID) in registration order.
std::vector<InterfaceEntry> ListInterfaces(Transaction& tx, const GUID* guid) {
  std::vector<InterfaceEntry> out;
  LONG err;
  Key* root = tx.Find(KeyPath{HiveId::Machine, kInterfacesPath}, &err);
  if (!root) return out;
  for (const auto& g : root->subkeys) {
    GUID gk;
    // Subkeys whose name is not a GUID are skipped.
    if (!velto::GuidFromString(g->name, &gk) || (guid && !(gk == *guid))) continue;
    for (const auto& i : g->subkeys)
      out.push_back({ValueText(i->FindValue("DeviceInstance")), gk, ValueText(i->FindValue("DevicePath"))});
  }
  return out;
}

LONG RegisterInterfaceIn(Transaction& tx, const std::string& id, const GUID& g, const std::string& path) {
  std::string devicePath = path.empty() ? DefaultDevicePath(id, g) : path;
  KeyPath kp{HiveId::Machine, kInterfacesPath};
  kp.comps.push_back(GuidValueText(g));
  kp.comps.push_back(InterfaceKeyName(devicePath));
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
    // Names are collected first and removed after the loop, so the subkey list is not changed
    // while it is iterated.
    std::vector<std::string> gone;
    for (const auto& i : g->subkeys)
      if (EqualNoCase(ValueText(i->FindValue("DeviceInstance")), id)) gone.push_back(i->name);
    for (const auto& n : gone) g->RemoveSubkey(n);
    if (!gone.empty()) tx.MarkDirty(HiveId::Machine);
  }
}

// The number after "COM" of a port name such as "COM12"; 0 when it is not one.
DWORD PortNumber(const std::string& name) {
  if (name.size() < 4 || !EqualNoCase(name.substr(0, 3), "COM")) return 0;
  DWORD n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    // The n > 1000 check stops long digit runs before overflow; "COM12" gives 12, while "COMX" and
    // "COM1A" give 0.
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
  // The port name is read before the key is removed, because it lives in the device's hardware
  // key.
  if (DeviceClassIs(dev, GUID_DEVCLASS_PORTS))
    if (Key* hw = dev->FindSubkey(kHardwareKeyName)) *portName = ValueText(hw->FindValue("PortName"));
  if (!tx.Remove(EnumKeyPath(parts), &err)) return err;
  // Walks up from the device's parent (depth 2) to the enumerator key (depth 1), removing each one
  // that has no subkeys and no values, and stops at the first that still has some.
  for (int depth = 2; depth >= 1; --depth) {
    std::vector<std::string> up(parts.begin(), parts.begin() + depth);
    Key* k = tx.Find(EnumKeyPath(up), &err);
    if (!k || !k->subkeys.empty() || !k->values.empty()) break;
    tx.Remove(EnumKeyPath(up), &err);
  }
  RemoveInterfacesOf(tx, id);
  // Presence is cleared last, and its result is the result of the whole removal.
  return SetPresentIn(tx, id, false);
}

// Opens and closes the COM-port database on each call; an open failure is returned unchanged.
LONG ReleaseComNumber(DWORD n) {
  HCOMDB db;
  LONG r = ComDBOpen(&db);
  if (r != ERROR_SUCCESS) return r;
  r = ComDBReleasePort(db, n);
  ComDBClose(db);
  return r;
}

// An absent file gives ERROR_FILE_NOT_FOUND and an unreadable one ERROR_ACCESS_DENIED; *text is
// only written on success.
DWORD ReadText(const std::string& path, std::string* text) {
  velto::StoredRead read = velto::ReadStoredFile(velto::NativePath(path));
  if (read.status == velto::StoredRead::Absent) return ERROR_FILE_NOT_FOUND;
  if (read.status == velto::StoredRead::Unreadable) return ERROR_ACCESS_DENIED;
  *text = std::move(read.data);
  return ERROR_SUCCESS;
}

}  // namespace velto::devstore
