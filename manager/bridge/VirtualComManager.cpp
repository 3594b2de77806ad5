// The port object: its attached links, the line settings it pushes to them and the read pass
// that forwards what an application wrote to the port (reader threads, see VirtualComManager.h).
#include "VirtualComManager.h"

#include "BridgeLog.h"
#include "BridgeOps.h"
#include "ComStreamDecoder.h"
#include "DeviceList.h"
#include "LockOrder.h"
#include "VeltoMonitor.h"
#include "VirtualComInternal.h"
#include "WinError.h"

#include <algorithm>
#include <cstdio>
#include <memory>

CVirtualComManager::CVirtualComManager(int comNum) {
  if (comNum >= 1 && comNum <= Driver().GetMaxComNum()) m_nComNum = comNum;
}

CVirtualComManager::~CVirtualComManager() {
  RankedLock table(g_portTableLock, LockRank::PortTable);
  if (m_nComNum >= 1 && m_nComNum <= kPortSlots && g_portTable[m_nComNum - 1] == this)
    g_portTable[m_nComNum - 1] = nullptr;
  // Out of the table, no thread finds the port again; a pass or a delivery that did ends first.
  RankedLock pass(m_passLock, LockRank::PortPass);
  RankedLock delivery(m_deliveryLock, LockRank::PortDelivery);
  // A link that outlives its port must not stay paused.
  ResumePausedLinks();
}

void CVirtualComManager::AddLink(int id) {
  const int channel = Links().GetCOM(id);
  char mac[20];
  LinkMacText(id, mac);
  char key[40];
  std::snprintf(key, sizeof key, "%s+%u", mac, static_cast<unsigned>(channel));
  RankedLock lock(m_lock, LockRank::PortObject);
  m_links.push_back({id, channel, key});
}

void CVirtualComManager::RemoveLink(int id) {
  RankedLock lock(m_lock, LockRank::PortObject);
  std::erase_if(m_links, [id](const AttachedLink& link) { return link.id == id; });
}

std::vector<int> CVirtualComManager::LinkIds() {
  RankedLock lock(m_lock, LockRank::PortObject);
  std::vector<int> ids;
  ids.reserve(m_links.size());
  for (const AttachedLink& link : m_links) ids.push_back(link.id);
  return ids;
}

BOOL CVirtualComManager::SendComParameters() {
  int baud = 0, dataBits = 0, parity = 0, stopBits = 0;
  if (!Driver().GetComPara(m_nComNum, &baud, &dataBits, &parity, &stopBits)) return FALSE;
  BYTE block[10];
  BuildComParaBlock(block, baud, dataBits, parity, stopBits);
  RankedLock lock(m_lock, LockRank::PortObject);
  for (const AttachedLink& link : m_links) {
    const int channel = Links().GetCOM(link.id);
    block[0] = static_cast<BYTE>(channel);
    Links().SetCOMPara(link.id, channel, block, 10);
  }
  return TRUE;
}

int CVirtualComManager::SendToLink(int id, int channel, const std::string& rowKey, const BYTE* data, int length) {
  if (IDeviceList* list = DeviceList()) list->MarkSendingByKey(rowKey);
  return Links().SendToCOM(id, channel, data, length);
}

void CVirtualComManager::MonitorSentData(const BYTE* data, int length) {
  RecordSentData(static_cast<unsigned>(m_nComNum), data, static_cast<DWORD>(length));
}

void CVirtualComManager::Flush() {
  if (m_outBuffer.empty()) return;
  {
    RankedLock lock(m_lock, LockRank::PortObject);
    for (const AttachedLink& link : m_links)
      SendToLink(link.id, link.channel, link.rowKey, m_outBuffer.data(), static_cast<int>(m_outBuffer.size()));
  }
  MonitorSentData(m_outBuffer.data(), static_cast<int>(m_outBuffer.size()));
  m_outBuffer.clear();
}

long long CVirtualComManager::LinkRoom() {
  if (Links().GetSendQueueSize == nullptr) return -1;
  RankedLock lock(m_lock, LockRank::PortObject);
  if (m_links.empty()) return -1;
  long long fullest = 0;
  for (const AttachedLink& link : m_links) fullest = std::max<long long>(fullest, Links().GetSendQueueSize(link.id));
  return std::max<long long>(0, kLinkSendBound - fullest);
}

void CVirtualComManager::ReadFromVirtualCom() {
  if (!m_readChunk) m_readChunk = std::make_unique_for_overwrite<BYTE[]>(kReadChunk);
  for (;;) {
    // A port without links reads on: nobody waits for its data.
    const long long room = LinkRoom();
    m_bHeld.store(room == 0);
    if (room == 0) return;
    // What is left in the driver holds the application back once the driver's stream is full. A
    // read that finds less than it asked for has taken everything: no count is asked first.
    const DWORD asked = room > 0 && room < kReadChunk ? static_cast<DWORD>(room) : kReadChunk;
    DWORD got = asked;
    const int error = Driver().ReadFromCom(static_cast<DWORD>(m_nComNum), &got, m_readChunk.get());
    // The driver wakes a port's reader once more when the port is removed: the watch says so.
    if (error == ERROR_FILE_NOT_FOUND) AskDriverWatchToLook();
    if (error != 0 || got == 0) return;
    if (got > asked) got = asked;
    m_inBuffer.insert(m_inBuffer.end(), m_readChunk.get(), m_readChunk.get() + got);
    ForwardInput();
    // Only a full chunk may have left more behind; what the links' room left waits for a later pass.
    if (got < asked || asked < kReadChunk) return;
  }
}

void CVirtualComManager::ForwardInput() {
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
