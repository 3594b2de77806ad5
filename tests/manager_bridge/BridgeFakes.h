// A fake driver and a fake link library for the bridge's tests: ports with an output stream that
// a test fills, links that record what they were sent, and a device list of plain rows.
#pragma once

#include "BridgeOps.h"
#include "DeviceList.h"
#include "HexBytes.h"
#include "TransmitControl.h"
#include "WinTypes.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using Bytes = std::vector<BYTE>;

class QCoreApplication;
// The bridge's log lines are queued to the application's event loop: an application object for
// a test that has none (null when one exists already).
std::unique_ptr<QCoreApplication> CoreAppForLogLines();

struct FakePort {
  Bytes stream;                    // what the "application" wrote, escaped as the driver does
  Bytes written;                   // what WriteToCom delivered for the application
  DWORD acceptLimit = 0xFFFFFFFF;  // WriteToCom takes at most this many bytes per call
  std::size_t room = SIZE_MAX;     // and this many in all (what the application has read room for)
  bool writeFails = false;         // WriteToCom answers an error (a driver that went away)
  int baud = 9600, dataBits = 8, parity = 0, stopBits = 0;
  bool paraFails = false;
  HANDLE event = nullptr;  // the registered event
  int regCount = 0, unregCount = 0;
};

struct FakeLink {
  int channel = 1;
  BYTE mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  int model = 0;
  int peerIp = 0x7F000001;
  int peerPort = 4000;
  std::vector<Bytes> sent;   // each SendToCOM
  std::vector<Bytes> paras;  // each SetCOMPara block
  int queued = 0;            // what GetSendQueueSize answers
  bool paused = false;       // PauseReceive / ResumeReceive
  int pauses = 0, resumes = 0;
};

struct FakeWorld {
  std::recursive_mutex lock;
  BYTE states[255] = {};
  bool comInfoFails = false;
  std::set<int> busy;  // COM numbers an application holds
  std::map<int, FakePort> ports;
  std::map<int, FakeLink> links;
  std::vector<std::pair<DWORD, DWORD>> renumbers;
  std::vector<DWORD> enumerations;
  int enumerationFailures = 0;  // what EnumationComNumber answers
  std::string failureText;      // what GetLastFailureText answers
  std::vector<DWORD> readExtend;
  int pnpRefreshes = 0, recreates = 0;
  std::vector<std::string> calls;  // link-library calls in order (StartListen, OpenConnect ip:port, ...)
  int startListenResult = 1;
  std::vector<int> closedIds;
  int configurableResult = 0;
  // GetDeviceInfo, called on the manager's workers: while infoHold is set an ask waits, as for a
  // device that does not answer (at most 10 s, so that a test cannot hang).
  std::atomic<bool> infoHold{false};
  std::atomic<int> infoAsks{0}, infoInFlight{0}, infoMostInFlight{0}, infoDone{0};
  // ReadFromCom: while readHold names COM n a read of COM n waits before it takes anything (at
  // most 10 s), as in a driver that is slow to answer; readsHeld counts the reads that have waited.
  std::atomic<int> readHold{0};
  std::atomic<int> readsHeld{0};

  void Reset();
  // Appends bytes to COM n's stream and signals its registered event.
  void Write(int com, const Bytes& bytes);
  std::vector<Bytes> SentTo(int id);
  std::vector<Bytes> ParasTo(int id);
};

FakeWorld& World();
// Installs the fake driver and link tables (and resets the world).
void InstallFakes();

// Fake device list: rows are plain structs handed out as opaque CPortRecord pointers.
struct FakeRow {
  std::string mac;
  unsigned channel = 0;
  int virtualCom = 0;
  int linkId = 0;
  int connected = 0;
  short model = 0;
  std::string ip;
  int port = 0;
  int configurable = 0;
  int receiving = 0;
  std::atomic<int> sending{0};
  int monitored = 1;
  // A shown cell changed and the list was not told yet (RowChanged); the marks do not count.
  bool unshown = false;
};

class FakeDeviceList : public IDeviceList {
 public:
  std::deque<FakeRow> rows;  // stable addresses
  int nextVirtualCom = 0;    // the number a new row gets
  bool refuseNewRows = false;
  bool inPlaceEditing = true;
  int rowChanges = 0, repopulates = 0, clears = 0, redraws = 0, updates = 0;

  FakeRow* Find(const std::string& mac, unsigned channel);
  static FakeRow* Row(CPortRecord* r) { return reinterpret_cast<FakeRow*>(r); }
  static CPortRecord* Rec(FakeRow* r) { return reinterpret_cast<CPortRecord*>(r); }
  // The rows that changed a shown cell since their last RowChanged.
  std::vector<std::string> Unshown() const;

  CPortRecord* FindOrAddRecord(const char* mac, unsigned channel) override;
  void SetLinkId(CPortRecord* row, int id) override { Shown(row).linkId = id; }
  void SetConnected(CPortRecord* row, int c) override { Shown(row).connected = c; }
  void SetModel(CPortRecord* row, short m) override { Shown(row).model = m; }
  void SetPeerAddress(CPortRecord* row, const char* ip) override { Shown(row).ip = ip; }
  void SetPeerPort(CPortRecord* row, int p) override { Shown(row).port = p; }
  void SetConfigurable(CPortRecord* row, int c) override { Shown(row).configurable = c; }
  void SetReceiving(CPortRecord* row, int on) override { Row(row)->receiving = on; }
  int GetVirtualCom(CPortRecord* row) override { return Row(row)->virtualCom; }
  unsigned GetDeviceCom(CPortRecord* row) override { return Row(row)->channel; }
  std::string GetMac(CPortRecord* row) override { return Row(row)->mac; }
  void RowChanged(CPortRecord* row) override;
  void SetInPlaceEditing(bool allowed) override { inPlaceEditing = allowed; }
  void UpdateVirtualComColumn() override { ++updates; }
  void Repopulate() override { ++repopulates; }
  std::vector<int> VirtualComsInListOrder() override;
  void ClearActivityIcons() override;
  void Redraw() override { ++redraws; }
  void MarkSendingByKey(const std::string& key) override;
  bool LookupRow(const std::string& key, DeviceRowSnapshot& out) override;

 private:
  static FakeRow& Shown(CPortRecord* row) {
    Row(row)->unshown = true;
    return *Row(row);
  }
};

// Installs a fake list as the registered device list and removes it again.
class ScopedFakeView {
 public:
  explicit ScopedFakeView(FakeDeviceList& list);
  ~ScopedFakeView();
};

// Fake main window for transmission control.
class FakeHost : public ITransmitHost {
 public:
  std::vector<std::string> log;
  std::map<UINT, UINT> timers;  // armed id -> period
  std::vector<std::string> timerCalls;
  int localPort = 8000;
  std::vector<std::string> servers;
  bool showIcons = true;

  void AddLogString(const std::string& text) override { log.push_back(text); }
  UINT SetTimer(UINT id, UINT ms) override;
  void KillTimer(UINT id) override;
  int LocalPort() override { return localPort; }
  std::vector<std::string> ServerList() override { return servers; }
  bool ShowSendReceiveIcon() override { return showIcons; }
  int MapAllComNumber() override { return mapAll; }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  int mapAll = 0;
  std::vector<std::string> errors;  // the boxes shown
};

inline std::string Hex(const Bytes& b) { return velto_test::HexText(b); }
Bytes B(std::initializer_list<int> v);
// Polls cond every millisecond up to timeoutMs; true when it held.
template <class F>
bool WaitFor(F cond, int timeoutMs = 3000);
#include "BridgeFakesWait.inl"
