// The device information lists of this process and the DEVINST numbers handed out, with the
// helpers the SetupDi calls share. Any thread; the lists and numbers are guarded by g_mutex (a leaf
// lock: nothing else is taken while it is held).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DeviceKeys.h"

namespace velto::devstore {

struct Element {
  std::string instanceId;
  GUID classGuid{};
  std::string className;
  bool registered = true;
  bool removed = false;
  std::map<DWORD, std::pair<DWORD, std::vector<BYTE>>> pending;  // properties before registering
  SP_DEVINSTALL_PARAMS installParams{};
  std::optional<SP_PROPCHANGE_PARAMS> propChange;
};

struct InterfaceItem {
  size_t element;
  GUID guid;
  std::string devicePath;
};

struct DevInfoList {
  bool hasClass = false;
  GUID classGuid{};
  std::vector<Element> elements;
  std::vector<InterfaceItem> interfaces;
  std::optional<SP_PROPCHANGE_PARAMS> propChange;  // for calls without a device
};

// Lists and DEVINST numbers of this process.
extern std::mutex g_mutex;
extern std::unordered_set<DevInfoList*> g_lists;
extern std::vector<std::string> g_devInsts;
extern velto::PnpHook g_hook;
DevInfoList* ListOf(HDEVINFO h);
DEVINST DevInstOf(const std::string& id);
HDEVINFO NewList(std::unique_ptr<DevInfoList> l);
CONFIGRET CallHook(const velto::PnpEvent& ev);
BOOL Fail(DWORD error);
BOOL Succeed();

// The element a SP_DEVINFO_DATA names; sets the last error and gives null when it names none.
Element* ElementOf(DevInfoList* list, SP_DEVINFO_DATA* data);
void FillDevInfo(const DevInfoList* list, size_t index, SP_DEVINFO_DATA* data);
Element MakeElement(const std::string& id, Key* dev);

struct PropertyInfo {
  DWORD property;
  const char* valueName;
  DWORD type;
  bool settable;
};
const PropertyInfo* PropertyOf(DWORD property);

}  // namespace velto::devstore
