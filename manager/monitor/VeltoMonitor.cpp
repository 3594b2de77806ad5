/*
 * Keeps per-channel traffic captures. Each CVeltoMonitor copies packets into its own list, using
 * the shared heap, and is registered in g_monitorMap under its PortKey for its lifetime. Reader
 * threads feed monitors through RecordSentData and RecordReceivedData, which do nothing while
 * g_bMonitoring is 0. Both find their monitor under g_monitorMapLock and then take that monitor's
 * m_lock inside it, so whenever both locks are held the map lock is taken first. The window thread
 * clears, trims and reads a list through the methods that take m_lock.
 */
#include "VeltoMonitor.h"

#include "DeviceList.h"
#include "LockOrder.h"
#include "StaticOrder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

// Built in this order before main and destroyed in reverse: the heap outlives the map and its lock.
CZuHeap g_monitorHeap QUINTARO_STATIC_ORDER(1);
std::mutex g_monitorMapLock QUINTARO_STATIC_ORDER(3);
std::map<std::string, CVeltoMonitor*> g_monitorMap QUINTARO_STATIC_ORDER(4);
std::atomic<int> g_bMonitoring{0};

// For example, mac "AA-BB" and channel 2 give "AA-BB+2"; a key longer than 63 characters is cut
// short.
std::string MakePortKey(const std::string& mac, unsigned channel) {
  char key[64];
  std::snprintf(key, sizeof key, "%s+%u", mac.c_str(), channel);
  return key;
}

DWORD CVeltoMonitor::GetTickCount() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

CVeltoMonitor::CVeltoMonitor(const std::string& mac, unsigned channel)
    : m_pHeap(&g_monitorHeap), m_dwStartTick(GetTickCount()), m_strMac(mac), m_nChannel(channel) {
  const std::string key = PortKey();
  DeviceRowSnapshot row;
  IDeviceList* list = DeviceList();
  // The monitor starts from the device list's current values for its row. When there is no list or
  // no such row, its fields keep their initial values.
  if (list != nullptr && list->LookupRow(key, row)) {
    m_strIp = row.ip;
    m_nVirtualCom = row.virtualCom;
    m_nLinkId = row.linkId;
    m_bMonitored = row.monitored;
  }
  RankedLock map(g_monitorMapLock, LockRank::MonitorMap);
  // A second monitor for the same key replaces the first in the map. The destructor erases the
  // entry only while it still points to itself, so destroying the replaced monitor leaves the
  // newer registration in place.
  g_monitorMap[key] = this;
}

CVeltoMonitor::~CVeltoMonitor() {
  // Unregistered first, so that no recorder reaches packets that are being freed.
  {
    RankedLock map(g_monitorMapLock, LockRank::MonitorMap);
    auto it = g_monitorMap.find(PortKey());
    if (it != g_monitorMap.end() && it->second == this) g_monitorMap.erase(it);
  }
  RankedLock lock(m_lock, LockRank::Monitor);
  for (MonitorPacket* p : m_packets) {
    m_pHeap->Free(p->pData);
    delete p;
  }
  m_packets.clear();
}

std::string CVeltoMonitor::PortKey() const { return MakePortKey(m_strMac, m_nChannel); }

MonitorPacket* CVeltoMonitor::AddPacket(const BYTE* data, DWORD length, int direction) {
  // Nothing is stored while the channel is not monitored or the state is not RUN; a null return
  // means no packet was kept.
  if (data == nullptr || length == 0 || m_bMonitored == 0 || m_nState.load() != RUN) return nullptr;
  // The heap's Alloc takes an int, so any length above INT_MAX is refused.
  if (length > 0x7FFFFFFFu) return nullptr;
  auto* copy = static_cast<BYTE*>(m_pHeap->Alloc(static_cast<int>(length)));
  if (copy == nullptr) return nullptr;
  std::copy(data, data + length, copy);
  // With nothrow, a failed allocation frees the copy and returns null instead of throwing on the
  // reader thread.
  auto* packet = new (std::nothrow) MonitorPacket;
  if (packet == nullptr) {
    m_pHeap->Free(copy);
    return nullptr;
  }
  packet->pData = copy;
  packet->nLength = length;
  packet->nDirection = direction;
  // Time since the monitor was constructed, taken before the lock is acquired.
  packet->dwSinceStart = TickSpan(m_dwStartTick, GetTickCount());

  RankedLock lock(m_lock, LockRank::Monitor);
  // Numbered under the monitor's own lock: Clear (window thread) and a recorder (reader thread)
  // then agree, and the first packet after Clear is number 1.
  packet->nNumber = m_nNextNumber++;
  // The gap to the previous stored packet, or 0 when the list is empty. For example, a previous
  // packet at 1200 ms and this one at 1250 ms give 50.
  packet->dwSincePrevious = m_packets.empty() ? 0 : TickSpan(m_packets.back()->dwSinceStart, packet->dwSinceStart);
  m_packets.push_back(packet);
  // A direction other than RECEIVE or SEND is stored but counted in neither total.
  if (direction == RECEIVE) {
    m_nRecvBytes += length;
    m_nRecvPackets += 1;
  } else if (direction == SEND) {
    m_nSendBytes += length;
    m_nSendPackets += 1;
  }
  return packet;
}

