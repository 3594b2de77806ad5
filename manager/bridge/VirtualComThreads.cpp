// The reader threads that serve the ports' events, the watch thread that recovers the ports when
// the driver ends, and starting and stopping both (see VirtualComManager.h).
#include "VirtualComManager.h"

#include "BridgeLog.h"
#include "BridgeOps.h"
#include "DriverChannel.h"
#include "LockOrder.h"
#include "VirtualComInternal.h"
#include "WinEvent.h"

#include <atomic>
#include <bitset>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::thread g_readerThreads[kReaderThreads];
std::thread g_watchThread;
HANDLE g_watchStop = nullptr;  // made and closed by the window thread around the watch thread's life
// Auto-reset: a reader asks the watch to look at the ports. Made once and kept, since readers may
// ask at any time.
std::atomic<HANDLE> g_watchLook{nullptr};

// A failed wait (an event that could not be made, a closed descriptor) is retried after this pause
// so that the thread never spins a core.
constexpr auto kFailedWaitBackoff = std::chrono::milliseconds(100);

// One read pass of the port in the slot, if there is one (and, with heldOnly, if it is held);
// true when the port is held after it. The table lock serves only to find the port and take its
// pass lock: the pass itself runs beside the window thread's deliveries and the other readers'
// passes, and the port's destructor, which takes the pass lock under the table lock, waits for it.
bool ReadPortInSlot(int slot, bool heldOnly) {
  CVirtualComManager* port = nullptr;
  RankedUniqueLock<std::mutex> pass;
  {
    RankedLock table(g_portTableLock, LockRank::PortTable);
    port = slot < kStopEventSlot ? g_portTable[slot] : nullptr;
    if (port == nullptr || (heldOnly && !port->IsHeld())) return false;
    pass = RankedUniqueLock(port->m_passLock, LockRank::PortPass);
  }
  port->ReadFromVirtualCom();
  return port->IsHeld();
}

}  // namespace

DWORD VirtualComThreadProc(int firstIndex) {
  // The events of the block live until the thread has been joined, so one snapshot serves the
  // thread's whole life. Slots whose event could not be made are left out of the wait.
  HANDLE handles[kEventsPerThread];
  int slotOf[kEventsPerThread];
  DWORD count = 0;
  {
    RankedLock table(g_portTableLock, LockRank::PortTable);
    for (int i = 0; i < kEventsPerThread; ++i) {
      if (g_portEvents[firstIndex + i] != nullptr) {
        handles[count] = g_portEvents[firstIndex + i];
        slotOf[count] = firstIndex + i;
        ++count;
      }
    }
  }
  const int stopCom = Driver().GetMaxComNum() + 1;
  // A held port gets no event when its links drain: it is tried again every kFlowRetryMs.
  const auto retryHeldPorts = [&] {
    bool anyHeld = false;
    for (DWORD i = 0; i < count; ++i) anyHeld = ReadPortInSlot(slotOf[i], true) || anyHeld;
    return anyHeld;
  };
  bool anyHeld = false;
  while (g_bPortThreadsRunning.load()) {
    const DWORD r =
        count == 0 ? WAIT_FAILED : WaitForMultipleObjects(count, handles, FALSE, anyHeld ? kFlowRetryMs : INFINITE);
    if (r == WAIT_TIMEOUT) {
      if (!g_bPortThreadsRunning.load()) break;
      anyHeld = retryHeldPorts();
      continue;
    }
    if (r >= WAIT_OBJECT_0 + count) {
      std::this_thread::sleep_for(kFailedWaitBackoff);
      continue;
    }
    if (!g_bPortThreadsRunning.load()) break;
    const int com = slotOf[r - WAIT_OBJECT_0] + 1;
    if (com == stopCom) break;
    if (com >= 1 && com <= kPortSlots) anyHeld = ReadPortInSlot(com - 1, false) || anyHeld;
  }
  return 0;
}

BOOL RecoverVirtualComPorts() {
  // The first request finds the driver gone and starts it again; the devices of the ports
  // outlive the driver, so each index plugged in again gets its old COM number back.
  Driver().ReCreateAllExistingCom();
  if (!AreVirtualComPortsReady()) {
    CreateVirtualComPorts();
    RenumberVirtualComPorts();
    if (!AreVirtualComPortsReady()) return FALSE;
  }
  BOOL all = TRUE;
  RankedLock table(g_portTableLock, LockRank::PortTable);
  const int max = MaxCom();
  for (int i = 0; i < max; ++i) {
    CVirtualComManager* port = g_portTable[i];
    if (port == nullptr || g_portEvents[i] == nullptr) continue;
    const auto com = static_cast<DWORD>(i + 1);
    Driver().UnRegEvent(com);
    if (Driver().RegEvent(com, g_portEvents[i]) != 0) {
      all = FALSE;
      continue;
    }
    // The new port starts at its defaults: the devices learn them as at an attach.
    port->SendComParameters();
  }
  return all;
}

