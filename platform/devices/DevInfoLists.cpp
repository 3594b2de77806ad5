/*
 * Tracks which device information lists are alive and which DEVINST number each instance id has,
 * both guarded by g_mutex, and gives the SetupDi calls their shared helpers. A handle is the raw
 * DevInfoList pointer that NewList records in g_lists, and ListOf and ElementOf reject anything
 * not recorded there. An SP_DEVINFO_DATA names an element by Reserved, which FillDevInfo sets to
 * index + 1 and ElementOf maps back, so 0 names none. PropertyOf maps an SPDRP code to its
 * registry value through kProperties.
 */
#include "DevInfoLists.h"

namespace velto::devstore {

std::mutex g_mutex;
std::unordered_set<DevInfoList*> g_lists;
// Slot 0 is a blank, so no id is ever numbered 0; each new id takes the next slot and keeps it for
// the life of the process.
std::vector<std::string> g_devInsts = {"", "HTREE\\ROOT\\0"};  // 1 is the root of the tree
velto::PnpHook g_hook;

DevInfoList* ListOf(HDEVINFO h) {
  velto::regstore::LeafLock lock(g_mutex);
  auto* l = static_cast<DevInfoList*>(h);
  return (h && g_lists.count(l)) ? l : nullptr;
}

DEVINST DevInstOf(const std::string& id) {
  velto::regstore::LeafLock lock(g_mutex);
  // Starts at 1 so the blank slot never matches; with two entries, the first unseen id becomes 2.
  for (size_t i = 1; i < g_devInsts.size(); ++i)
    if (EqualNoCase(g_devInsts[i], id)) return static_cast<DEVINST>(i);
  g_devInsts.push_back(id);
  return static_cast<DEVINST>(g_devInsts.size() - 1);
}

HDEVINFO NewList(std::unique_ptr<DevInfoList> l) {
  velto::regstore::LeafLock lock(g_mutex);
  DevInfoList* raw = l.release();
  g_lists.insert(raw);
  return raw;
}

CONFIGRET CallHook(const velto::PnpEvent& ev) {
  velto::PnpHook hook;
  {
    velto::regstore::LeafLock lock(g_mutex);
    // The hook is copied under the lock and run outside it, so a hook that calls back into these
    // functions does not wait on g_mutex; no hook means CR_SUCCESS.
    hook = g_hook;
  }
  return hook ? hook(ev) : CR_SUCCESS;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL Succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The element a SP_DEVINFO_DATA names; sets the last error and gives null when it names none.
Element* ElementOf(DevInfoList* list, SP_DEVINFO_DATA* data) {
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  // Reserved holds index + 1 as FillDevInfo writes it; 0 means unfilled.
  if (data->Reserved == 0 || data->Reserved > list->elements.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &list->elements[data->Reserved - 1];
}

void FillDevInfo(const DevInfoList* list, size_t index, SP_DEVINFO_DATA* data) {
  const Element& e = list->elements[index];
  data->ClassGuid = e.classGuid;
  data->DevInst = DevInstOf(e.instanceId);
  data->Reserved = index + 1;
}

Element MakeElement(const std::string& id, Key* dev) {
  Element e;
  e.instanceId = id;
  velto::GuidFromString(ValueText(dev->FindValue("ClassGUID")), &e.classGuid);
  e.className = ValueText(dev->FindValue("Class"));
  e.installParams.cbSize = sizeof(SP_DEVINSTALL_PARAMS);
  return e;
}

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

const PropertyInfo* PropertyOf(DWORD property) {
  for (const auto& p : kProperties)
    if (p.property == property) return &p;
  return nullptr;
}

}  // namespace velto::devstore
