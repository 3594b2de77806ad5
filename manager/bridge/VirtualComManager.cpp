#include "VirtualComManager.h"

#include "BridgeLog.h"
#include "BridgeOps.h"
#include "ComStreamDecoder.h"
#include "DeviceList.h"
#include "LockOrder.h"
#include "StaticOrder.h"
#include "VeltoMonitor.h"
#include "WinEvent.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

CVirtualComManager* g_portTable[kPortSlots] = {};
HANDLE g_portEvents[kPortSlots] = {};
std::recursive_mutex g_portTableLock QUINTARO_STATIC_ORDER(6);
std::atomic<int> g_bPortThreadsRunning{0};

namespace {

void FreePendingTimer();

std::thread g_readerThreads[kReaderThreads];
std::thread g_watchThread;
HANDLE g_watchStop = nullptr;  // made and closed by the window thread around the watch thread's life

int MaxCom() {
  const int max = Driver().GetMaxComNum();
  return max < kStopEventSlot ? max : kStopEventSlot;
}

// A failed wait (an event that could not be made, a closed descriptor) is retried after this pause
// so that the thread never spins a core.
constexpr auto kFailedWaitBackoff = std::chrono::milliseconds(100);

}  // namespace

CVirtualComManager::CVirtualComManager(int comNum) {
  if (comNum >= 1 && comNum <= Driver().GetMaxComNum()) m_nComNum = comNum;
}

CVirtualComManager::~CVirtualComManager() {
  RankedLock table(g_portTableLock, LockRank::PortTable);
  // A link that outlives its port must not stay paused.
  ResumePausedLinks();
  if (m_nComNum >= 1 && m_nComNum <= kPortSlots && g_portTable[m_nComNum - 1] == this)
    g_portTable[m_nComNum - 1] = nullptr;
}

void CVirtualComManager::AddLink(int id) {
  RankedLock lock(m_lock, LockRank::PortObject);
  m_linkIds.push_back(id);
}

void CVirtualComManager::RemoveLink(int id) {
  RankedLock lock(m_lock, LockRank::PortObject);
  std::erase(m_linkIds, id);
}

std::vector<int> CVirtualComManager::LinkIds() {
  RankedLock lock(m_lock, LockRank::PortObject);
  return m_linkIds;
}

BOOL CVirtualComManager::SendComParameters() {
  int baud = 0, dataBits = 0, parity = 0, stopBits = 0;
  if (!Driver().GetComPara(m_nComNum, &baud, &dataBits, &parity, &stopBits)) return FALSE;
  BYTE block[10];
  BuildComParaBlock(block, baud, dataBits, parity, stopBits);
  RankedLock lock(m_lock, LockRank::PortObject);
  for (int id : m_linkIds) {
    const int channel = Links().GetCOM(id);
    block[0] = static_cast<BYTE>(channel);
    Links().SetCOMPara(id, channel, block, 10);
  }
  return TRUE;
}

int CVirtualComManager::SendToLink(int id, int channel, const BYTE* data, int length) {
  char mac[20];
  LinkMacText(id, mac);
  char key[40];
  std::snprintf(key, sizeof key, "%s+%u", mac, static_cast<unsigned>(channel));
  if (IDeviceList* list = DeviceList()) list->MarkSendingByKey(key);
  return Links().SendToCOM(id, channel, data, length);
}

void CVirtualComManager::MonitorSentData(const BYTE* data, int length) {
  RecordSentData(static_cast<unsigned>(m_nComNum), data, static_cast<DWORD>(length));
}

void CVirtualComManager::Flush() {
  if (m_outBuffer.empty()) return;
  {
    RankedLock lock(m_lock, LockRank::PortObject);
    for (int id : m_linkIds)
      SendToLink(id, Links().GetCOM(id), m_outBuffer.data(), static_cast<int>(m_outBuffer.size()));
  }
  MonitorSentData(m_outBuffer.data(), static_cast<int>(m_outBuffer.size()));
  m_outBuffer.clear();
}

