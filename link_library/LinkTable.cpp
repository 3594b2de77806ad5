#include "LinkTable.h"

#include "WinEvent.h"
#include "ZuIdentityWait.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <netinet/tcp.h>

// Built before the application object and destroyed after it (see OmbrelisApp.cpp).
#define OMBRELIS_STATE __attribute__((init_priority(1000)))

CZuOrderedLock<ZuLockRank::Table, std::mutex> g_linkTableLock;
CZuLinkMap g_connectMap OMBRELIS_STATE{17};
CZuLinkMap g_closeLaterMap OMBRELIS_STATE{17};
CZuListenSocket g_listenSocket OMBRELIS_STATE;
std::condition_variable_any g_sinkChanged OMBRELIS_STATE;

namespace {
// Set under g_linkTableLock while g_closeLaterMap holds a link: CloseWaitingLinks runs after every
// socket event and most calls, and without a waiting link it takes no lock.
std::atomic<bool> g_bCloseWaiting{false};
}  // namespace

int g_bRawMode = 0;
int g_bKeepAliveTimer = 0;
int g_bListening = 0;
int g_bNoDelay = 1;
int g_nKeepAliveMs = 60000;

ConnectedCallback g_pfnConnected = nullptr;
ClosedCallback g_pfnClosed = nullptr;
ErrorCallback g_pfnError = nullptr;
ConfigDataCallback g_pfnConfigData = nullptr;
DataCallback g_pfnData = nullptr;
SwitchChangedCallback g_pfnSwitchChanged = nullptr;

// An exception thrown by an application callback is discarded; the library goes on as if the
// callback had returned.
void FireConnected(int id) {
  if (auto f = g_pfnConnected) try {
      f(id);
    } catch (...) {}
}
void FireClosed(int id) {
  if (auto f = g_pfnClosed) try {
      f(id);
    } catch (...) {}
}
void FireError(int id, int error) {
  if (auto f = g_pfnError) try {
      f(id, error);
    } catch (...) {}
}
void FireConfigData(int id, const BYTE* block, int length) {
  if (auto f = g_pfnConfigData) try {
      f(id, block, length);
    } catch (...) {}
}
void FireData(int id, int channel, const BYTE* data, int length) {
  if (auto f = g_pfnData) try {
      f(id, channel, data, length);
    } catch (...) {}
}
void FireSwitchChanged(int id, int line, int value) {
  if (auto f = g_pfnSwitchChanged) try {
      f(id, line, value);
    } catch (...) {}
}

int TakeNextConnectId() {
  const std::uint32_t id = g_listenSocket.m_nNextId;
  g_listenSocket.m_nNextId = (id == 0xFFFFFFFFu) ? 1u : id + 1u;
  return static_cast<int>(id);
}

void SetNextConnectIdForTest(std::uint32_t next) {
  std::lock_guard lock(g_linkTableLock);
  g_listenSocket.m_nNextId = next == 0 ? 1 : next;
}

CZuConnectSocket* FindLinkLocked(int id) {
  if (id == 0) return nullptr;
  auto it = g_connectMap.find(id);
  return it == g_connectMap.end() ? nullptr : it->second.get();
}

std::unique_ptr<CZuConnectSocket> RemoveLinkLocked(int id) {
  auto it = g_connectMap.find(id);
  if (it == g_connectMap.end()) return nullptr;
  std::unique_ptr<CZuConnectSocket> link = std::move(it->second);
  g_connectMap.erase(it);
  link->m_bRemoved = true;
  EndIdentityWaitLocked(*link);
  // A ReceiveData waiting on another thread for this link's data stops waiting.
  g_sinkChanged.notify_all();
  return link;
}

void FinishClose(std::unique_ptr<CZuConnectSocket> link) {
  if (!link) return;
  {
    CZuInCallback guard(*link);
    FireClosed(link->m_nId);
    link->Close();
  }
  link.reset();
}

std::vector<std::unique_ptr<CZuConnectSocket>> RemoveAllLinksLocked() {
  std::vector<int> ids;
  for (const auto& entry : g_connectMap) ids.push_back(entry.first);
  std::vector<std::unique_ptr<CZuConnectSocket>> links;
  for (int id : ids) links.push_back(RemoveLinkLocked(id));
  return links;
}

