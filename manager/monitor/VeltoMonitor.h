// The traffic record of one device channel while the monitor sheet is open, the shared heap its
// byte copies come from, and the process-wide map by which the data paths find a monitor by its
// PortKey. Recorders: the data callback (window thread, direction RECEIVE) and the port objects
// (reader threads, direction SEND). Only the window thread removes packets.
// Locks, outer first: g_monitorMapLock, one monitor's m_lock, the heap's lock.
#pragma once

#include "WinTypes.h"
#include "ZuHeap.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct MonitorPacket {
  BYTE* pData = nullptr;  // a block of g_monitorHeap
  DWORD nLength = 0;
  int nDirection = 0;
  DWORD nNumber = 0;          // from 1 within the monitor
  DWORD dwSinceStart = 0;     // ms since the monitor was made
  DWORD dwSincePrevious = 0;  // ms since the previous packet of the list; 0 for the first
};

class CVeltoMonitor {
 public:
  enum { RUN = 0, PAUSE = 1, STOP = 2 };
  enum { RECEIVE = 0, SEND = 1 };

  // Builds the monitor from its device channel's row and registers it under its PortKey.
  CVeltoMonitor(const std::string& mac, unsigned channel);
  virtual ~CVeltoMonitor();
  CVeltoMonitor(const CVeltoMonitor&) = delete;
  CVeltoMonitor& operator=(const CVeltoMonitor&) = delete;

  // Records a copy of the block; null when nothing was recorded (no data, length 0, the row's
  // Monitor flag off, not running, no memory).
  MonitorPacket* AddPacket(const BYTE* data, DWORD length, int direction);
  // Window thread: drops every packet, zeroes the counters, numbering restarts at 1.
  void Clear();
  void RemovePacket(int index);
  // Window thread: drops the count oldest packets in one pass (trimming to the limit).
  void RemoveOldest(int count);
  MonitorPacket* GetPacket(int index);
  int GetPacketCount();

  // Milliseconds from tick `from` to tick `to`, across a wrap of the 32-bit tick counter.
  static DWORD TickSpan(DWORD from, DWORD to) { return to - from; }
  // The system tick count in milliseconds (wraps every 49.7 days).
  static DWORD GetTickCount();

  std::atomic<int> m_nState{RUN};
  CZuHeap* m_pHeap;
  std::mutex m_lock;                      // guards m_packets, m_nNextNumber and the counters
  std::vector<MonitorPacket*> m_packets;  // oldest first
  DWORD m_nNextNumber = 1;
  DWORD m_dwStartTick = 0;
  std::string m_strMac;
  unsigned m_nChannel = 0;
  std::string m_strIp;  // window thread
  unsigned m_nVirtualCom = 0;
  std::atomic<unsigned> m_nLinkId{0};
  std::atomic<DWORD> m_nRecvBytes{0};
  std::atomic<DWORD> m_nSendBytes{0};
  std::atomic<DWORD> m_nRecvPackets{0};
  std::atomic<DWORD> m_nSendPackets{0};
  int m_bMonitored = 0;

  std::string PortKey() const;
};

// PortKey "%s+%u" of a MAC text and a device channel.
std::string MakePortKey(const std::string& mac, unsigned channel);

extern CZuHeap g_monitorHeap;
extern std::mutex g_monitorMapLock;
extern std::map<std::string, CVeltoMonitor*> g_monitorMap;
// 1 while the monitor sheet's window exists; written under g_monitorMapLock, read without it.
extern std::atomic<int> g_bMonitoring;

// The recording steps of the two data paths.
// Reader thread: an application's payload on virtual COM n, offered to every monitor of a device
// channel mapped to n, whether that channel has a link or not.
void RecordSentData(unsigned virtualCom, const BYTE* data, DWORD length);
// Window thread: device data of a link; the monitor of the PortKey takes the link id and records.
void RecordReceivedData(const std::string& portKey, unsigned linkId, const BYTE* data, DWORD length);
// Window thread: a link came up (ip given) or went away (linkId 0, ip null).
void UpdateMonitorLink(const std::string& portKey, unsigned linkId, const char* ip);
