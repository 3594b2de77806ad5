/*
 * Fakes of the virtual COM driver and of the network link layer for the bridge's unit tests.
 * InstallFakes hands these functions to SetDriverOps and SetLinkOps, and every call records into
 * or reads from one shared FakeWorld under its lock. Tests script the fakes through that world:
 * failure flags, write room, listen results and holds that park a read or an info request.
 * FakeDeviceList takes the device window's place and FakeHost records timers, so tests can see row
 * and timer effects without a UI.
 */
#include "BridgeFakes.h"

#include <QCoreApplication>

#include "LinkCallbacks.h"
#include "WinEvent.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The one world every fake shares, reached by tests through World().
FakeWorld g_world;

int FInitDevice() { return 0; }
int FGetMaxComNum() { return 255; }
// Returns 0 without touching states when comInfoFails is set; otherwise copies at most 255 bytes,
// so a count of 300 still copies 255.
int FGetComInfo(BYTE* states, int count) {
  std::lock_guard l(g_world.lock);
  if (g_world.comInfoFails) return 0;
  std::memcpy(states, g_world.states, static_cast<std::size_t>(std::min(count, 255)));
  return 1;
}
// Each count asked for is recorded; the result is enumerationFailures, 0 unless a test sets it.
int FEnumationComNumber(DWORD count) {
  std::lock_guard l(g_world.lock);
  g_world.enumerations.push_back(count);
  return g_world.enumerationFailures;
}
const char* FGetLastFailureText() { return g_world.failureText.c_str(); }
int FChangeComNumber(DWORD from, DWORD to) {
  std::lock_guard l(g_world.lock);
  g_world.renumbers.emplace_back(from, to);
  return 0;
}
// ports is filled on first use; the stored event is what FakeWorld::Write signals when bytes
// arrive.
int FRegEvent(DWORD com, HANDLE event) {
  std::lock_guard l(g_world.lock);
  g_world.ports[static_cast<int>(com)].event = event;
  g_world.ports[static_cast<int>(com)].regCount++;
  return 0;
}
int FUnRegEvent(DWORD com) {
  std::lock_guard l(g_world.lock);
  g_world.ports[static_cast<int>(com)].event = nullptr;
  g_world.ports[static_cast<int>(com)].unregCount++;
  return 0;
}
// Reports the bytes a test wrote that have not yet been read out.
int FGetWrittenCount(DWORD com, DWORD* count) {
  std::lock_guard l(g_world.lock);
  *count = static_cast<DWORD>(g_world.ports[static_cast<int>(com)].stream.size());
  return 0;
}
// While readHold names this com, the read parks for up to 10 s and bumps readsHeld so a test can
// see a reader waiting; the wait runs outside the lock so Write and the other fakes keep working.
int FReadFromCom(DWORD com, DWORD* length, BYTE* buffer) {
  if (g_world.readHold.load() == static_cast<int>(com)) {
    ++g_world.readsHeld;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_world.readHold.load() == static_cast<int>(com) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard l(g_world.lock);
  Bytes& s = g_world.ports[static_cast<int>(com)].stream;
  // Hands over min(asked, queued) and removes it, e.g. asking 8 with 3 queued returns 3 and
  // empties the stream.
  const DWORD n = std::min<DWORD>(*length, static_cast<DWORD>(s.size()));
  std::copy(s.begin(), s.begin() + n, buffer);
  s.erase(s.begin(), s.begin() + n);
  *length = n;
  return 0;
}
int FWriteToCom(DWORD com, DWORD* length, const BYTE* data) {
  std::lock_guard l(g_world.lock);
  FakePort& p = g_world.ports[static_cast<int>(com)];
  if (p.writeFails) {
    *length = 0;
    return 1167;
  }
  // Accepts the least of asked, acceptLimit and room, and room shrinks by that: asking 100 with
  // acceptLimit 64 and room 40 takes 40, leaving room 0 so later writes take nothing until a test
  // raises it.
  const DWORD n = static_cast<DWORD>(std::min<std::size_t>(std::min(*length, p.acceptLimit), p.room));
  p.room -= n;
  p.written.insert(p.written.end(), data, data + n);
  *length = n;
  return 0;
}
// Success here is 1 and failure 0, the reverse of the read and write fakes; with paraFails set the
// outputs are left untouched.
int FGetComPara(int com, int* baud, int* dataBits, int* parity, int* stopBits) {
  std::lock_guard l(g_world.lock);
  FakePort& p = g_world.ports[com];
  if (p.paraFails) return 0;
  *baud = p.baud;
  *dataBits = p.dataBits;
  *parity = p.parity;
  *stopBits = p.stopBits;
  return 1;
}
int FPnPRefresh() {
  std::lock_guard l(g_world.lock);
  ++g_world.pnpRefreshes;
  return 0;
}
int FReCreateAllExistingCom() {
  std::lock_guard l(g_world.lock);
  ++g_world.recreates;
  return 1;
}
int FSetReadExtendTimeout(DWORD ms) {
  std::lock_guard l(g_world.lock);
  g_world.readExtend.push_back(ms);
  return 0;
}
// A com counts as busy only when a test put it in busy.
bool FCanOpenComExclusively(int com) {
  std::lock_guard l(g_world.lock);
  return g_world.busy.count(com) == 0;
}

// Callers hold g_world.lock; find is used so asking about an unknown id adds no entry and gives
// null.
FakeLink* FindLink(int id) {
  auto it = g_world.links.find(id);
  return it == g_world.links.end() ? nullptr : &it->second;
}
// Unknown ids report channel 1.
int LGetCOM(int id) {
  std::lock_guard l(g_world.lock);
  FakeLink* k = FindLink(id);
  return k ? k->channel : 1;
}
// Writes the 6 MAC bytes only when the buffer holds at least 6, and returns how many were written.
int LGetMAC(int id, BYTE* out, int n) {
  std::lock_guard l(g_world.lock);
  FakeLink* k = FindLink(id);
  if (!k || n < 6) return 0;
  std::memcpy(out, k->mac, 6);
  return 6;
}
int LGetModel(int id) {
  std::lock_guard l(g_world.lock);
  FakeLink* k = FindLink(id);
  return k ? k->model : 0;
}
int LGetPeerIP(int id) {
  std::lock_guard l(g_world.lock);
  FakeLink* k = FindLink(id);
  return k ? k->peerIp : 0;
}
int LGetPeerPort(int id) {
  std::lock_guard l(g_world.lock);
  FakeLink* k = FindLink(id);
  return k ? k->peerPort : 0;
}
// The channel argument is not kept; each send stays a separate entry so tests can see how data was
// split.
int LSendToCOM(int id, int channel, const BYTE* data, int length) {
  std::lock_guard l(g_world.lock);
  FakeLink* k = FindLink(id);
  if (!k) return 0;
  k->sent.emplace_back(data, data + length);
  return 1;
}
int LSetCOMPara(int id, int channel, BYTE* block, int length) {
  std::lock_guard l(g_world.lock);
  FakeLink* k = FindLink(id);
  if (!k) return 0;
  k->paras.emplace_back(block, block + length);
  return 1;
}
// Records both a call line and the id, so tests can check order across calls as well as which ids
// closed.
int LCloseConnect(int id) {
  std::lock_guard l(g_world.lock);
  g_world.calls.push_back("CloseConnect " + std::to_string(id));
  g_world.closedIds.push_back(id);
  return 1;
}
int LCloseAllConnect() {
  std::lock_guard l(g_world.lock);
  g_world.calls.push_back("CloseAllConnect");
  return 1;
}
// Returns startListenResult, 1 after Reset, so a test can make the listen fail.
int LStartListen(const char*, int port) {
  std::lock_guard l(g_world.lock);
  g_world.calls.push_back("StartListen " + std::to_string(port));
  return g_world.startListenResult;
}
int LStopListen() {
  std::lock_guard l(g_world.lock);
  g_world.calls.push_back("StopListen");
  return 1;
}
int LOpenConnect(const char* ip, int port, const char*, int) {
  std::lock_guard l(g_world.lock);
  g_world.calls.push_back(std::string("OpenConnect ") + ip + ":" + std::to_string(port));
  return 1;
}
int LGetSendQueueSize(int id) {
  std::lock_guard l(g_world.lock);
  FakeLink* k = FindLink(id);
  return k ? k->queued : 0;
}
// Pause and resume are counted separately so tests can check the two balance.
int LPauseReceive(int id) {
  std::lock_guard l(g_world.lock);
  FakeLink* k = FindLink(id);
  if (!k) return 0;
  k->paused = true;
  ++k->pauses;
  return 1;
}
int LResumeReceive(int id) {
  std::lock_guard l(g_world.lock);
  FakeLink* k = FindLink(id);
  if (!k) return 0;
  k->paused = false;
  ++k->resumes;
  return 1;
}
// The counters are touched without the lock; infoMostInFlight keeps the highest number of calls
// inside at once, then the call waits while infoHold is set (at most 10 s) before returning
// configurableResult.
int LGetDeviceInfo(const char*, void*, int) {
  ++g_world.infoAsks;
  const int now = ++g_world.infoInFlight;
  // compare_exchange_weak reloads most on failure, so the loop ends once a value of at least now
  // is stored; two overlapping calls raise it to 2.
  for (int most = g_world.infoMostInFlight.load(); now > most;) {
    if (g_world.infoMostInFlight.compare_exchange_weak(most, now)) break;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_world.infoHold.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int result;
  {
    std::lock_guard l(g_world.lock);
    result = g_world.configurableResult;
  }
  --g_world.infoInFlight;
  ++g_world.infoDone;
  return result;
}

}  // namespace

// Puts every scripted field back to its default: startListenResult to 1, other results and holds
// to 0 or false.
void FakeWorld::Reset() {
  std::lock_guard l(lock);
  std::memset(states, 0, sizeof states);
  comInfoFails = false;
  busy.clear();
  ports.clear();
  links.clear();
  renumbers.clear();
  enumerations.clear();
  enumerationFailures = 0;
  failureText.clear();
  readExtend.clear();
  pnpRefreshes = recreates = 0;
  calls.clear();
  startListenResult = 1;
  closedIds.clear();
  configurableResult = 0;
  infoHold = false;
  readHold = 0;
  readsHeld = 0;
  infoAsks = infoInFlight = infoMostInFlight = infoDone = 0;
}

// Appends under the lock but signals after releasing it, so code woken by the event can take the
// lock at once; with no event registered the bytes just wait in the stream.
void FakeWorld::Write(int com, const Bytes& bytes) {
  HANDLE event;
  {
    std::lock_guard l(lock);
    FakePort& p = ports[com];
    p.stream.insert(p.stream.end(), bytes.begin(), bytes.end());
    event = p.event;
  }
  if (event) SetEvent(event);
}

// operator[] adds an empty entry for an id not yet seen, and the link fakes then treat that id as
// known with zero fields.
std::vector<Bytes> FakeWorld::SentTo(int id) {
  std::lock_guard l(lock);
  return links[id].sent;
}

std::vector<Bytes> FakeWorld::ParasTo(int id) {
  std::lock_guard l(lock);
  return links[id].paras;
}

FakeWorld& World() { return g_world; }

// Returns null when an application already exists; argc and argv are static because
// QCoreApplication keeps using them for its whole lifetime.
std::unique_ptr<QCoreApplication> CoreAppForLogLines() {
  static int argc = 1;
  static char arg0[] = "test";
  static char* argv[] = {arg0, nullptr};
  if (QCoreApplication::instance() != nullptr) return nullptr;
  return std::make_unique<QCoreApplication>(argc, argv);
}

// The world is reset before the operations are installed, so each test starts from the defaults.
void InstallFakes() {
  g_world.Reset();
  SetDriverOps(DriverOps{FInitDevice,
                         FGetMaxComNum,
                         FGetComInfo,
                         FEnumationComNumber,
                         FChangeComNumber,
                         FRegEvent,
                         FUnRegEvent,
                         FGetWrittenCount,
                         FReadFromCom,
                         FWriteToCom,
                         FGetComPara,
                         FPnPRefresh,
                         FReCreateAllExistingCom,
                         FSetReadExtendTimeout,
                         FCanOpenComExclusively,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         FGetLastFailureText});
  SetLinkOps(LinkOps{LGetCOM, LGetMAC, LGetModel, LGetPeerIP, LGetPeerPort, LSendToCOM, LSetCOMPara, LCloseConnect,
                     LCloseAllConnect, LStartListen, LStopListen, LOpenConnect, LGetDeviceInfo, nullptr,
                     LGetSendQueueSize, LPauseReceive, LResumeReceive});
}

FakeRow* FakeDeviceList::Find(const std::string& mac, unsigned channel) {
  for (FakeRow& r : rows) {
    if (r.mac == mac && r.channel == channel) return &r;
  }
  return nullptr;
}

// An existing row for the mac and channel is returned even when refuseNewRows is set; only new
// keys are refused, and new rows take nextVirtualCom.
CPortRecord* FakeDeviceList::FindOrAddRecord(const char* mac, unsigned channel) {
  if (FakeRow* r = Find(mac, channel)) return Rec(r);
  if (refuseNewRows) return nullptr;
  FakeRow& r = rows.emplace_back();
  r.mac = mac;
  r.channel = channel;
  r.virtualCom = nextVirtualCom;
  return Rec(&r);
}

// Marks the row shown, so Unshown lists only rows that no change has reached.
void FakeDeviceList::RowChanged(CPortRecord* row) {
  ++rowChanges;
  Row(row)->unshown = false;
}

std::vector<std::string> FakeDeviceList::Unshown() const {
  std::vector<std::string> keys;
  for (const FakeRow& r : rows)
    if (r.unshown) keys.push_back(r.mac + "+" + std::to_string(r.channel));
  return keys;
}

std::vector<int> FakeDeviceList::VirtualComsInListOrder() {
  std::vector<int> v;
  for (FakeRow& r : rows) v.push_back(r.virtualCom);
  return v;
}

void FakeDeviceList::ClearActivityIcons() {
  ++clears;
  for (FakeRow& r : rows) {
    r.receiving = 0;
    r.sending = 0;
  }
}

// Every row whose key matches is marked, not only the first.
void FakeDeviceList::MarkSendingByKey(const std::string& key) {
  for (FakeRow& r : rows) {
    char k[64];
    std::snprintf(k, sizeof k, "%s+%u", r.mac.c_str(), r.channel);
    if (key == k) r.sending = 1;
  }
}

// Fills out from the first matching row; on false out is left as it was.
bool FakeDeviceList::LookupRow(const std::string& key, DeviceRowSnapshot& out) {
  for (FakeRow& r : rows) {
    char k[64];
    std::snprintf(k, sizeof k, "%s+%u", r.mac.c_str(), r.channel);
    if (key == k) {
      out.ip = r.ip;
      out.virtualCom = static_cast<unsigned>(r.virtualCom);
      out.linkId = static_cast<unsigned>(r.linkId);
      out.monitored = r.monitored;
      return true;
    }
  }
  return false;
}

ScopedFakeView::ScopedFakeView(FakeDeviceList& list) { SetDeviceList(&list); }

// Clearing g_linkRecordMap as well as the list keeps records from one test out of the next.
ScopedFakeView::~ScopedFakeView() {
  SetDeviceList(nullptr);
  g_linkRecordMap.clear();
}

// Setting an id again overwrites its interval; the returned id is the one asked for.
UINT FakeHost::SetTimer(UINT id, UINT ms) {
  timers[id] = ms;
  timerCalls.push_back("set " + std::to_string(id));
  return id;
}

void FakeHost::KillTimer(UINT id) {
  timers.erase(id);
  timerCalls.push_back("kill " + std::to_string(id));
}

// Each int is narrowed to a byte, so 0x1FA becomes 0xFA.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<BYTE>(x));
  return b;
}