void CloseRemovedLinks(std::vector<std::unique_ptr<CZuConnectSocket>> links) {
  std::vector<std::unique_ptr<CZuConnectSocket>> now;
  {
    std::lock_guard lock(g_linkTableLock);
    for (auto& link : links) {
      if (!link) continue;
      if (link->IsBusy()) {
        DeferCloseLocked(std::move(link));
      } else {
        now.push_back(std::move(link));
      }
    }
  }
  for (auto& link : now) FinishClose(std::move(link));
}

void DeferCloseLocked(std::unique_ptr<CZuConnectSocket> link) {
  const int id = link->m_nId;
  g_closeLaterMap[id] = std::move(link);
  g_bCloseWaiting.store(true);
}

void CloseWaitingLinks() {
  if (!g_bCloseWaiting.load()) return;
  std::vector<std::unique_ptr<CZuConnectSocket>> ready;
  {
    std::lock_guard lock(g_linkTableLock);
    for (auto it = g_closeLaterMap.begin(); it != g_closeLaterMap.end();) {
      if (!it->second->IsBusy()) {
        ready.push_back(std::move(it->second));
        it = g_closeLaterMap.erase(it);
      } else {
        ++it;
      }
    }
    g_bCloseWaiting.store(!g_closeLaterMap.empty());
  }
  for (auto& link : ready) FinishClose(std::move(link));
}

void CloseDuplicateLinks(const CZuConnectSocket& link) {
  // A device server opens one link per channel, all with its one MAC: only a link of the same
  // MAC and channel is stale (the device reconnected that channel); the other channels stay.
  std::vector<int> duplicates;
  {
    std::lock_guard lock(g_linkTableLock);
    for (const auto& [id, other] : g_connectMap)
      if (other.get() != &link && other->SameMac(link) && other->m_nChannel.load() == link.m_nChannel.load())
        duplicates.push_back(id);
  }
  for (int id : duplicates) CloseConnect(id);
}

namespace {
// Window thread: the ids of the links awaiting their next pass, and the sink the next round is
// queued on (null: none is; a round queued on a sink that has gone went with it).
std::vector<int> g_decodeBacklog OMBRELIS_STATE;
QPointer<CZuSinkWnd> g_decodeRoundSink OMBRELIS_STATE;
}  // namespace

bool CanDecodeLater() { return g_sinkWnd && QAbstractEventDispatcher::instance(g_sinkWnd->thread()); }

void AwaitDecoding(int id) {
  g_decodeBacklog.push_back(id);
  if (!g_sinkWnd || g_decodeRoundSink == g_sinkWnd) return;
  g_decodeRoundSink = g_sinkWnd;
  QMetaObject::invokeMethod(
      g_sinkWnd,
      [] {
        g_decodeRoundSink = nullptr;
        DecodeBacklogs();
      },
      Qt::QueuedConnection);
}

bool DecodeBacklogs() {
  std::vector<int> round;
  round.swap(g_decodeBacklog);
  for (int id : round) {
    CZuConnectSocket* link;
    {
      std::lock_guard lock(g_linkTableLock);
      link = FindLinkLocked(id);
    }
    // Found on the window thread, which alone frees links: it stays until this pass ends.
    if (link) link->DecodeBacklog();
    CloseWaitingLinks();
  }
  return !g_decodeBacklog.empty();
}

namespace {
// Never stopped while the library is loaded; freed when it unloads.
QTimer* g_pKeepAliveTimer = nullptr;
}  // namespace

void StartKeepAliveTimer() {
  if (g_bKeepAliveTimer) return;
  // A thread without an event loop cannot run the timer; the next candidate thread starts it.
  if (!QAbstractEventDispatcher::instance()) return;
  g_pKeepAliveTimer = new QTimer();
  QObject::connect(g_pKeepAliveTimer, &QTimer::timeout, [] { KeepAliveTimerProc(); });
  g_pKeepAliveTimer->start(g_nKeepAliveMs);
  g_bKeepAliveTimer = 1;
}

void FreeKeepAliveTimer() {
  QTimer* timer = g_pKeepAliveTimer;
  g_pKeepAliveTimer = nullptr;
  if (!timer) return;
  if (timer->thread() == QThread::currentThread())
    delete timer;
  else
    timer->deleteLater();
}

