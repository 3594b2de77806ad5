// The SetupDi calls on device information lists: building a list, its devices, their registry
// properties and keys, the class installer and the device interfaces.
#include "DeviceInstall.h"

#include <algorithm>
#include <cstring>

#include "DevInfoLists.h"
#include "DosDevice.h"

using namespace velto::devstore;

// Builds the list from one read-only snapshot. A class filter is stored only for plain class
// lists, since an interface list may hold devices of any class. In interface mode devices come in
// interface registration order, otherwise in registry order. Any presence failure fails the whole
// call after the scan and discards the list.
HDEVINFO SetupDiGetClassDevs(const GUID* classGuid, const char* enumerator, void* hwndParent, DWORD flags) {
  bool interfaces = flags & DIGCF_DEVICEINTERFACE;
  bool all = flags & DIGCF_ALLCLASSES;
  // A null classGuid is allowed only together with DIGCF_ALLCLASSES.
  if (!classGuid && !all) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto list = std::make_unique<DevInfoList>();
  if (classGuid && !interfaces && !all) {
    list->hasClass = true;
    list->classGuid = *classGuid;
  }
  Transaction tx(false);
  LONG err = ERROR_SUCCESS;
  if (!tx.Root(HiveId::Machine, &err)) {
    SetLastError(static_cast<DWORD>(err));
    return INVALID_HANDLE_VALUE;
  }
  std::vector<std::pair<std::string, Key*>> devices;
  ListDevices(tx, &devices);
  // The volatile hive is read only for the presence of a device that is not root-enumerated.
  LONG presenceError = ERROR_SUCCESS;
  auto wanted = [&](const std::string& id) {
    // The enumerator is matched against the part of the id before the first backslash, so "ROOT"
    // matches "ROOT\PORTS\0000". If there is no backslash, substr takes the whole id.
    if (enumerator && *enumerator && !EqualNoCase(id.substr(0, id.find('\\')), enumerator)) return false;
    // Presence is read only under DIGCF_PRESENT. A failure is left in presenceError and reported
    // after the scan.
    return !(flags & DIGCF_PRESENT) || PresentIn(tx, id, &presenceError);
  };
  if (interfaces) {
    for (const InterfaceEntry& ie : ListInterfaces(tx, all ? nullptr : classGuid)) {
      auto dev = std::find_if(devices.begin(), devices.end(),
                              [&](const auto& d) { return EqualNoCase(d.first, ie.instanceId); });
      // Interfaces whose device key no longer exists are dropped.
      if (dev == devices.end() || !wanted(dev->first)) continue;
      size_t index = list->elements.size();
      // Each device gets one element; each interface item refers to its element by index.
      for (size_t i = 0; i < list->elements.size(); ++i)
        if (EqualNoCase(list->elements[i].instanceId, dev->first)) index = i;
      if (index == list->elements.size()) list->elements.push_back(MakeElement(dev->first, dev->second));
      list->interfaces.push_back({index, ie.guid, ie.devicePath});
    }
  } else {
    for (const auto& d : devices) {
      if (!all && !DeviceClassIs(d.second, *classGuid)) continue;
      if (!wanted(d.first)) continue;
      list->elements.push_back(MakeElement(d.first, d.second));
    }
  }
  if (presenceError != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(presenceError));
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return NewList(std::move(list));
}

// Starts an empty list. A given class restricts later SetupDiCreateDeviceInfo and
// SetupDiOpenDeviceInfo calls to devices of that class.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, void* hwndParent) {
  auto list = std::make_unique<DevInfoList>();
  if (classGuid) {
    list->hasClass = true;
    list->classGuid = *classGuid;
  }
  SetLastError(ERROR_SUCCESS);
  return NewList(std::move(list));
}

// The handle is erased from g_lists before it is deleted, under g_mutex. A handle not in g_lists,
// whether already destroyed or never issued, fails without being dereferenced.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h) {
  velto::regstore::LeafLock lock(g_mutex);
  auto* l = static_cast<DevInfoList*>(h);
  if (!h || !g_lists.erase(l)) return Fail(ERROR_INVALID_HANDLE);
  delete l;
  return Succeed();
}

// Elements marked removed are still enumerated. An index at or past the end gives
// ERROR_NO_MORE_ITEMS, which ends a caller's loop.
BOOL SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, SP_DEVINFO_DATA* device) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (index >= list->elements.size()) return Fail(ERROR_NO_MORE_ITEMS);
  FillDevInfo(list, index, device);
  return Succeed();
}

