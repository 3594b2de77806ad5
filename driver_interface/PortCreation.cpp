// Plugging in virtual ports: one number (CreateCom), the first n indexes (EnumationComNumber),
// again after a restart (ReCreateAllExistingCom), and the device tree refresh.
#include <algorithm>
#include <cstdio>

#include "FailureText.h"
#include "DebugPrint.h"
#include "LegacyPorts.h"
#include "Pivenna.h"
#include "PortSupport.h"

using namespace pivenna;

int CreateCom(unsigned long ComNum) try {
  const int index = GetNextVirtualComIndex();
  if (index >= 256 || ComNum == 0 || ComNum > static_cast<unsigned long>(MaxComNum())) return 0;
  const int n = static_cast<int>(ComNum);
  if (IsComNumUsed(n)) {
    if (!IsVirtualCom(n)) {
      velto::DebugPrintf("the virtual com have been used\n");
      return 0;
    }
    if (IsVirtualComV2(n)) return 1;
  }
  if (!IsWin9x()) {
    if (!HasDriverHandle()) return 0;
    // Our driver completes the plug-in before it answers, so the port is published on return.
    DWORD rc = PlugInPort(index);
    if (rc != 0) {
      velto::DebugPrintf("DeviceIoControl Error = %u\n", static_cast<unsigned>(rc));
      return 0;
    }
  } else if (HasDriverHandle()) {
    CreateLegacyPort(n);
  }
  return IsVirtualComV2(n) && IsVirtualCom(n) ? 1 : 0;
} catch (...) {
  return 0;
}

int EnumationComNumber(unsigned long count) try {
  ClearFailureText();
  if (!HasDriverHandle()) return 0;
  if (IsWin9x()) {
    const unsigned long ports = std::min<unsigned long>(count, 125);
    for (unsigned long i = 0; i < ports; ++i) CreateLegacyPort(static_cast<int>(i + 2));
    PnPRefresh();
    return 0;
  }
  int failed = 0;
  const unsigned long indexes = std::min<unsigned long>(count, 255);
  for (unsigned long index = 0; index < indexes; ++index) {
    const DWORD rc = PlugInPort(static_cast<int>(index));
    if (rc == 0) continue;
    // The first failure names the cause (a full disk under the system root, say); the rest are
    // most likely the same.
    if (failed++ == 0) SetFailureText("The driver could not create a virtual serial port", rc);
  }
  PnPRefresh();
  return failed;
} catch (...) {
  return static_cast<int>(std::min<unsigned long>(count, 255));
}

int ReCreateAllExistingCom() try {
  unsigned char states[256];
  if (!GetComInfo(states, 256)) return 1;
  unsigned long devices = 0;
  for (unsigned char state : states) {
    if (state == 2 || state == 3) ++devices;
  }
  if (devices > 0) EnumationComNumber(devices);
  return 1;
} catch (...) {
  return 0;
}

unsigned long PnPRefresh() try {
  DEVINST root = 0;
  CONFIGRET rc = CM_Locate_DevNode(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL);
  if (rc != CR_SUCCESS) return rc;
  return CM_Reenumerate_DevNode(root, 0);
} catch (...) {
  return CR_FAILURE;
}
