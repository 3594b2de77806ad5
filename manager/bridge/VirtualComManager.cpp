// The port object: its attached links, the line settings it pushes to them and the read pass
// that forwards what an application wrote to the port (reader threads, see VirtualComManager.h).
#include "VirtualComManager.h"

#include "BridgeLog.h"
#include "BridgeOps.h"
#include "ComStreamDecoder.h"
#include "DeviceList.h"
#include "LockOrder.h"
#include "VeltoMonitor.h"

#include <algorithm>
#include <cstdio>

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