long long CVirtualComManager::LinkRoom() {
  if (Links().GetSendQueueSize == nullptr) return -1;
  RankedLock lock(m_lock, LockRank::PortObject);
  if (m_linkIds.empty()) return -1;
  long long fullest = 0;
  for (int id : m_linkIds) fullest = std::max<long long>(fullest, Links().GetSendQueueSize(id));
  return std::max<long long>(0, kLinkSendBound - fullest);
}

void CVirtualComManager::ReadFromVirtualCom() {
  // A port without links reads on: nobody waits for its data.
  const long long room = LinkRoom();
  m_bHeld.store(room == 0);
  if (room == 0) return;
  DWORD count = 0;
  if (Driver().GetWrittenCount(static_cast<DWORD>(m_nComNum), &count) != 0 || count == 0) return;
  // What is left in the driver holds the application back once the driver's stream is full.
  if (room > 0 && count > room) count = static_cast<DWORD>(room);
  const std::size_t kept = m_inBuffer.size();
  m_inBuffer.resize(kept + count);
  DWORD got = count;
  if (Driver().ReadFromCom(static_cast<DWORD>(m_nComNum), &got, m_inBuffer.data() + kept) != 0 || got == 0) {
    m_inBuffer.resize(kept);
    return;
  }
  m_inBuffer.resize(kept + (got < count ? got : count));

  for (ComStreamEvent& ev : DecodeComStream(m_inBuffer)) {
    switch (ev.kind) {
      case ComStreamEvent::Payload:
        m_outBuffer = std::move(ev.data);
        Flush();
        break;
      case ComStreamEvent::LineSettings: SendComParameters(); break;
      case ComStreamEvent::ProtocolError: PostBridgeLog("protocol error!"); break;
    }
  }
}

namespace {

// Hands as much as the driver takes now to COM n's application; the bytes taken. Never waits: a
// pty that is full takes nothing. *failed tells a driver that answered with an error.
std::size_t OfferToApplication(int comNum, const BYTE* data, std::size_t length, bool* failed) {
  std::size_t done = 0;
  while (done < length) {
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 20));
    if (Driver().WriteToCom(static_cast<DWORD>(comNum), &n, data + done) != 0) {
      *failed = true;
      break;
    }
    if (n == 0) break;
    done += std::min<std::size_t>(n, length - done);
  }
  return done;
}

}  // namespace

bool CVirtualComManager::DeliverToApplication(const BYTE* data, std::size_t length, int fromLink) {
  bool failed = false;
  // Order: what waits goes first.
  FlushPending(&failed);
  std::size_t taken = 0;
  if (PendingBytes() == 0 && !failed) taken = OfferToApplication(m_nComNum, data, length, &failed);
  if (taken < length) {
    if (m_pendingHead > 0 && m_pendingHead >= PendingBytes()) {
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingHead));
      m_pendingHead = 0;
    }
    m_pending.insert(m_pending.end(), data + taken, data + length);
  }
  if (PendingBytes() >= kPortPendingBound && Links().PauseReceive != nullptr) {
    std::vector<int> ids = LinkIds();
    if (fromLink != 0 && std::find(ids.begin(), ids.end(), fromLink) == ids.end()) ids.push_back(fromLink);
    for (int id : ids) {
      if (std::find(m_pausedLinks.begin(), m_pausedLinks.end(), id) != m_pausedLinks.end()) continue;
      if (Links().PauseReceive(id)) m_pausedLinks.push_back(id);
    }
  }
  return !failed;
}

bool CVirtualComManager::FlushPending(bool* failed) {
  if (PendingBytes() > 0) {
    bool error = false;
    m_pendingHead += OfferToApplication(m_nComNum, m_pending.data() + m_pendingHead, PendingBytes(), &error);
    if (failed != nullptr) *failed = error;
    if (PendingBytes() == 0) {
      m_pending.clear();
      m_pendingHead = 0;
    }
  }
  if (PendingBytes() < kPortPendingResume) ResumePausedLinks();
  return PendingBytes() > 0;
}