// Keeps the id as stored in the registry, so opening "root\ports\0000" yields whatever case the
// key has. On a class mismatch nothing is appended. An existing live element with the same id is
// reused instead of duplicated.
BOOL SetupDiOpenDeviceInfo(HDEVINFO h, const char* instanceId, void* hwndParent, DWORD flags, SP_DEVINFO_DATA* device) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (!instanceId) return Fail(ERROR_INVALID_PARAMETER);
  if (device && device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  Element e;
  {
    Transaction tx(false);
    LONG err = ERROR_SUCCESS;
    Key* dev = FindDevice(tx, instanceId, &err);
    if (!dev) return Fail(err == ERROR_BADDB ? ERROR_BADDB : ERROR_NO_SUCH_DEVINST);
    std::vector<std::string> parts;
    SplitInstanceId(instanceId, &parts);
    std::vector<std::pair<std::string, Key*>> devices;
    ListDevices(tx, &devices);
    std::string stored = instanceId;
    for (const auto& d : devices)
      if (EqualNoCase(d.first, instanceId)) stored = d.first;
    e = MakeElement(stored, dev);
  }
  if (list->hasClass && !(e.classGuid == list->classGuid)) return Fail(ERROR_CLASS_MISMATCH);
  size_t index = list->elements.size();
  for (size_t i = 0; i < list->elements.size(); ++i)
    if (EqualNoCase(list->elements[i].instanceId, e.instanceId) && !list->elements[i].removed) index = i;
  if (index == list->elements.size()) list->elements.push_back(e);
  if (device) FillDevInfo(list, index, device);
  return Succeed();
}

BOOL SetupDiGetDeviceInstanceId(HDEVINFO h, SP_DEVINFO_DATA* device, char* buffer, DWORD bufferSize,
                                DWORD* requiredSize) {
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return FALSE;
  // The size includes the terminator. *requiredSize is set before the buffer check so a null
  // buffer can probe it.
  DWORD need = static_cast<DWORD>(e->instanceId.size() + 1);
  if (requiredSize) *requiredSize = need;
  if (!buffer || bufferSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, e->instanceId.c_str(), need);
  return Succeed();
}

// The new element exists only in the list (registered false) until DIF_REGISTERDEVICE writes it.
// An id is taken if it is in the registry or held by a live element of this list.
BOOL SetupDiCreateDeviceInfo(HDEVINFO h, const char* deviceName, const GUID* classGuid, const char* deviceDescription,
                             void* hwndParent, DWORD creationFlags, SP_DEVINFO_DATA* device) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (!deviceName || !*deviceName || !classGuid) return Fail(ERROR_INVALID_PARAMETER);
  if (device && device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (list->hasClass && !(list->classGuid == *classGuid)) return Fail(ERROR_CLASS_MISMATCH);
  Element e;
  e.classGuid = *classGuid;
  e.registered = false;
  e.installParams.cbSize = sizeof(SP_DEVINSTALL_PARAMS);
  {
    Transaction tx(false);
    LONG err = ERROR_SUCCESS;
    if (!tx.Root(HiveId::Machine, &err)) return Fail(static_cast<DWORD>(err));
    auto taken = [&](const std::string& id) {
      // The lookup error is discarded, so any failed lookup counts as a free id.
      LONG e2;
      if (FindDevice(tx, id, &e2)) return true;
      for (const auto& other : list->elements)
        if (EqualNoCase(other.instanceId, id) && !other.removed) return true;
      return false;
    };
    // With DICD_GENERATE_ID the name becomes the class name and the id is ROOT\<name in upper
    // case>\NNNN using the lowest free number: "ports" with ROOT\PORTS\0000 stored gives
    // ROOT\PORTS\0001.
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
      std::vector<std::string> parts;
      if (!SplitInstanceId(deviceName, &parts)) return Fail(ERROR_INVALID_DEVINST_NAME);
      if (taken(deviceName)) return Fail(ERROR_DEVINST_ALREADY_EXISTS);
      e.instanceId = deviceName;
    }
  }
  // Fills the class name from the two known class GUIDs only when the generate path did not
  // already set it.
  if (e.className.empty()) {
    if (*classGuid == GUID_DEVCLASS_PORTS)
      e.className = "Ports";
    else if (*classGuid == GUID_DEVCLASS_SYSTEM)
      e.className = "System";
  }
  // Kept as pending and written to the registry at registration.
  if (deviceDescription && *deviceDescription) e.pending[SPDRP_DEVICEDESC] = {kRegSz, TextValue(deviceDescription)};
  list->elements.push_back(e);
  if (device) FillDevInfo(list, list->elements.size() - 1, device);
  return Succeed();
}

