// Port objects and reader threads: one CVirtualComManager per virtual COM number that the device
// list uses, the table that owns them, the per-port events the driver signals, and the four reader
// threads that forward what applications write to the ports to the attached device links.
//
// Flow control, both ways, so that a slow side holds back only its own peer and nothing is lost:
// a reader thread takes a port's data from the driver only while every link of the port has less
// than kLinkSendBound queued (else the data stay in the driver, whose full stream blocks the
// application's write); device data that the application does not take wait in the port's own
// queue, and while that holds kPortPendingBound or more the port's links are paused (TCP holds
// the devices back) until the application has read it down to kPortPendingResume.
//
// The unit's sources each keep one part: VirtualComManager.cpp the port object and its read pass,
// VirtualComPortTable.cpp the port table and the driver's ports, VirtualComThreads.cpp the reader
// and watch threads, VirtualComDelivery.cpp the device data waiting for the application.
//
// Threads: the window thread calls every free function here; the reader threads run
// VirtualComThreadProc and, through it, ReadFromVirtualCom and what it calls; while they run, a
// watch thread looks at the driver's ports and waits for the driver to end, and then runs
// RecoverVirtualComPorts (it takes g_portTableLock as the window thread does;
// StopVirtualComThreads joins it first, so it asks the window thread to stop, never stops itself).
// Locks, outer first: the receive lock of a link (held by a link callback), g_portTableLock, a port
// object's m_passLock, its m_deliveryLock, its m_lock, the link library's own locks. Separately,
// g_portTableLock or m_passLock (or none), then g_monitorMapLock and the monitors' locks; m_lock is
// never held while a monitor lock is taken. A read pass holds its port's m_passLock alone, and a
// delivery its port's m_deliveryLock alone: neither keeps g_portTableLock. Each is taken through
// RankedUniqueLock (LockOrder.h), so the debug order check sees them on the hot path too.
// g_portTableLock and m_lock are recursive: a port object's destructor takes g_portTableLock again
// while StopVirtualComThreads holds it, and AddLinkToVirtualCom holds it while SendComParameters
// takes m_lock.
#pragma once

#include "BridgeLog.h"
#include "ComParaBlock.h"
#include "WinTypes.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int kPortSlots = 256;
// Bytes a link may have queued for its device before the port's reader leaves data in the driver.
constexpr int kLinkSendBound = 256 * 1024;
// Device data waiting for the application: at this size the port's links are paused, and below
// kPortPendingResume they read again.
constexpr std::size_t kPortPendingBound = 256 * 1024;
constexpr std::size_t kPortPendingResume = 64 * 1024;
// How often a held port (links over the bound, or data waiting for the application) is tried.
constexpr int kFlowRetryMs = 5;
// The most one read of a port's stream asks for while its links have room.
constexpr DWORD kReadChunk = 64 * 1024;
constexpr int kStopEventSlot = 255;
constexpr int kReaderThreads = 4;
constexpr int kEventsPerThread = 64;

class CVirtualComManager {
 public:
  explicit CVirtualComManager(int comNum);
  virtual ~CVirtualComManager();
  CVirtualComManager(const CVirtualComManager&) = delete;
  CVirtualComManager& operator=(const CVirtualComManager&) = delete;

  // Window thread, under g_portTableLock. The link's channel and row key are taken now: they stay
  // while the link is attached (a device that names another channel is detached and attached anew).
  void AddLink(int id);
  void RemoveLink(int id);
  // Pushes the port's line settings to every attached link; false when they could not be read.
  BOOL SendComParameters();
  // Reader thread: Send mark of the row rowKey ("MAC+channel"), then the data to the device.
  int SendToLink(int id, int channel, const std::string& rowKey, const BYTE* data, int length);
  // Reader thread: records an application's payload in the monitors mapped to this port.
  void MonitorSentData(const BYTE* data, int length);
  // Reader thread holding m_passLock: one read-and-forward pass. Reads no more than the fullest
  // link has room for; with no room the port is held (IsHeld) and reads nothing.
  void ReadFromVirtualCom();
  bool IsHeld() const { return m_bHeld.load(); }

  // Window thread holding m_deliveryLock: device data for the application. What the driver does
  // not take now waits in the port's queue (after whatever waits already), and at
  // kPortPendingBound the port's links and fromLink are paused. Never waits. False when the
  // driver answered with an error (the data wait all the same).
  bool DeliverToApplication(const BYTE* data, std::size_t length, int fromLink);
  // Window thread holding m_deliveryLock: hands waiting data to the driver as far as the
  // application takes it, and resumes the paused links once little waits. True while data wait;
  // *failed (when given) tells a driver error.
  bool FlushPending(bool* failed = nullptr);
  std::size_t PendingBytes() const { return m_pending.size() - m_pendingHead; }

  int ComNum() const { return m_nComNum; }
  std::vector<int> LinkIds();