void KeepAliveTimerProc() {
  static const std::vector<BYTE> keepalive = ZuKeepAliveFrame();
  if (g_bRawMode) return;
  std::lock_guard lock(g_linkTableLock);
  for (auto& [id, link] : g_connectMap) {
    try {
      link->QueueSend(keepalive.data(), static_cast<int>(keepalive.size()));
    } catch (...) {
      continue;
    }
    link->SelectForSend();
  }
}

CZuListenSocket::~CZuListenSocket() { Close(); }

void CZuListenSocket::OnAccept(int error) {
  // FD_ACCEPT comes again only after an accept: a handler that returns without one must select
  // it afresh, or the listener never takes another connection.
  if (error != 0) {
    AsyncSelect(FD_ACCEPT | FD_CLOSE);
    return;
  }
  // A link never takes the descriptors the program keeps for itself.
  if (!MayAccept()) return;
  std::unique_ptr<CZuConnectSocket> link;
  try {
    link = std::make_unique<CZuConnectSocket>();
  } catch (...) {
    // No memory for the link: this one connection is turned away, the next ones may fit.
    const SOCKET refused = WsaAccept(m_hSocket, nullptr, nullptr);
    if (refused != INVALID_SOCKET) WsaCloseSocket(refused);
    return;
  }
  m_pPending = link.get();
  const BOOL accepted = Accept(*link);
  m_pPending = nullptr;
  if (!accepted) {
    // Out of descriptors or memory, the socket stays readable: a pause instead of a spin.
    PauseAcceptingAfter(WSAGetLastError());
    return;
  }
  // At once: should the link have taken the last descriptor beside the reserve, the program has
  // the reserve before anything else here needs one.
  AfterAccept();

  CZuConnectSocket* raw = link.get();
  {
    std::lock_guard lock(g_linkTableLock);
    raw->m_nId = TakeNextConnectId();
    // In raw mode the link counts as identified at once.
    if (!g_bRawMode) AwaitIdentityLocked(*raw);
    g_connectMap[raw->m_nId] = std::move(link);
  }
  const int noDelay = g_bNoDelay;
  raw->SetSockOpt(TCP_NODELAY, &noDelay, sizeof noDelay, IPPROTO_TCP);
  raw->StartConnected(false);  // may close and free the link (raw mode's connected callback)
  EnforceIdentityWait();
}

void DefaultDataSink(int id, int channel, const BYTE* data, int length) {
  if (!data || length <= 0) return;
  CZuConnectSocket* link;
  bool outOfMemory = false;
  {
    // The sink is also emptied by ReceiveData on other threads: both sides hold the table lock.
    std::lock_guard lock(g_linkTableLock);
    link = FindLinkLocked(id);
    if (!link) return;
    if (link->m_nSinkLength + length < link->m_nSinkCapacity) {
      std::memcpy(link->m_sinkData.get() + link->m_nSinkLength, data, static_cast<size_t>(length));
      link->m_nSinkLength += length;
    } else {
      const long long wanted = static_cast<long long>(link->m_nSinkCapacity) + length + 2048;
      BYTE* grown = wanted > 0x7FFFFFFF ? nullptr : new (std::nothrow) BYTE[static_cast<size_t>(wanted)];
      if (grown) {
        std::memset(grown, 0, static_cast<size_t>(wanted));
        if (link->m_nSinkLength > 0)
          std::memcpy(grown, link->m_sinkData.get(), static_cast<size_t>(link->m_nSinkLength));
        std::memcpy(grown + link->m_nSinkLength, data, static_cast<size_t>(length));
        link->m_sinkData.reset(grown);
        link->m_nSinkCapacity = static_cast<int>(wanted);
        link->m_nSinkLength += length;
      } else {
        outOfMemory = true;
      }
    }
    if (link->m_nSinkLength > 0) {
      if (!link->m_hSinkEvent) link->m_hSinkEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
      if (link->m_hSinkEvent) SetEvent(link->m_hSinkEvent);
    }
    // Full: the device is held back by TCP until ReceiveData makes room. Nothing is dropped.
    if (link->IsSinkFull()) link->PauseReceive(CZuConnectSocket::kPausedBySink);
    g_sinkChanged.notify_all();
  }
  if (outOfMemory) {
    // Window thread, inside the link's receive pass: the link cannot be freed under us.
    CZuInCallback guard(*link);
    FireError(id, ZU_ERROR_NOMEMORY);
  }
}