void CVirtualComManager::ResumePausedLinks() {
  std::vector<int> paused;
  paused.swap(m_pausedLinks);
  if (Links().ResumeReceive == nullptr) return;
  for (int id : paused) Links().ResumeReceive(id);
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
    RankedLock table(g_portTableLock, LockRank::PortTable);
    for (DWORD i = 0; i < count; ++i) {
      CVirtualComManager* port = slotOf[i] < kStopEventSlot ? g_portTable[slotOf[i]] : nullptr;
      if (port == nullptr || !port->IsHeld()) continue;
      port->ReadFromVirtualCom();
      anyHeld = anyHeld || port->IsHeld();
    }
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
    {
      RankedLock table(g_portTableLock, LockRank::PortTable);
      if (com >= 1 && com <= kPortSlots && g_portTable[com - 1] != nullptr) {
        g_portTable[com - 1]->ReadFromVirtualCom();
        anyHeld = anyHeld || g_portTable[com - 1]->IsHeld();
      }
    }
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

std::string PortNumbersText() {
  std::string text;
  RankedLock table(g_portTableLock, LockRank::PortTable);
  for (int i = 0; i < kStopEventSlot; ++i) {
    if (g_portTable[i] != nullptr) text += " COM" + std::to_string(i + 1);
  }
  return text;
}

void DriverWatchProc(HANDLE stop) {
  bool handledLoss = false;
  while (g_bPortThreadsRunning.load()) {
    if (const int r = Driver().WaitDriverHostGone(stop); r != 0 || !g_bPortThreadsRunning.load())
      return r == 2 ? PostBridgeLog(kDriverRefusedLog) : void();
    // A driver that ends again at once (or cannot be reached after a recovery) is taken up again
    // after a pause, never in a tight loop.
    if (handledLoss && WaitForSingleObject(stop, kRecoverRetryMs) == WAIT_OBJECT_0) return;
    handledLoss = true;
    PostBridgeLog(kDriverLostLog);
    while (!RecoverVirtualComPorts()) {
      if (WaitForSingleObject(stop, kRecoverRetryMs) == WAIT_OBJECT_0 || !g_bPortThreadsRunning.load()) return;
    }
    PostBridgeLog(std::string(kDriverRecoveredLog) + PortNumbersText());
  }
}

void StartDriverWatch() {
  if (Driver().WaitDriverHostGone == nullptr || g_watchThread.joinable()) return;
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

namespace {

// Window thread: runs FlushPendingVirtualComData while data wait. Made on first use, freed when
// the port objects go.
QTimer* g_pendingTimer = nullptr;

void ArmPendingTimer() {
  if (g_pendingTimer == nullptr) {
    // Without a loop on this thread the data wait for the next delivery to the port instead.
    if (QCoreApplication::instance() == nullptr || QAbstractEventDispatcher::instance() == nullptr) return;
    g_pendingTimer = new QTimer();
    g_pendingTimer->setInterval(kFlowRetryMs);
    QObject::connect(g_pendingTimer, &QTimer::timeout, [] {
      if (!FlushPendingVirtualComData()) g_pendingTimer->stop();
    });
  }
  if (g_pendingTimer->thread() == QThread::currentThread() && !g_pendingTimer->isActive()) g_pendingTimer->start();
}

void FreePendingTimer() {
  QTimer* timer = g_pendingTimer;
  g_pendingTimer = nullptr;
  if (timer == nullptr) return;
  if (timer->thread() == QThread::currentThread())
    delete timer;
  else
    timer->deleteLater();
}

}  // namespace

BOOL WriteVirtualCom(int comNum, const BYTE* data, DWORD* length, int fromLink) {
  if (comNum < 1 || comNum > kPortSlots || comNum > Driver().GetMaxComNum()) return FALSE;
  bool waiting, delivered;
  {
    RankedLock table(g_portTableLock, LockRank::PortTable);
    CVirtualComManager* port = g_portTable[comNum - 1];
    if (port == nullptr) {
      *length = 0;
      return FALSE;
    }
    delivered = port->DeliverToApplication(data, *length, fromLink);
    waiting = port->PendingBytes() > 0;
  }
  if (waiting) ArmPendingTimer();
  return delivered ? TRUE : FALSE;
}

BOOL FlushPendingVirtualComData() {
  bool waiting = false;
  RankedLock table(g_portTableLock, LockRank::PortTable);
  for (CVirtualComManager* port : g_portTable) {
    if (port != nullptr && port->FlushPending()) waiting = true;
  }
  return waiting ? TRUE : FALSE;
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
