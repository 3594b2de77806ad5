/*
 * Builds the manager's two call tables: DriverOps from thin wrappers over the driver interface,
 * and LinkOps from wrappers over the link library plus the Setting library's device and model
 * look-ups. The wrappers adapt the libraries' own parameter types to the table's fixed DWORD and
 * int types. They also add two behaviours: the exclusive-open probes of COM ports, and a cache of
 * model names. The file-level tables start as the real ones. Driver() and Links() hand them out by
 * reference, and SetDriverOps / SetLinkOps overwrite them by copy.
 */
#include "BridgeOps.h"

#include "WinError.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "DriverChannel.h"
#include "Ombrelis.h"
#include "Pivenna.h"
#include "Setting.h"

namespace {

// The pointee type of parameter I of a function, so that the driver interface's own integer
// widths are used for its in/out arguments whatever they are.
template <class F, std::size_t I>
struct PointeeOf;
// Only function-pointer types match this specialization. For a function R(A0, A1), PointeeOf<F,
// 1>::type is A1 with one pointer level removed, so a wrapper's local has exactly the width the
// library writes through.
template <class R, class... A, std::size_t I>
struct PointeeOf<R (*)(A...), I> {
  using type = std::remove_pointer_t<std::tuple_element_t<I, std::tuple<A...>>>;
};

int RInitDevice() {
  // The manager is its ports' one reader and writer: their data go over streams of their own.
  ::UsePortStreams(1);
  return ::InitDevice();
}
int RGetMaxComNum() { return ::GetMaxComNum(); }
int RGetComInfo(BYTE* states, int count) { return ::GetComInfo(states, count); }
int REnumationComNumber(DWORD count) { return ::EnumationComNumber(count); }
int RChangeComNumber(DWORD a, DWORD b) { return static_cast<int>(::ChangeComNumber(a, b)); }
int RRegEvent(DWORD com, HANDLE event) { return ::RegEvent(com, event); }
int RUnRegEvent(DWORD com) { return ::UnRegEvent(com); }
int RGetWrittenCount(DWORD com, DWORD* count) {
  // The library writes the count into a local of its own integer type, and the wrapper then
  // narrows or widens it into the caller's DWORD. The return code passes through whatever the
  // count is.
  typename PointeeOf<decltype(&::GetWrittenCount), 1>::type n = 0;
  const int rc = static_cast<int>(::GetWrittenCount(com, &n));
  *count = static_cast<DWORD>(n);
  return rc;
}
int RReadFromCom(DWORD com, DWORD* length, BYTE* buffer) {
  // The length goes both ways: n starts as the caller's buffer size and comes back as the count
  // the driver reports, copied out whatever rc is.
  typename PointeeOf<decltype(&::ReadFromCom), 1>::type n = *length;
  const int rc = static_cast<int>(::ReadFromCom(com, &n, buffer));
  *length = static_cast<DWORD>(n);
  return rc;
}
int RWriteToCom(DWORD com, DWORD* length, const BYTE* data) {
  typename PointeeOf<decltype(&::WriteToCom), 1>::type n = *length;
  using DataT = typename PointeeOf<decltype(&::WriteToCom), 2>::type;
  // The table promises const data, but the library's parameter is not declared const, so constness
  // is cast away to match its type.
  const int rc = static_cast<int>(::WriteToCom(com, &n, const_cast<DataT*>(data)));
  *length = static_cast<DWORD>(n);
  return rc;
}
int RGetComPara(int com, int* baud, int* dataBits, int* parity, int* stopBits) {
  return ::GetComPara(com, baud, dataBits, parity, stopBits);
}
int RPnPRefresh() { return static_cast<int>(::PnPRefresh()); }
int RReCreateAllExistingCom() { return ::ReCreateAllExistingCom(); }
int RSetReadExtendTimeout(DWORD ms) {
  typename PointeeOf<decltype(&::SetReadExtendTimeout), 0>::type v = ms;
  return static_cast<int>(::SetReadExtendTimeout(&v));
}

// "\\.\COMn" opened for reading, unshared: the port's DOS device exists and no process but the
// driver host holds it open.
bool RCanOpenComExclusively(int com) {
  char name[16];
  // The widest int, -2147483648, gives "COM-2147483648", which is 14 characters plus the
  // terminator and fits the 16 bytes.
  std::snprintf(name, sizeof name, "COM%d", com);
  return TryOpenComExclusive(name) == ERROR_SUCCESS;
}

// Index i stands for COM i+1, so asked[2] set probes "COM3". Every held entry is first cleared, so
// ports not asked about report false. When none are asked, the system is not looked at at all.
void RComsHeldOpen(const bool* asked, bool* held, int count) {
  std::vector<std::string> names;
  std::vector<int> coms;
  for (int i = 0; i < count; ++i) {
    held[i] = false;
    if (!asked[i]) continue;
    names.push_back("COM" + std::to_string(i + 1));
    coms.push_back(i);
  }
  if (names.empty()) return;
  const std::vector<DWORD> results = TryOpenComsExclusive(names);
  // The names were pushed in the same order as coms, so results[k] is read as the answer for
  // names[k] and written back to the port's index. Any code other than ERROR_SUCCESS counts as
  // held open.
  for (std::size_t k = 0; k < coms.size(); ++k) held[coms[k]] = results[k] != ERROR_SUCCESS;
}

int RIsComNumUsed(int com) { return ::IsComNumUsed(com); }
int RIsVirtualCom(int com) { return ::IsVirtualCom(com); }
int RIsVirtualComV2(int com) { return ::IsVirtualComV2(com); }
int RWaitDriverHostGone(HANDLE stopEvent, HANDLE lookEvent, int timeoutMs) {
  return ::WaitDriverHostGone(stopEvent, lookEvent, timeoutMs);
}
int RIsDriverInstalled() { return ::IsVirtualComDriverInstalled(); }
const char* RGetLastFailureText() { return ::GetLastFailureText(); }

int LGetCOM(int id) { return ::GetCOM(id); }
int LGetMAC(int id, BYTE* out, int n) { return ::GetMAC(id, out, n); }
int LGetModel(int id) { return ::GetModel(id); }
int LGetPeerIP(int id) { return ::GetPeerIP(id); }
int LGetPeerPort(int id) { return ::GetPeerPort(id); }
int LSendToCOM(int id, int ch, const BYTE* d, int n) { return ::SendToCOM(id, ch, d, n); }
int LSetCOMPara(int id, int ch, BYTE* b, int n) { return ::SetCOMPara(id, ch, b, n); }
int LCloseConnect(int id) { return ::CloseConnect(id); }
int LCloseAllConnect() { return ::CloseAllConnect(); }
int LStartListen(const char* a, int p) { return ::StartListen(a, p); }
int LStopListen() { return ::StopListen(); }
int LOpenConnect(const char* ip, int port, const char* lip, int lport) { return ::OpenConnect(ip, port, lip, lport); }
int LGetSendQueueSize(int id) { return ::GetSendQueueSize(id); }
int LPauseReceive(int id) { return ::PauseReceive(id); }
int LResumeReceive(int id) { return ::ResumeReceive(id); }
int LGetDeviceInfo(const char* mac, void* entry, int flags) {
  using MacT = typename PointeeOf<decltype(&::GetDeviceInfo), 0>::type;
  using EntryT = typename PointeeOf<decltype(&::GetDeviceInfo), 1>::type;
  return static_cast<int>(::GetDeviceInfo(const_cast<MacT*>(mac), static_cast<EntryT*>(entry), flags));
}

std::optional<std::string> ReadModelName(int model) {
  unsigned char info[312] = {};
  // The record starts zeroed. A false return from the look-up becomes nullopt, which the cache
  // below keeps as "unknown model".
  if (!::GetVeltoModelInfo(static_cast<short>(model), info)) return std::nullopt;
  // The model name is the text at byte 52 of the record.
  return std::string(reinterpret_cast<const char*>(info + 52),
                     strnlen(reinterpret_cast<const char*>(info + 52), 312 - 52));
}

// Every new row and every connect names its model, and each call of the Setting library reads and
// parses its catalogue file, which does not change while the manager runs: each model id (16 bits,
// so at most 65,536 of them) is looked up there once.
bool LGetModelName(int model, std::string& name) {
  static std::mutex lock;
  static std::unordered_map<std::uint16_t, std::optional<std::string>> names;
  std::lock_guard guard(lock);
  // Only the low 16 bits key the cache, matching the short that ReadModelName passes on. For
  // example, model 65537 shares the entry of model 1.
  const auto id = static_cast<std::uint16_t>(model);
  auto it = names.find(id);
  // Only a miss reads the catalogue. Its result is stored even when it is nullopt, so an unknown
  // model is never looked up a second time either. The mutex is held across the read, so
  // concurrent first look-ups of the same id read it once.
  if (it == names.end()) it = names.emplace(id, ReadModelName(model)).first;
  if (!it->second) return false;
  name = *it->second;
  return true;
}

// These are initialized during static initialization of this file, so Driver() and Links() return
// the real libraries' functions until a Set call replaces them.
DriverOps g_driverOps = RealDriverOps();
LinkOps g_linkOps = RealLinkOps();

}  // namespace