void CVeltoMonitor::Clear() {
  RankedLock lock(m_lock, LockRank::Monitor);
  for (MonitorPacket* p : m_packets) {
    m_pHeap->Free(p->pData);
    delete p;
  }
  m_packets.clear();
  m_nRecvBytes = 0;
  m_nSendBytes = 0;
  m_nRecvPackets = 0;
  m_nSendPackets = 0;
  // Totals and numbering restart here only; RemovePacket and RemoveOldest keep both.
  m_nNextNumber = 1;
}

void CVeltoMonitor::RemovePacket(int index) {
  RankedLock lock(m_lock, LockRank::Monitor);
  if (index < 0 || static_cast<std::size_t>(index) >= m_packets.size()) return;
  MonitorPacket* p = m_packets[static_cast<std::size_t>(index)];
  m_pHeap->Free(p->pData);
  delete p;
  // Later packets move down one index, but their numbers stay as they were.
  m_packets.erase(m_packets.begin() + index);
}

void CVeltoMonitor::RemoveOldest(int count) {
  RankedLock lock(m_lock, LockRank::Monitor);
  // The count is clamped to 0 through the list size: asking for 10 with 4 stored removes all 4,
  // and -3 removes none.
  const std::size_t n = std::min(m_packets.size(), static_cast<std::size_t>(std::max(count, 0)));
  for (std::size_t i = 0; i < n; ++i) {
    m_pHeap->Free(m_packets[i]->pData);
    delete m_packets[i];
  }
  m_packets.erase(m_packets.begin(), m_packets.begin() + static_cast<std::ptrdiff_t>(n));
}

MonitorPacket* CVeltoMonitor::GetPacket(int index) {
  RankedLock lock(m_lock, LockRank::Monitor);
  if (index < 0 || static_cast<std::size_t>(index) >= m_packets.size()) return nullptr;
  return m_packets[static_cast<std::size_t>(index)];
}

int CVeltoMonitor::GetPacketCount() {
  RankedLock lock(m_lock, LockRank::Monitor);
  return static_cast<int>(m_packets.size());
}

void RecordSentData(unsigned virtualCom, const BYTE* data, DWORD length) {
  // A relaxed check of the flag skips the map lock entirely while monitoring is off.
  if (g_bMonitoring.load(std::memory_order_relaxed) == 0) return;
  RankedLock map(g_monitorMapLock, LockRank::MonitorMap);
  // Sent data is matched by virtual COM number rather than by key, so every monitor with that
  // number gets its own copy.
  for (auto& [key, monitor] : g_monitorMap) {
    if (monitor->m_nVirtualCom == virtualCom) monitor->AddPacket(data, length, CVeltoMonitor::SEND);
  }
}

void RecordReceivedData(const std::string& portKey, unsigned linkId, const BYTE* data, DWORD length) {
  if (g_bMonitoring.load(std::memory_order_relaxed) == 0) return;
  RankedLock map(g_monitorMapLock, LockRank::MonitorMap);
  auto it = g_monitorMap.find(portKey);
  if (it == g_monitorMap.end()) return;
  // The link id is updated even when AddPacket then refuses the packet.
  it->second->m_nLinkId = linkId;
  it->second->AddPacket(data, length, CVeltoMonitor::RECEIVE);
}

void UpdateMonitorLink(const std::string& portKey, unsigned linkId, const char* ip) {
  if (g_bMonitoring.load(std::memory_order_relaxed) == 0) return;
  RankedLock map(g_monitorMapLock, LockRank::MonitorMap);
  auto it = g_monitorMap.find(portKey);
  if (it == g_monitorMap.end()) return;
  it->second->m_nLinkId = linkId;
  // A null ip keeps the address already held.
  if (ip != nullptr) it->second->m_strIp = ip;
}