// An unregistered element reads from its pending map; a registered one reads the live value
// through its own read-only transaction. The type and size are reported before the buffer check,
// so a call with a null buffer and zero size returns them with ERROR_INSUFFICIENT_BUFFER, or
// succeeds for an empty value.
BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO h, SP_DEVINFO_DATA* device, DWORD property, DWORD* propertyRegDataType,
                                      BYTE* buffer, DWORD bufferSize, DWORD* requiredSize) {
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return FALSE;
  const PropertyInfo* info = PropertyOf(property);
  if (!info) return Fail(ERROR_INVALID_REG_PROPERTY);
  // A null buffer is allowed only with a size of zero, the size probe.
  if (!buffer && bufferSize) return Fail(ERROR_INVALID_PARAMETER);
  DWORD type;
  std::vector<BYTE> data;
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
  DWORD need = static_cast<DWORD>(data.size());
  if (requiredSize) *requiredSize = need;
  if (propertyRegDataType) *propertyRegDataType = type;
  if (bufferSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (need) std::memcpy(buffer, data.data(), need);
  return Succeed();
}

// A null buffer erases the property. An unregistered element changes only its pending map; a
// registered one is written and committed at once.
BOOL SetupDiSetDeviceRegistryProperty(HDEVINFO h, SP_DEVINFO_DATA* device, DWORD property, const BYTE* buffer,
                                      DWORD bufferSize) {
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return FALSE;
  const PropertyInfo* info = PropertyOf(property);
  if (!info || !info->settable) return Fail(ERROR_INVALID_REG_PROPERTY);
  if (!buffer && bufferSize) return Fail(ERROR_INVALID_PARAMETER);
  // A DWORD property must be exactly 4 bytes; the erase case with a null buffer skips this check.
  if (info->type == kRegDword && buffer && bufferSize != 4) return Fail(ERROR_INVALID_DATA);
  bool erase = !buffer;
  std::vector<BYTE> data(buffer, buffer + bufferSize);
  if (!e->registered) {
    if (erase)
      e->pending.erase(property);
    else
      e->pending[property] = {info->type, data};
    return Succeed();
  }
  if (e->removed) return Fail(ERROR_NO_SUCH_DEVINST);
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  Key* dev = FindDevice(tx, e->instanceId, &err);
  if (!dev) return Fail(err == ERROR_BADDB ? ERROR_BADDB : ERROR_NO_SUCH_DEVINST);
  if (erase)
    dev->RemoveValue(info->valueName);
  else
    dev->SetValue(info->valueName, info->type, data);
  tx.MarkDirty(HiveId::Machine);
  err = tx.Commit();
  return err == ERROR_SUCCESS ? Succeed() : Fail(static_cast<DWORD>(err));
}

// Only DIREG_DEV keys of registered, not removed, elements are opened. A missing Device Parameters
// subkey is created and committed first in its own transaction, then the key is opened through the
// registry API under HKEY_LOCAL_MACHINE.
HKEY SetupDiOpenDevRegKey(HDEVINFO h, SP_DEVINFO_DATA* device, DWORD scope, DWORD hwProfile, DWORD keyType,
                          REGSAM samDesired) {
  HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return invalid;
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
  // Joins every component of the Enum key path with a backslash, then appends the subkey name.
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

// With a device the parameters belong to that element; without one they are the list-wide default.
// Null params clear the slot. Only DIF_PROPERTYCHANGE is accepted.
BOOL SetupDiSetClassInstallParams(HDEVINFO h, SP_DEVINFO_DATA* device, SP_CLASSINSTALL_HEADER* params,
                                  DWORD paramsSize) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  std::optional<SP_PROPCHANGE_PARAMS>* slot = &list->propChange;
  if (device) {
    Element* e = ElementOf(list, device);
    if (!e) return FALSE;
    slot = &e->propChange;
  }
  if (!params) {
    slot->reset();
    return Succeed();
  }
  if (params->cbSize != sizeof(SP_CLASSINSTALL_HEADER)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (params->InstallFunction != DIF_PROPERTYCHANGE) return Fail(ERROR_INVALID_PARAMETER);
  if (paramsSize < sizeof(SP_PROPCHANGE_PARAMS)) return Fail(ERROR_INVALID_PARAMETER);
  SP_PROPCHANGE_PARAMS p;
  std::memcpy(&p, params, sizeof p);
  if (p.StateChange < DICS_ENABLE || p.StateChange > DICS_STOP) return Fail(ERROR_INVALID_PARAMETER);
  *slot = p;
  return Succeed();
}

// Acts only on DIF_REGISTERDEVICE, DIF_REMOVE and DIF_PROPERTYCHANGE, always on one device.
// Removal and property changes need a registered, not removed, element.
BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO h, SP_DEVINFO_DATA* device) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (function != DIF_REMOVE && function != DIF_PROPERTYCHANGE && function != DIF_REGISTERDEVICE)
    return Succeed();  // the default handling of other functions has nothing to do here
  if (!device) return Fail(ERROR_NO_DEVICE_SELECTED);
  Element* e = ElementOf(list, device);
  if (!e) return FALSE;

  // Fails if the id has been registered by someone else since the element was made. The element is
  // marked registered and its pending map cleared only after the commit succeeds, so a failed
  // registration can be retried.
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
    for (const auto& [prop, value] : e->pending) dev->SetValue(PropertyOf(prop)->valueName, value.first, value.second);
    dev->AddSubkey(kHardwareKeyName);
    tx.MarkDirty(HiveId::Machine);
    if ((err = tx.Commit()) != ERROR_SUCCESS) return Fail(static_cast<DWORD>(err));
    e->registered = true;
    e->pending.clear();
    return Succeed();
  }

  if (!e->registered) return Fail(ERROR_DEVINFO_NOT_REGISTERED);
  if (e->removed) return Fail(ERROR_NO_SUCH_DEVINST);

  // The registry removal and the COM number release both happen before the commit. A port number
  // above COMDB_MAX_PORTS_ARBITRATED is not released. The DOS name and the hook are handled only
  // after a successful commit.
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
    e->removed = true;
    // The port driver drops its DOS name when its device goes.
    if (PortNumber(portName)) DefineDosDevice(DDD_REMOVE_DEFINITION, portName.c_str(), nullptr);
    CallHook({velto::PnpEvent::Removed, e->instanceId, 0});
    return Succeed();
  }

  // DIF_PROPERTYCHANGE
  std::optional<SP_PROPCHANGE_PARAMS> params = e->propChange ? e->propChange : list->propChange;
  DWORD change = params ? params->StateChange : DICS_PROPCHANGE;
  // Only the kConfigFlagDisabled bit of the little-endian ConfigFlags value changes; a missing or
  // wrongly sized value counts as 0. For example, 0x20 becomes 0x21 on disable and 0x20 again on
  // enable.
  if (change == DICS_ENABLE || change == DICS_DISABLE) {
    Transaction tx(true);
    LONG err = ERROR_SUCCESS;
    Key* dev = FindDevice(tx, e->instanceId, &err);
    if (!dev) return Fail(err == ERROR_BADDB ? ERROR_BADDB : ERROR_NO_SUCH_DEVINST);
    DWORD flags = 0;
    if (Value* v = dev->FindValue("ConfigFlags"); v && v->data.size() == 4)
      flags = v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (static_cast<DWORD>(v->data[3]) << 24);
    flags = change == DICS_DISABLE ? (flags | kConfigFlagDisabled) : (flags & ~kConfigFlagDisabled);
    dev->SetValue("ConfigFlags", kRegDword,
                  {static_cast<BYTE>(flags), static_cast<BYTE>(flags >> 8), static_cast<BYTE>(flags >> 16),
                   static_cast<BYTE>(flags >> 24)});
    tx.MarkDirty(HiveId::Machine);
    if ((err = tx.Commit()) != ERROR_SUCCESS) return Fail(static_cast<DWORD>(err));
  } else {
    // Other state changes write nothing; they only check that the device still exists before the
    // hook runs.
    Transaction tx(false);
    LONG err = ERROR_SUCCESS;
    if (!FindDevice(tx, e->instanceId, &err)) return Fail(err == ERROR_BADDB ? ERROR_BADDB : ERROR_NO_SUCH_DEVINST);
  }
  // A failing hook turns into ERROR_GEN_FAILURE even though any ConfigFlags change has already
  // been committed.
  if (CallHook({velto::PnpEvent::PropertyChange, e->instanceId, change}) != CR_SUCCESS) return Fail(ERROR_GEN_FAILURE);
  return Succeed();
}

