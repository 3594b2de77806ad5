// The thirty exported functions, and the three of flow control. No exception leaves any of them: each answers a wrong
// argument, an absent id or an internal failure with the fixed result of its row.
#include "LinkTable.h"
#include "Ombrelis.h"
#include "WinEvent.h"
#include "ZuIdentityWait.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/tcp.h>

namespace {

template <typename F>
int Guarded(int failure, F&& body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

bool IsDottedText(const char* text) { return text && inet_addr(text) != INADDR_NONE; }

DWORD TickCount() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// What a link's queue holds goes on; g_linkTableLock held. Sent at once on the caller's thread
// when the socket takes it all: a reader thread's data then costs no trip through the window
// thread's loop. Else FD_WRITE is re-armed.
int StartSending(CZuConnectSocket& link) {
  if (link.SendNow()) return 1;
  return link.SelectForSend() ? 1 : 0;
}

// Queues one frame on a link and sends it on; g_linkTableLock held. The frame is queued in one
// piece so that two threads sending on the same link never interleave their frames.
int QueueFrame(CZuConnectSocket& link, const std::vector<BYTE>& frame) {
  link.QueueSend(frame.data(), static_cast<int>(frame.size()));
  return StartSending(link);
}

int QueueCommand(int id, const std::vector<BYTE>& frame) {
  if (g_bRawMode) return 0;
  std::lock_guard lock(g_linkTableLock);
  CZuConnectSocket* link = FindLinkLocked(id);
  if (!link) return 0;
  return QueueFrame(*link, frame);
}

bool ReadAddress(SOCKET s, bool peer, sockaddr_in& out) {
  socklen_t len = sizeof out;
  const int r = peer ? WsaGetPeerName(s, reinterpret_cast<sockaddr*>(&out), &len)
                     : WsaGetSockName(s, reinterpret_cast<sockaddr*>(&out), &len);
  return r == 0 && out.sin_family == AF_INET;
}

// Copies up to length bytes out of the link's sink; g_linkTableLock held. A sink that was full
// takes the device's data again once there is room.
int TakeFromSink(CZuConnectSocket& link, BYTE* buffer, int length) {
  if (link.m_hSinkEvent) ResetEvent(link.m_hSinkEvent);
  const int n = std::min(length, link.m_nSinkLength);
  if (n <= 0) return 0;
  std::memcpy(buffer, link.m_sinkData.get(), static_cast<size_t>(n));
  std::memmove(link.m_sinkData.get(), link.m_sinkData.get() + n, static_cast<size_t>(link.m_nSinkLength - n));
  link.m_nSinkLength -= n;
  if (link.m_nSinkLength > 0 && link.m_hSinkEvent) SetEvent(link.m_hSinkEvent);
  if (!link.IsSinkFull()) link.ResumeReceive(CZuConnectSocket::kPausedBySink);
  return n;
}

// What is in the sink of a link: -1 when the id names no link (any more).
int SinkLength(int id) {
  std::lock_guard lock(g_linkTableLock);
  CZuConnectSocket* link = FindLinkLocked(id);
  return link ? link->m_nSinkLength : -1;
}

// A caller waits for wanted bytes of the link's sink (0: it has stopped waiting): a full sink
// takes more while they have not all come. What the sink holds; -1 for an absent id.
int WantFromSink(int id, int wanted) {
  std::lock_guard lock(g_linkTableLock);
  CZuConnectSocket* link = FindLinkLocked(id);
  if (!link) return -1;
  link->m_nSinkWanted = wanted;
  if (!link->IsSinkFull()) link->ResumeReceive(CZuConnectSocket::kPausedBySink);
  return link->m_nSinkLength;
}

// Off the library's window thread: waits until the sink holds length bytes, the link goes or the
// time is up. False when the link has gone.
bool WaitForSink(int id, int length, long long timeoutMs) {
  std::unique_lock lock(g_linkTableLock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    CZuConnectSocket* link = FindLinkLocked(id);
    if (!link) return false;
    if (link->m_nSinkLength >= length) return true;
    if (g_sinkChanged.wait_until(lock, deadline) == std::cv_status::timeout) return FindLinkLocked(id) != nullptr;
  }
}

}  // namespace

extern "C" {

OMBRELIS_API int StartListen(const char* localAddress, int port) {
  return Guarded(0, [&] {
    if (g_bListening) return 1;
    if (port < 0 || port > 0xFFFF) return 0;
    g_listenSocket.Close();
    ResetAcceptPause();
    if (!g_listenSocket.Create(static_cast<UINT>(port), SOCK_STREAM, FD_ACCEPT | FD_CLOSE, localAddress)) return 0;
    // The system's largest queue, not 5: dozens of devices dial in at once when transmission
    // starts, and on Linux a connection that finds the queue full waits out TCP's retransmission
    // back-off (seconds) before it is taken.
    if (WsaListen(g_listenSocket.m_hSocket, SOMAXCONN) == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      g_listenSocket.Close();
      WSASetLastError(error);
      return 0;
    }
    g_bListening = 1;
    return 1;
  });
}

OMBRELIS_API int StopListen(void) {
  return Guarded(1, [] {
    g_listenSocket.Close();
    g_bListening = 0;
    ResetAcceptPause();
    return 1;
  });
}

OMBRELIS_API int OpenConnect(const char* peerIP, int peerPort, const char* localIP, int localPort) {
  const int result = Guarded(0, [&] {
    StartKeepAliveTimer();
    if (localIP && !IsDottedText(localIP)) return 0;
    if (!IsDottedText(peerIP)) return 0;
    if (peerPort < 0 || peerPort > 0xFFFF || localPort < 0 || localPort > 0xFFFF) return 0;
    const DWORD wantedIp = ntohl(inet_addr(peerIP));

    {
      std::lock_guard lock(g_linkTableLock);
      for (auto& [id, link] : g_connectMap) {
        sockaddr_in peer{}, local{};
        bool samePeer;
        if (ReadAddress(link->m_hSocket, true, peer)) {
          samePeer = ntohl(peer.sin_addr.s_addr) == wantedIp && ntohs(peer.sin_port) == peerPort;
        } else {
          // Still connecting: its peer is the one it was asked to reach.
          samePeer =
              link->m_bConnecting && link->m_requestedPeerIp == wantedIp && link->m_requestedPeerPort == peerPort;
        }
        if (!samePeer) continue;
        // Local port 0 asks for any local port, so a redial finds the link it made before.
        if (localPort != 0 && !(ReadAddress(link->m_hSocket, false, local) && ntohs(local.sin_port) == localPort))
          continue;
        // Identified, connecting or still waiting for the device to identify: the link asked for
        // stands, and is left as it is (a redial must not cut a device short while it announces).
        return 1;
      }
    }

    auto created = std::make_unique<CZuConnectSocket>();
    if (!created->Create(static_cast<UINT>(localPort), SOCK_STREAM, FD_CONNECT | FD_CLOSE,
                         localIP ? localIP : "0.0.0.0"))
      return 0;
    CZuConnectSocket* link = created.get();
    // Connecting before it can be found: a send or keepalive from another thread keeps FD_CONNECT.
    link->SetRequestedPeer(wantedIp, peerPort);
    int id;
    {
      std::lock_guard lock(g_linkTableLock);
      id = TakeNextConnectId();
      link->m_nId = id;
      g_connectMap[id] = std::move(created);
    }
    const int noDelay = g_bNoDelay;
    link->SetSockOpt(TCP_NODELAY, &noDelay, sizeof noDelay, IPPROTO_TCP);
    link->AsyncSelect(FD_READ | FD_CONNECT | FD_CLOSE);
    if (link->Connect(peerIP, static_cast<UINT>(peerPort))) {
      link->m_bConnecting = false;
      link->StartConnected(true);
      return 1;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return 1;
    // Refused at once: the link goes with its closed callback, like a failed FD_CONNECT.
    link->m_bConnecting = false;
    CloseConnect(id);
    WSASetLastError(error);
    return 0;
  });
  // A link closed from inside the connected callback fired above is finished now.
  Guarded(0, [] {
    CloseWaitingLinks();
    return 0;
  });
  return result;
}

OMBRELIS_API int CloseConnect(int id) {
  return Guarded(0, [&] {
    CloseWaitingLinks();
    if (id == 0) return 1;
    std::unique_ptr<CZuConnectSocket> link;
    {
      std::lock_guard lock(g_linkTableLock);
      link = RemoveLinkLocked(id);
      if (!link) return 0;
      if (link->IsBusy()) {
        // Called from inside one of its callbacks: closed once that callback's event is done.
        DeferCloseLocked(std::move(link));
        return 1;
      }
    }
    FinishClose(std::move(link));
    return 1;
  });
}

OMBRELIS_API int CloseAllConnect(void) {
  return Guarded(1, [] {
    CloseWaitingLinks();
    std::vector<std::unique_ptr<CZuConnectSocket>> links;
    {
      std::lock_guard lock(g_linkTableLock);
      links = RemoveAllLinksLocked();
    }
    CloseRemovedLinks(std::move(links));
    // Links inside one of their callbacks (this call came from there) wait for it to return.
    CloseWaitingLinks();
    return 1;
  });
}

OMBRELIS_API int SetCallback(ConnectedCallback connected, ClosedCallback closed, ErrorCallback error,
                             ConfigDataCallback config, DataCallback data, SwitchChangedCallback switchChanged) {
  return Guarded(0, [&] {
    {
      std::lock_guard lock(g_linkTableLock);
      if (g_bListening || !g_connectMap.empty()) return 0;
    }
    g_pfnConnected = connected;
    g_pfnClosed = closed;
    g_pfnError = error;
    g_pfnConfigData = config;
    g_pfnData = data ? data : &DefaultDataSink;
    g_pfnSwitchChanged = switchChanged;
    return 1;
  });
}

OMBRELIS_API int SetSocket(BOOL raw) {
  return Guarded(1, [&] {
    const int mode = raw ? 1 : 0;
    if (mode == g_bRawMode) return 1;
    g_bRawMode = mode;
    std::vector<std::unique_ptr<CZuConnectSocket>> links;
    {
      std::lock_guard lock(g_linkTableLock);
      links = RemoveAllLinksLocked();
    }
    CloseRemovedLinks(std::move(links));
    return 1;
  });
}

OMBRELIS_API int IsSocket(void) { return g_bRawMode; }

OMBRELIS_API int SetNoDelay(BOOL on) {
  return Guarded(1, [&] {
    g_bNoDelay = on;
    std::lock_guard lock(g_linkTableLock);
    for (auto& entry : g_connectMap) entry.second->SetSockOpt(TCP_NODELAY, &g_bNoDelay, sizeof g_bNoDelay, IPPROTO_TCP);
    return 1;
  });
}

OMBRELIS_API int IsNoDelay(void) { return g_bNoDelay; }

OMBRELIS_API int SendToCOM(int id, int channel, const BYTE* data, int length) {
  return Guarded(0, [&] {
    if (!data || length <= 0 || channel > ZU_CHANNELS) return 0;
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    if (!link) return 0;
    if (g_bRawMode) return QueueFrame(*link, std::vector<BYTE>(data, data + length));
    // The frame carries the channel the device announced, whatever the caller passed.
    return QueueFrame(*link, ZuChannelDataFrame(link->m_nChannel.load(), data, length));
  });
}

OMBRELIS_API int SetCOMPara(int id, int channel, BYTE* block, int length) {
  return Guarded(0, [&] {
    if (g_bRawMode || !block || length != ZU_COMPARA_BLOCK) return 0;
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    if (!link) return 0;
    block[0] = static_cast<BYTE>(link->m_nChannel.load());
    const std::vector<BYTE> frame = ZuComParaFrame(block);
    link->QueueLineSettings(frame.data(), static_cast<int>(frame.size()));
    return StartSending(*link);
  });
}

OMBRELIS_API int RequestConfigData(int id) {
  return Guarded(0, [&] { return QueueCommand(id, ZuRequestConfigFrame()); });
}

OMBRELIS_API int ResetBoard(int id) {
  return Guarded(0, [&] { return QueueCommand(id, ZuResetFrame()); });
}

OMBRELIS_API int SetConfigData(int id, const BYTE* data, int length) {
  return Guarded(0, [&] {
    if (!data || length <= 0 || g_bRawMode) return 0;
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    if (!link) return 0;
    return QueueFrame(*link, ZuSetConfigFrame(data, length));
  });
}

OMBRELIS_API int SetSwitchValue(int id, int line, int value) {
  return Guarded(0, [&] {
    if (g_bRawMode || line < 1 || line > ZU_SWITCH_LINES || (value != 0 && value != 1)) return 0;
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    if (!link || link->m_switchDirection[line] != 0) return 0;
    if (!QueueFrame(*link, ZuSwitchValueFrame(line, value))) return 0;
    link->m_switchValue[line] = static_cast<BYTE>(value);
    return 1;
  });
}

OMBRELIS_API int GetSwitchValue(int id, int line) {
  return Guarded(ZU_SWITCH_UNKNOWN, [&] {
    if (line < 1 || line > ZU_SWITCH_LINES) return static_cast<int>(ZU_SWITCH_UNKNOWN);
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    return link ? static_cast<int>(link->m_switchValue[line]) : static_cast<int>(ZU_SWITCH_UNKNOWN);
  });
}

OMBRELIS_API int GetSwitchDirection(int id, int line) {
  return Guarded(ZU_SWITCH_UNKNOWN, [&] {
    if (line < 1 || line > ZU_SWITCH_LINES) return static_cast<int>(ZU_SWITCH_UNKNOWN);
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    return link ? static_cast<int>(link->m_switchDirection[line]) : static_cast<int>(ZU_SWITCH_UNKNOWN);
  });
}

OMBRELIS_API int GetMAC(int id, BYTE* out, int outLength) {
  return Guarded(0, [&] {
    if (!out || outLength < 6 || g_bRawMode) return 0;
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    if (!link) return 0;
    link->CopyMac(out);
    return 6;
  });
}

OMBRELIS_API int GetModel(int id) {
  return Guarded(0, [&] {
    if (g_bRawMode) return 0;
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    return link ? static_cast<int>(link->m_wModel.load()) : 0;
  });
}

OMBRELIS_API int GetCOM(int id) {
  return Guarded(1, [&] {
    if (g_bRawMode) return 1;
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    return link ? link->m_nChannel.load() : 1;
  });
}

// The address queries answer like an absent id while the address cannot be read.
namespace {

// One side of a link's address, read when asked; absent for an unknown id or an unreadable socket.
int LinkAddress(int id, bool peer, int absent, int (*field)(const sockaddr_in&)) {
  return Guarded(absent, [&] {
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    sockaddr_in sa{};
    if (!link || !ReadAddress(link->m_hSocket, peer, sa)) return absent;
    return field(sa);
  });
}

int HostOrderIP(const sockaddr_in& sa) { return static_cast<int>(ntohl(sa.sin_addr.s_addr)); }
int HostOrderPort(const sockaddr_in& sa) { return static_cast<int>(ntohs(sa.sin_port)); }

}  // namespace

OMBRELIS_API int GetPeerIP(int id) { return LinkAddress(id, true, 0, HostOrderIP); }

OMBRELIS_API int GetPeerPort(int id) { return LinkAddress(id, true, 0, HostOrderPort); }

OMBRELIS_API int GetLocalIP(int id) { return LinkAddress(id, false, -1, HostOrderIP); }

OMBRELIS_API int GetLocalPort(int id) { return LinkAddress(id, false, 0, HostOrderPort); }

OMBRELIS_API int GetError(int id) {
  return Guarded(0, [&] {
    if (id == 0) return WSAGetLastError();
    const int error = WSAGetLastError();
    std::lock_guard lock(g_linkTableLock);
    return FindLinkLocked(id) ? error : 0;
  });
}

OMBRELIS_API int SetConnectOpt(int id, int level, int option, const char* value, int valueLength) {
  return Guarded(0, [&] {
    if (valueLength < 0) return 0;
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    if (!link) return 0;
    return WsaSetSockOpt(link->m_hSocket, level, option, value, static_cast<socklen_t>(valueLength)) == 0 ? 1 : 0;
  });
}

OMBRELIS_API int ReceiveData(int id, BYTE* buffer, int length, int timeoutMs) {
  const int result = Guarded(0, [&] {
    const DWORD start = TickCount();
    if (!buffer || length <= 0) return 0;
    // Any thread: the link is used only under the table lock, so the window thread cannot free
    // it in between. The sink may hold more than its bound while a caller asks for that much.
    const int waiting = WantFromSink(id, length);
    if (waiting < 0) return 0;
    auto timeLeft = [&] { return static_cast<long long>(timeoutMs) - static_cast<long long>(TickCount() - start); };
    if (waiting < length && timeoutMs > 0) {
      if (g_sinkWnd && g_sinkWnd->IsSinkThread()) {
        // The library's window thread: its own socket events are waited for and dispatched here,
        // with or without a Qt application, and nothing else of the thread's loop runs.
        for (long long left = timeLeft(); left > 0; left = timeLeft()) {
          // Passes left for later go on here too, between the socket events.
          g_sinkWnd->WaitAndDeliver(DecodeBacklogs() ? 0 : static_cast<int>(left));
          // The link may have been closed and freed by what was dispatched.
          const int now = SinkLength(id);
          if (now < 0) return 0;
          if (now >= length) break;
        }
      } else if (!WaitForSink(id, length, timeLeft())) {
        return 0;
      }
    }
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    if (!link) return 0;
    return TakeFromSink(*link, buffer, length);
  });
  Guarded(0, [&] {
    WantFromSink(id, 0);
    CloseWaitingLinks();
    return 0;
  });
  return result;
}

OMBRELIS_API int GetSendQueueSize(int id) {
  return Guarded(0, [&] {
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    if (!link) return 0;
    const long long queued = link->QueuedBytes();
    return queued > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(queued);
  });
}

OMBRELIS_API int PauseReceive(int id) {
  return Guarded(0, [&] {
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    if (!link) return 0;
    link->PauseReceive();
    return 1;
  });
}

OMBRELIS_API int ResumeReceive(int id) {
  return Guarded(0, [&] {
    std::lock_guard lock(g_linkTableLock);
    CZuConnectSocket* link = FindLinkLocked(id);
    if (!link) return 0;
    link->ResumeReceive();
    return 1;
  });
}

OMBRELIS_API int mac_ntoa(const BYTE* mac, int macLength, char* out, int outLength) {
  if (!mac || !out || macLength < 6 || outLength < 17) return 0;
  char text[18];
  std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X.%02X.%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  // The terminating zero only when there is room for it.
  std::memcpy(out, text, outLength >= 18 ? 18 : 17);
  return 17;
}

OMBRELIS_API int net_ntoa(DWORD address, char* out, int outLength) {
  if (!out) return 0;
  in_addr a{};
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &a, text, sizeof text)) return 0;
  const int length = static_cast<int>(std::strlen(text));
  if (outLength < length + 1) return 0;
  std::memcpy(out, text, static_cast<size_t>(length) + 1);
  return length;
}

}  // extern "C"
