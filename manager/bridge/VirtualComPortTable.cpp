// The port table and the driver's ports: which COM numbers have port objects, whether the
// driver's ports for them are ready, asking for and renumbering ports, and attaching links to
// ports (window thread, see VirtualComManager.h).
#include "VirtualComManager.h"

#include "BridgeOps.h"
#include "LockOrder.h"
#include "StaticOrder.h"
#include "VirtualComInternal.h"

#include <utility>
#include <vector>

CVirtualComManager* g_portTable[kPortSlots] = {};
HANDLE g_portEvents[kPortSlots] = {};
std::recursive_mutex g_portTableLock QUINTARO_STATIC_ORDER(6);
std::atomic<int> g_bPortThreadsRunning{0};

int MaxCom() {
  const int max = Driver().GetMaxComNum();
  return max < kStopEventSlot ? max : kStopEventSlot;
}

BOOL IsVirtualComDriverReady() { return Driver().InitDevice() == 0; }

int CountVirtualComPorts() {
  BYTE states[255] = {};
  if (!Driver().GetComInfo(states, 255)) return 0;
  int n = 0;
  for (BYTE s : states) n += s == 3;
  return n;
}

BOOL IsComPortBusy(int comNum) { return !Driver().CanOpenComExclusively(comNum); }

BOOL CreateVirtualComManager(int comNum) {
  if (comNum <= 0 || comNum > Driver().GetMaxComNum() || comNum > kStopEventSlot) return FALSE;
  RankedLock table(g_portTableLock, LockRank::PortTable);
  if (g_portTable[comNum - 1] == nullptr) g_portTable[comNum - 1] = new CVirtualComManager(comNum);
  return g_portTable[comNum - 1] != nullptr;
}

BOOL AreVirtualComPortsReady() {
  BYTE states[255] = {};
  if (!Driver().GetComInfo(states, 255)) return FALSE;
  RankedLock table(g_portTableLock, LockRank::PortTable);
  const int max = MaxCom();
  for (int n = 1; n <= max; ++n) {
    if (g_portTable[n - 1] != nullptr && states[n - 1] != 3 && states[n - 1] != 0xFF) return FALSE;
  }
  return TRUE;
}

int CountVirtualComManagers() {
  RankedLock table(g_portTableLock, LockRank::PortTable);
  int n = 0;
  for (auto* port : g_portTable) n += port != nullptr;
  return n;
}

namespace {

// Which virtual ports without a port object an application holds open. All of them are asked
// about at once: each question looks at every descriptor of every process, which for 255 idle
// ports one at a time took seconds of the window thread.
void FindBusyIdlePorts(const BYTE* states, const bool* hasPort, bool* busy) {
  bool asked[255] = {};
  for (int i = 0; i < 255; ++i) asked[i] = states[i] == 3 && !hasPort[i];
  if (Driver().ComsHeldOpen) {
    Driver().ComsHeldOpen(asked, busy, 255);
    return;
  }
  for (int i = 0; i < 255; ++i) busy[i] = asked[i] && IsComPortBusy(i + 1);
}

int CountRequired(const bool* hasPort, const bool* busy) {
  int required = 0;
  for (int i = 0; i < 255; ++i) required += hasPort[i] || busy[i];
  return required;
}

void SnapshotPortTable(bool* hasPort) {
  RankedLock table(g_portTableLock, LockRank::PortTable);
  for (int i = 0; i < 255; ++i) hasPort[i] = g_portTable[i] != nullptr;
}

}  // namespace

int CountRequiredVirtualComPorts() {
  BYTE states[255] = {};
  if (!Driver().GetComInfo(states, 255)) return 0;
  bool hasPort[255] = {};
  SnapshotPortTable(hasPort);
  bool busy[255] = {};
  FindBusyIdlePorts(states, hasPort, busy);
  return CountRequired(hasPort, busy);
}

BOOL CreateVirtualComPorts() {
  const int required = CountRequiredVirtualComPorts();
  return required <= 0 || Driver().EnumationComNumber(static_cast<DWORD>(required)) == 0;
}

BOOL RenumberVirtualComPorts() {
  BYTE states[255] = {};
  if (!Driver().GetComInfo(states, 255)) return FALSE;
  bool hasPort[255] = {};
  SnapshotPortTable(hasPort);
  // One look at the busy ports serves both the count and the moves.
  bool busy[255] = {};
  FindBusyIdlePorts(states, hasPort, busy);
  int present = 0;
  for (BYTE state : states) present += state == 3;
  if (present < CountRequired(hasPort, busy)) return FALSE;

  constexpr BYTE kUnusable = 0xFE;  // held by an application: never moved
  for (int i = 0; i < 255; ++i) {
    if (busy[i]) states[i] = kUnusable;
  }

  std::vector<std::pair<int, int>> plans;  // (from m, to n), ascending n
  {
    RankedLock table(g_portTableLock, LockRank::PortTable);
    bool taken[255] = {};
    const int max = MaxCom();
    for (int n = 1; n <= max; ++n) {
      if (g_portTable[n - 1] == nullptr || states[n - 1] == 3) continue;
      for (int m = 1; m <= 255; ++m) {
        if (states[m - 1] == 3 && g_portTable[m - 1] == nullptr && !taken[m - 1]) {
          taken[m - 1] = true;
          plans.emplace_back(m, n);
          break;
        }
      }
    }
  }
  for (auto [from, to] : plans) Driver().ChangeComNumber(static_cast<DWORD>(from), static_cast<DWORD>(to));
  return TRUE;
}

void AddLinkToVirtualCom(int comNum, int id) {
  if (comNum < 1 || comNum > kPortSlots || comNum > Driver().GetMaxComNum()) return;
  RankedLock table(g_portTableLock, LockRank::PortTable);
  if (CVirtualComManager* port = g_portTable[comNum - 1]) {
    port->AddLink(id);
    port->SendComParameters();
  }
}

void RemoveLinkFromVirtualCom(int comNum, int id) {
  if (comNum < 1 || comNum > kPortSlots || comNum > Driver().GetMaxComNum()) return;
  RankedLock table(g_portTableLock, LockRank::PortTable);
  if (CVirtualComManager* port = g_portTable[comNum - 1]) port->RemoveLink(id);
}
