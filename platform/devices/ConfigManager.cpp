// The configuration-manager calls: locating a device node and re-enumerating it.
#include "DeviceInstall.h"

#include "DevInfoLists.h"

using namespace velto::devstore;

CONFIGRET CM_Locate_DevNode(DEVINST* devInst, const char* deviceId, DWORD flags) {
  if (!devInst) return CR_INVALID_POINTER;
  // A null or empty id gives devInst 1, which CM_Reenumerate_DevNode turns back into an empty id.
  if (!deviceId || !*deviceId) {
    *devInst = 1;
    return CR_SUCCESS;
  }
  Transaction tx(false);
  LONG err;
  // The device must be in the store before DevInstOf gives its number.
  if (!FindDevice(tx, deviceId, &err)) return CR_NO_SUCH_DEVNODE;
  *devInst = DevInstOf(deviceId);
  return CR_SUCCESS;
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, DWORD flags) {
  std::string id;
  {
    velto::regstore::LeafLock lock(g_mutex);
    // 0 and numbers past g_devInsts are refused; the id is copied out so CallHook runs without
    // g_mutex held.
    if (devInst == 0 || devInst >= g_devInsts.size()) return CR_NO_SUCH_DEVNODE;
    id = devInst == 1 ? "" : g_devInsts[devInst];
  }
  return CallHook({velto::PnpEvent::Reenumerate, id, 0});
}