// Returns the element's stored copy. A new element starts with only cbSize set.
BOOL SetupDiGetDeviceInstallParams(HDEVINFO h, SP_DEVINFO_DATA* device, SP_DEVINSTALL_PARAMS* params) {
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return FALSE;
  if (!params || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS)) return Fail(ERROR_INVALID_USER_BUFFER);
  *params = e->installParams;
  return Succeed();
}

BOOL SetupDiSetDeviceInstallParams(HDEVINFO h, SP_DEVINFO_DATA* device, SP_DEVINSTALL_PARAMS* params) {
  Element* e = ElementOf(ListOf(h), device);
  if (!e) return FALSE;
  if (!params || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS)) return Fail(ERROR_INVALID_USER_BUFFER);
  e->installParams = *params;
  return Succeed();
}

// First merges into the list the interfaces of this GUID that the registry records for its
// elements, skipping any already held with the same element, GUID and path. It then returns the
// memberIndex-th match, counting only items of this GUID and, when a device is given, of that
// device.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO h, SP_DEVINFO_DATA* device, const GUID* interfaceClassGuid, DWORD memberIndex,
                                 SP_DEVICE_INTERFACE_DATA* interfaceData) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (!interfaceClassGuid) return Fail(ERROR_INVALID_PARAMETER);
  if (!interfaceData || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return Fail(ERROR_INVALID_USER_BUFFER);
  size_t only = 0;
  if (device) {
    if (!ElementOf(list, device)) return FALSE;
    // The device's Reserved field is its element index plus one and becomes the filter; zero means
    // no device filter.
    only = device->Reserved;
  }
  // A list made by class learns the interfaces of its devices on first demand.
  {
    Transaction tx(false);
    std::vector<InterfaceEntry> known = ListInterfaces(tx, interfaceClassGuid);
    for (size_t i = 0; i < list->elements.size(); ++i) {
      for (const InterfaceEntry& ie : known) {
        if (!EqualNoCase(ie.instanceId, list->elements[i].instanceId)) continue;
        bool have = false;
        for (const auto& it : list->interfaces)
          have = have || (it.element == i && it.guid == ie.guid && it.devicePath == ie.devicePath);
        if (!have) list->interfaces.push_back({i, ie.guid, ie.devicePath});
      }
    }
  }
  DWORD seen = 0;
  for (size_t k = 0; k < list->interfaces.size(); ++k) {
    const InterfaceItem& it = list->interfaces[k];
    if (!(it.guid == *interfaceClassGuid)) continue;
    if (only && it.element + 1 != only) continue;
    // memberIndex counts matching items only: 1 returns the second match.
    if (seen++ != memberIndex) continue;
    interfaceData->InterfaceClassGuid = it.guid;
    interfaceData->Flags = list->elements[it.element].removed ? 0 : 1;  // SPINT_ACTIVE
    // Stored as the index plus one so that SetupDiGetDeviceInterfaceDetail can find the item and
    // reject zero.
    interfaceData->Reserved = k + 1;
    return Succeed();
  }
  return Fail(ERROR_NO_MORE_ITEMS);
}

// The size is offsetof(DevicePath) plus the path length plus one; with a 4-byte offset, a
// 20-character path needs 25. The device data is filled even when detail is null, so a size probe
// also returns the device. A null detail with zero size reports ERROR_INSUFFICIENT_BUFFER.
BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO h, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                     SP_DEVICE_INTERFACE_DETAIL_DATA* detail, DWORD detailSize, DWORD* requiredSize,
                                     SP_DEVINFO_DATA* device) {
  DevInfoList* list = ListOf(h);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (!interfaceData || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || interfaceData->Reserved == 0 ||
      interfaceData->Reserved > list->interfaces.size())
    return Fail(ERROR_INVALID_PARAMETER);
  const InterfaceItem& it = list->interfaces[interfaceData->Reserved - 1];
  DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA, DevicePath) + it.devicePath.size() + 1);
  if (requiredSize) *requiredSize = need;
  if (device) {
    if (device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    FillDevInfo(list, it.element, device);
  }
  if (!detail) return Fail(detailSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
  // cbSize must be the size of the struct itself, whatever the real buffer size; the buffer length
  // is checked against detailSize instead.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (detailSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(detail->DevicePath, it.devicePath.c_str(), it.devicePath.size() + 1);
  return Succeed();
}
