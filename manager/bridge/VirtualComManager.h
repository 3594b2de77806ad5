// Port objects and reader threads: one CVirtualComManager per virtual COM number that the device
// list uses, the table that owns them, the per-port events the driver signals, and the four reader
// threads that forward what applications write to the ports to the attached device links.
//
// Threads: the window thread calls every free function here; the reader threads run
// VirtualComThreadProc and, through it, ReadFromVirtualCom and what it calls; while they run, a
// watch thread waits for the driver to end and then runs RecoverVirtualComPorts (it takes
// g_portTableLock as the window thread does; StopVirtualComThreads joins it first).
// Locks, outer first: the receive lock of a link (held by a link callback), g_portTableLock, a port
// object's m_lock, the link library's own locks. Separately, g_portTableLock (or none), then
// g_monitorMapLock and the monitors' locks; m_lock is never held while a monitor lock is taken.
// Both bridge locks are recursive: a port object's destructor takes g_portTableLock again while
// StopVirtualComThreads holds it, and AddLinkToVirtualCom holds it while SendComParameters takes
// m_lock.
#pragma once

#include "BridgeLog.h"
#include "ComParaBlock.h"
#include "WinTypes.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int kPortSlots = 256;
constexpr int kStopEventSlot = 255;
constexpr int kReaderThreads = 4;
constexpr int kEventsPerThread = 64;

class CVirtualComManager {
 public:
  explicit CVirtualComManager(int comNum);
  virtual ~CVirtualComManager();
  CVirtualComManager(const CVirtualComManager&) = delete;
  CVirtualComManager& operator=(const CVirtualComManager&) = delete;

  // Window thread, under g_portTableLock.
  void AddLink(int id);
  void RemoveLink(int id);
  // Pushes the port's line settings to every attached link; false when they could not be read.
  BOOL SendComParameters();
  // Reader thread: Send mark of the link's row, then the data to the device.
  int SendToLink(int id, int channel, const BYTE* data, int length);
  // Reader thread: records an application's payload in the monitors mapped to this port.
  void MonitorSentData(const BYTE* data, int length);
  // Reader thread holding g_portTableLock: one read-and-forward pass.
  void ReadFromVirtualCom();

  int ComNum() const { return m_nComNum; }
  std::vector<int> LinkIds();

  int m_nComNum = 0;
  std::vector<int> m_linkIds;       // guarded by m_lock
  std::recursive_mutex m_lock;
  std::vector<BYTE> m_inBuffer;     // undecoded tail between passes: at most an unfinished escape
  std::vector<BYTE> m_outBuffer;    // payload of the current pass

 private:
  void Flush();
};

// Slot n-1: port object of COM n. Owned by the table. Guarded by g_portTableLock.
extern CVirtualComManager* g_portTable[kPortSlots];
// Slot n-1: data event of COM n; slot 255: the stop event. Guarded by g_portTableLock.
extern HANDLE g_portEvents[kPortSlots];
extern std::recursive_mutex g_portTableLock;
extern std::atomic<int> g_bPortThreadsRunning;

BOOL IsVirtualComDriverReady();
int CountVirtualComPorts();
BOOL IsComPortBusy(int comNum);
BOOL CreateVirtualComManager(int comNum);
BOOL AreVirtualComPortsReady();
int CountVirtualComManagers();
int CountRequiredVirtualComPorts();
BOOL CreateVirtualComPorts();
BOOL RenumberVirtualComPorts();
BOOL StartVirtualComThreads();
void StopVirtualComThreads();
void DeleteAllVirtualComManagers();
// Device data for the application on COM n. The driver may take part of it when the application
// reads slowly: the rest is offered again (the port-table lock released in between) until it is
// taken or the port accepts nothing for kWriteStallLimitMs; true when everything was written.
BOOL WriteVirtualCom(int comNum, const BYTE* data, DWORD* length);
void AddLinkToVirtualCom(int comNum, int id);
void RemoveLinkFromVirtualCom(int comNum, int id);

constexpr int kWriteStallLimitMs = 3000;

// Body of a reader thread; firstIndex is 0, 64, 128 or 192.
DWORD VirtualComThreadProc(int firstIndex);

// While the reader threads run, one more thread watches the driver (when the driver table can
// watch it). When the driver ends under the bridge (a crash, a kill), the log pane gets
// kDriverLostLog, RecoverVirtualComPorts is tried until it succeeds (every
// kRecoverRetryMs), and then the log pane gets kDriverRecoveredLog and the port numbers.
// The port objects and their links stay as they were; applications reopen their ports.
constexpr const char* kDriverLostLog = "The virtual serial port driver stopped; recreating the virtual serial ports ......";
constexpr const char* kDriverRecoveredLog = "Virtual serial ports recreated:";
constexpr int kRecoverRetryMs = 1000;
// Watch thread (or any thread but a reader's): starts the driver again and makes its ports as
// after a restart (ReCreateAllExistingCom, which keeps every port's COM number; ports still
// missing are asked for and renumbered as Start Transmitting does), registers every port
// object's event again and pushes each port's line settings to its links. True when every port
// object has its port and event again.
BOOL RecoverVirtualComPorts();