  int m_nComNum = 0;
  std::recursive_mutex m_lock;
  // Held by a read pass. A reader takes it under g_portTableLock and lets the table lock go: the
  // pass runs beside the window thread's deliveries and the other ports' passes, and the
  // destructor (under the table lock) waits for it.
  std::mutex m_passLock;
  // Held while device data are handed to the application (m_pending, m_pausedLinks), taken under
  // g_portTableLock as m_passLock is: a delivery keeps the table free for the readers.
  std::mutex m_deliveryLock;
  std::vector<BYTE> m_inBuffer;   // undecoded tail between passes: at most an unfinished escape
  std::vector<BYTE> m_outBuffer;  // payload of the current pass

 private:
  void Flush();
  // Decodes m_inBuffer and sends its payload and line settings on, in stream order.
  void ForwardInput();
  // The room of the fullest attached link below kLinkSendBound; -1 when no link is attached.
  long long LinkRoom();
  void ResumePausedLinks();

  // An attached link, with what each payload sent to it needs.
  struct AttachedLink {
    int id;
    int channel;
    std::string rowKey;  // "MAC+channel" of the link's row, for its Send mark
  };
  std::vector<AttachedLink> m_links;    // guarded by m_lock
  std::unique_ptr<BYTE[]> m_readChunk;  // reader thread: what one read takes from the stream
  std::atomic<bool> m_bHeld{false};     // reader thread sets, any thread reads
  // Window thread, under m_deliveryLock: data waiting for the application (from m_pendingHead
  // on) and the links paused because of them.
  std::vector<BYTE> m_pending;
  std::size_t m_pendingHead = 0;
  std::vector<int> m_pausedLinks;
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
// Device data for the application on COM n (window thread, from the link's data callback;
// fromLink is that link, or 0). What the driver does not take at once waits in the port's bounded
// queue and goes on as the application reads (see FlushPendingVirtualComData); the call never
// waits and drops nothing. True with *length unchanged when everything was written or queued;
// false when the driver answered with an error (the data wait, and go on once it answers again),
// false with *length 0 when COM n has no port object.
BOOL WriteVirtualCom(int comNum, const BYTE* data, DWORD* length, int fromLink = 0);
// Window thread: offers every port's waiting data to its application again; true while some wait.
// A timer of the window thread's loop calls it every kFlowRetryMs while data wait.
BOOL FlushPendingVirtualComData();
void AddLinkToVirtualCom(int comNum, int id);
void RemoveLinkFromVirtualCom(int comNum, int id);

// Body of a reader thread; firstIndex is 0, 64, 128 or 192.
DWORD VirtualComThreadProc(int firstIndex);

// While the reader threads run, one more thread watches the driver (when the driver table can
// watch it). When the driver ends under the bridge (a crash, a kill), the log pane gets
// kDriverLostLog, RecoverVirtualComPorts is tried until it succeeds (every
// kRecoverRetryMs), and then the log pane gets kDriverRecoveredLog and the port numbers (the port
// objects' first, then the driver's other virtual ports, "which no row is bridged to"), or
// kDriverBackWithoutPortsLog when there are none.
// While the attempts fail, the log pane gets kDriverNotBackLog with the driver interface's reason
// (": " and GetLastFailureText, or "." when it has none) once, and again each time the reason
// changes. The port objects and their links stay as they were; applications reopen their ports.
// When a reader finds its port gone (the driver wakes it once more as it removes the port, and the
// read fails with ERROR_FILE_NOT_FOUND), the watch looks whether the port objects' ports are still
// there, and again every kPortCheckMs while some are away: ports taken away (the driver
// installer's Uninstall or Remove all) are named once after kPortsRemovedLog. A driver that is found uninstalled then, or when it ends (the restart
// after an uninstallation), is not started again: the log pane gets the removed ports and
// kDriverUninstalledLog, and transmission control is asked to stop (PostBridgeStop).
constexpr const char* kDriverLostLog =
    "The virtual serial port driver stopped; recreating the virtual serial ports ......";
constexpr const char* kDriverNotBackLog = "The virtual serial ports cannot be recreated yet (trying again every second)";
constexpr const char* kDriverRecoveredLog = "Virtual serial ports recreated:";
constexpr const char* kDriverBackWithoutPortsLog =
    "The virtual serial port driver runs again; it had no virtual serial ports to recreate.";
constexpr const char* kPortsRemovedLog = "Virtual serial ports removed:";
constexpr const char* kDriverUninstalledLog = "The virtual serial port driver was uninstalled; transmitting stops.";
// The driver runs on but took no watch: it serves as many programs as it can.
constexpr const char* kDriverRefusedLog = "The driver refused the connection: too many clients";
constexpr int kRecoverRetryMs = 1000;
constexpr int kPortCheckMs = 1000;
// Watch thread (or any thread but a reader's): starts the driver again and makes its ports as
// after a restart (ReCreateAllExistingCom, which keeps every port's COM number; ports still
// missing are asked for and renumbered as Start Transmitting does), registers every port
// object's event again and pushes each port's line settings to its links. True when every port
// object has its port and event again.
BOOL RecoverVirtualComPorts();