DriverOps RealDriverOps() {
  return DriverOps{RInitDevice,
                   RGetMaxComNum,
                   RGetComInfo,
                   REnumationComNumber,
                   RChangeComNumber,
                   RRegEvent,
                   RUnRegEvent,
                   RGetWrittenCount,
                   RReadFromCom,
                   RWriteToCom,
                   RGetComPara,
                   RPnPRefresh,
                   RReCreateAllExistingCom,
                   RSetReadExtendTimeout,
                   RCanOpenComExclusively,
                   RIsComNumUsed,
                   RIsVirtualCom,
                   RIsVirtualComV2,
                   RComsHeldOpen,
                   RWaitDriverHostGone,
                   RIsDriverInstalled,
                   RGetLastFailureText};
}

LinkOps RealLinkOps() {
  return LinkOps{LGetCOM,        LGetMAC,       LGetModel,         LGetPeerIP,    LGetPeerPort,  LSendToCOM,
                 LSetCOMPara,    LCloseConnect, LCloseAllConnect,  LStartListen,  LStopListen,   LOpenConnect,
                 LGetDeviceInfo, LGetModelName, LGetSendQueueSize, LPauseReceive, LResumeReceive};
}

const DriverOps& Driver() { return g_driverOps; }
const LinkOps& Links() { return g_linkOps; }
// The whole table is copied over the current one. Callers that took a reference from Driver() see
// the new pointers on their next call.
void SetDriverOps(const DriverOps& ops) { g_driverOps = ops; }
void SetLinkOps(const LinkOps& ops) { g_linkOps = ops; }

void LinkMacText(int id, char text[20]) {
  BYTE mac[6] = {};
  Links().GetMAC(id, mac, 6);
  // The MAC buffer starts zeroed, so bytes that GetMAC leaves unwritten print as 00. Six pairs and
  // five dots make 17 characters, which together with the terminator fit the 20-byte text.
  std::snprintf(text, 20, "%02X.%02X.%02X.%02X.%02X.%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}
