// The link table of the library: the connection table, the links waiting for their deferred
// close, the listening socket, the callbacks and their invokers, and the keepalive.
//
// g_linkTableLock guards g_connectMap and g_closeLaterMap: every look-up, insertion, removal and
// walk holds it, and a function that uses a link it found holds it until done with the link. No
// callback is called while it is held; a link is freed only after it has left both maps, and only
// on the window thread. Lock order: ZuLockOrder.h.
#pragma once

#include "Ombrelis.h"
#include "ZuConnectSocket.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class CZuListenSocket : public CZuAsyncSocket {
 public:
  CZuListenSocket() = default;
  ~CZuListenSocket() override;

  void OnAccept(int error) override;

  CZuConnectSocket* m_pPending = nullptr;
  // The next ConnectID, for accepted and opened links alike; 0 is never an id. g_linkTableLock.
  std::uint32_t m_nNextId = 1;
};

using CZuLinkMap = std::unordered_map<int, std::unique_ptr<CZuConnectSocket>>;

extern CZuOrderedLock<ZuLockRank::Table, std::mutex> g_linkTableLock;
extern CZuLinkMap g_connectMap;
extern CZuLinkMap g_closeLaterMap;
extern CZuListenSocket g_listenSocket;
// Notified under g_linkTableLock when a link's sink takes data or a link leaves g_connectMap.
extern std::condition_variable_any g_sinkChanged;

extern int g_bRawMode;
extern int g_bKeepAliveTimer;
extern int g_bListening;
extern int g_bNoDelay;
extern int g_nKeepAliveMs;

extern ConnectedCallback g_pfnConnected;
extern ClosedCallback g_pfnClosed;
extern ErrorCallback g_pfnError;
extern ConfigDataCallback g_pfnConfigData;
extern DataCallback g_pfnData;
extern SwitchChangedCallback g_pfnSwitchChanged;

// Callback invokers: each calls its callback, when set, inside a catch-all handler.
void FireConnected(int id);
void FireClosed(int id);
void FireError(int id, int error);
void FireConfigData(int id, const BYTE* block, int length);
void FireData(int id, int channel, const BYTE* data, int length);
void FireSwitchChanged(int id, int line, int value);

// The data callback used when the application gives none.
void DefaultDataSink(int id, int channel, const BYTE* data, int length);

// g_linkTableLock held: the next id (after 0xFFFFFFFF comes 1).
int TakeNextConnectId();
// g_linkTableLock held: the link of an id in g_connectMap, or null.
CZuConnectSocket* FindLinkLocked(int id);
// Takes a link out of g_connectMap (null when absent); g_linkTableLock held.
std::unique_ptr<CZuConnectSocket> RemoveLinkLocked(int id);
// Takes every link out of g_connectMap, in table order; g_linkTableLock held.
std::vector<std::unique_ptr<CZuConnectSocket>> RemoveAllLinksLocked();
// Closed callback, close, free. The link has left both maps; window thread.
void FinishClose(std::unique_ptr<CZuConnectSocket> link);
// Links removed from g_connectMap: busy ones wait in g_closeLaterMap, the others are finished now.
void CloseRemovedLinks(std::vector<std::unique_ptr<CZuConnectSocket>> links);
// Finishes every deferred close whose link is no longer busy (runs after each socket event).
void CloseWaitingLinks();
// g_linkTableLock held: the link waits in g_closeLaterMap until its callback has returned.
void DeferCloseLocked(std::unique_ptr<CZuConnectSocket> link);
// Identification: closes every other link in the table with the same MAC.
void CloseDuplicateLinks(const CZuConnectSocket& link);

// Links whose last decoding pass was full (CZuConnectSocket::kIdentifiesPerPass) and left bytes.
// Window thread. True when a later round can be had: the window thread runs an event loop.
bool CanDecodeLater();
// The link's next pass is due: it comes in the next round, queued on the loop behind the events
// that came meanwhile.
void AwaitDecoding(int id);
// One round: the next pass of every link that awaits one (a link that is gone is skipped). True
// while some link still awaits one. The queued round runs it; ReceiveData's wait on the window
// thread, which runs nothing else of the loop, runs it too.
bool DecodeBacklogs();

// Starts the keepalive on the calling thread when it has not been started yet.
void StartKeepAliveTimer();
void KeepAliveTimerProc();
// At unload.
void FreeKeepAliveTimer();

// Only for tests: the next id the counter hands out.
void SetNextConnectIdForTest(std::uint32_t next);