namespace {

// The line for ports made again after the driver came back: the port objects' ports, then the
// driver's other virtual ports (ReCreateAllExistingCom makes every port it had), which no row is
// bridged to; a driver that came back without any port says so.
std::string RecoveredText() {
  BYTE states[255] = {};
  const bool known = Driver().GetComInfo(states, 255) != 0;
  std::string bridged, others;
  {
    RankedLock table(g_portTableLock, LockRank::PortTable);
    for (int i = 0; i < kStopEventSlot; ++i) {
      if (g_portTable[i] != nullptr)
        bridged += " COM" + std::to_string(i + 1);
      else if (known && states[i] == 3)
        others += " COM" + std::to_string(i + 1);
    }
  }
  if (bridged.empty() && others.empty()) return kDriverBackWithoutPortsLog;
  if (others.empty()) return kDriverRecoveredLog + bridged;
  return kDriverRecoveredLog + bridged + (bridged.empty() ? "" : ", and") + others + ", which no row is bridged to.";
}

// Why the last recovery attempt of this thread failed, as its log line.
std::string RecoveryFailureText() {
  const char* why = Driver().GetLastFailureText ? Driver().GetLastFailureText() : nullptr;
  return std::string(kDriverNotBackLog) + (why && *why ? std::string(": ") + why : std::string("."));
}

// Tells, once each, the port objects' ports that were taken from the driver (no longer usable
// virtual ports, nor claimed by another port as a ready one may be); told holds them, so a port
// that comes back and goes again is told again. True while any of them is gone.
bool TellRemovedPorts(std::bitset<kPortSlots>& told) {
  BYTE states[255] = {};
  if (!Driver().GetComInfo(states, 255)) return false;
  std::string names;
  bool anyGone = false;
  {
    RankedLock table(g_portTableLock, LockRank::PortTable);
    const int max = MaxCom();
    for (int i = 0; i < max; ++i) {
      const bool gone = g_portTable[i] != nullptr && states[i] != 3 && states[i] != 0xFF;
      if (gone && !told[i]) names += " COM" + std::to_string(i + 1);
      told[i] = gone;
      anyGone = anyGone || gone;
    }
  }
  if (!names.empty()) PostBridgeLog(kPortsRemovedLog + names);
  return anyGone;
}

// The same look at the driver as the manager's start takes: only a driver that is known to be
// uninstalled counts, one that cannot be looked at is taken as installed.
bool DriverUninstalled() { return Driver().IsDriverInstalled != nullptr && Driver().IsDriverInstalled() == 0; }

// An uninstalled driver is not started again: the bridge stops, on the window thread, which joins
// this thread.
void EndForUninstalledDriver(std::bitset<kPortSlots>& told) {
  TellRemovedPorts(told);
  PostBridgeLog(kDriverUninstalledLog);
  PostBridgeStop();
}

void DriverWatchProc(HANDLE stop) {
  bool handledLoss = false;
  std::bitset<kPortSlots> told;
  while (g_bPortThreadsRunning.load()) {
    // The driver wakes a removed port's reader, which asks for a look; while ports are away the
    // watch looks every kPortCheckMs, since the driver may be uninstalled after them.
    const int gone = Driver().WaitDriverHostGone(stop, g_watchLook.load(), told.any() ? kPortCheckMs : -1);
    if (!g_bPortThreadsRunning.load()) return;
    if (gone == kHostWaitLook) {
      // Ports taken away under a running driver (Uninstall, or Remove all, in the driver
      // installer) are told; while they are away the driver may be found uninstalled.
      if (TellRemovedPorts(told) && DriverUninstalled()) {
        EndForUninstalledDriver(told);
        return;
      }
      continue;
    }
    if (gone != 0) return;
    // A driver that ends again at once (or cannot be reached after a recovery) is taken up again
    // after a pause, never in a tight loop.
    if (handledLoss && WaitForSingleObject(stop, kRecoverRetryMs) == WAIT_OBJECT_0) return;
    handledLoss = true;
    // The restart that follows an uninstallation ends the driver too: making its ports again would
    // start the driver the user removed.
    if (DriverUninstalled()) {
      EndForUninstalledDriver(told);
      return;
    }
    PostBridgeLog(kDriverLostLog);
    // A driver that cannot come back (a full disk, say) is retried every second for as long as it
    // takes: its reason is told once, and again only when it changes.
    std::string reason;
    while (!RecoverVirtualComPorts()) {
      if (DriverUninstalled()) {
        EndForUninstalledDriver(told);
        return;
      }
      if (const std::string why = RecoveryFailureText(); why != reason) {
        PostBridgeLog(why);
        reason = why;
      }
      if (WaitForSingleObject(stop, kRecoverRetryMs) == WAIT_OBJECT_0 || !g_bPortThreadsRunning.load()) return;
    }
    told.reset();
    PostBridgeLog(RecoveredText());
  }
}

void StartDriverWatch() {
  if (Driver().WaitDriverHostGone == nullptr || g_watchThread.joinable()) return;
  if (g_watchLook.load() == nullptr) g_watchLook.store(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  g_watchStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (g_watchStop == nullptr) return;
  try {
    g_watchThread = std::thread(DriverWatchProc, g_watchStop);
  } catch (...) {
    CloseHandle(g_watchStop);
    g_watchStop = nullptr;
  }
}

void StopDriverWatch() {
  if (g_watchStop != nullptr) SetEvent(g_watchStop);
  if (g_watchThread.joinable()) g_watchThread.join();
  if (g_watchStop != nullptr) CloseHandle(g_watchStop);
  g_watchStop = nullptr;
}

}  // namespace

void AskDriverWatchToLook() {
  if (HANDLE look = g_watchLook.load(); look != nullptr) SetEvent(look);
}

BOOL StartVirtualComThreads() {
  const int max = MaxCom();
  {
    RankedLock table(g_portTableLock, LockRank::PortTable);
    for (int i = 0; i < max; ++i) {
      if (g_portEvents[i] == nullptr) g_portEvents[i] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
      if (g_portTable[i] != nullptr) {
        Driver().UnRegEvent(static_cast<DWORD>(i + 1));
        if (g_portEvents[i] != nullptr) Driver().RegEvent(static_cast<DWORD>(i + 1), g_portEvents[i]);
      }
    }
    if (g_portEvents[max] == nullptr) g_portEvents[max] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  }
  g_bPortThreadsRunning.store(1);
  bool all = true;
  for (int t = 0; t < kReaderThreads; ++t) {
    if (t >= 2 && !(g_readerThreads[0].joinable() && g_readerThreads[1].joinable())) {
      all = false;
      break;
    }
    try {
      g_readerThreads[t] = std::thread(VirtualComThreadProc, t * kEventsPerThread);
    } catch (...) {
      all = false;
    }
  }
  StartDriverWatch();
  return all ? TRUE : FALSE;
}

namespace {

void CloseEventsAndDeletePorts() {
  FreePendingTimer();
  RankedLock table(g_portTableLock, LockRank::PortTable);
  for (auto& event : g_portEvents) {
    if (event != nullptr) {
      CloseHandle(event);
      event = nullptr;
    }
  }
  for (auto*& port : g_portTable) {
    delete port;  // the destructor empties the slot under the (recursive) table lock
    port = nullptr;
  }
}

}  // namespace

void StopVirtualComThreads() {
  g_bPortThreadsRunning.store(0);
  StopDriverWatch();
  {
    RankedLock table(g_portTableLock, LockRank::PortTable);
    // One signalled event per block wakes each thread; its first existing event is enough.
    for (int t = 0; t < kReaderThreads; ++t) {
      const int last = t == kReaderThreads - 1 ? kStopEventSlot : (t + 1) * kEventsPerThread - 1;
      for (int i = t * kEventsPerThread; i <= last; ++i) {
        if (g_portEvents[i] != nullptr) {
          SetEvent(g_portEvents[i]);
          break;
        }
      }
    }
    if (g_portEvents[kStopEventSlot] != nullptr) SetEvent(g_portEvents[kStopEventSlot]);
  }
  for (auto& thread : g_readerThreads) {
    if (thread.joinable()) thread.join();
  }
  CloseEventsAndDeletePorts();
}

void DeleteAllVirtualComManagers() { CloseEventsAndDeletePorts(); }
