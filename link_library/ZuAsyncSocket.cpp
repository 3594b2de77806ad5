/*
 * Drives sockets through asynchronous selection: each socket's events reach one sink window as
 * messages, which are queued and then dispatched through a map from handle to object to that
 * object's virtual handlers. The map and the queue are shared by every socket, each behind its own
 * lock, and a hook runs after each dispatched event. Accept parks its target under INVALID_SOCKET
 * so that an event of the new socket arriving first can still find it. Close removes the map entry
 * and the queued events before the descriptor is released. The socket layer is started once and
 * cleaned up together with the sink window.
 */
#include "ZuAsyncSocket.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>

// Built before the link table and the application object, destroyed after them.
std::unordered_map<SOCKET, CZuAsyncSocket*> g_socketMap __attribute__((init_priority(900)));
std::deque<MSG> g_socketEventQueue __attribute__((init_priority(900)));
std::mutex g_socketMapLock;
std::mutex g_socketEventQueueLock;
// Window that AsyncSelect sends events to; null until CreateSocketWindow runs and again after
// DestroySocketWindow.
CZuSinkWnd* g_sinkWnd = nullptr;
// Null means no hook; DrainSocketEvents checks it before each call.
void (*g_pfnAfterSocketEvent)() = nullptr;

namespace {

// Set by the first CZuSocketInit and cleared by DestroySocketWindow, so a later CZuSocketInit
// starts the layer again.
bool g_bSocketsStarted = false;

void FreeQueuedEvents() {
  std::lock_guard lock(g_socketEventQueueLock);
  g_socketEventQueue.clear();
}

// Linux hands out the lowest free descriptor number at once, so a closed socket's queued events
// must go before its number can name a new socket.
void DropQueuedEventsOf(SOCKET s) {
  std::lock_guard lock(g_socketEventQueueLock);
  // wParam is the handle the sink queued the event with.
  std::erase_if(g_socketEventQueue, [s](const MSG& m) { return m.wParam == s; });
}

}  // namespace

CZuAsyncSocket::CZuAsyncSocket() : m_hSocket(INVALID_SOCKET) {}

CZuAsyncSocket::~CZuAsyncSocket() { CZuAsyncSocket::Close(); }

void CZuAsyncSocket::Close() {
  // With no socket this does nothing, so the destructor's call after an explicit Close is
  // harmless.
  if (m_hSocket == INVALID_SOCKET) return;
  const SOCKET s = m_hSocket;
  // Cleared before the map entry goes, so the object already reads as closed.
  m_hSocket = INVALID_SOCKET;
  // The map entry and the queued events go first: once closed, the number may be reused by a
  // socket created on another thread.
  ForgetHandle(s, 0);
  DropQueuedEventsOf(s);
  WsaCloseSocket(s);
}

void CZuAsyncSocket::ForgetHandle(SOCKET s, int status) {
  // A nonzero status leaves the map as it is; every call in this file passes 0.
  if (status != 0) return;
  bool empty;
  {
    std::lock_guard lock(g_socketMapLock);
    g_socketMap.erase(s);
    // Read under the map lock but acted on after it is released, so the two locks are never held
    // together.
    empty = g_socketMap.empty();
  }
  if (empty) FreeQueuedEvents();
}

BOOL CZuAsyncSocket::Create(UINT port, int socketType, long eventMask, const char* address) {
  if (!Socket(socketType, eventMask, 0, AF_INET)) return FALSE;
  if (socketType == SOCK_STREAM) {
    // Stop then start listening on the same port must work at once, also with connections of
    // the old listener still in TIME_WAIT.
    const int on = 1;
    SetSockOpt(SO_REUSEADDR, &on, sizeof on, SOL_SOCKET);
  }
  if (Bind(port, address)) return TRUE;
  // Saved because Close's own calls may overwrite the last error before the caller reads it.
  const int error = WSAGetLastError();
  Close();
  WSASetLastError(error);
  return FALSE;
}

BOOL CZuAsyncSocket::Socket(int socketType, long eventMask, int protocol, int family) {
  // On failure m_hSocket is INVALID_SOCKET and no map entry is made.
  m_hSocket = WsaSocket(family, socketType, protocol);
  if (m_hSocket == INVALID_SOCKET) return FALSE;
  {
    std::lock_guard lock(g_socketMapLock);
    // Entered before AsyncSelect, so the first event of the new socket finds its object.
    g_socketMap[m_hSocket] = this;
  }
  return AsyncSelect(eventMask);
}

BOOL CZuAsyncSocket::Bind(UINT port, const char* address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (!address) {
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
  } else {
    sa.sin_addr.s_addr = inet_addr(address);
    if (sa.sin_addr.s_addr == INADDR_NONE) {
      WSASetLastError(WSAEINVAL);
      return FALSE;
    }
  }
  return WsaBind(m_hSocket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != SOCKET_ERROR;
}

BOOL CZuAsyncSocket::Connect(const char* host, UINT port) {
  if (!host) {
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  // Dotted text is tried first; a name lookup happens only when that fails.
  sa.sin_addr.s_addr = inet_addr(host);
  if (sa.sin_addr.s_addr == INADDR_NONE) {
    if (!WsaResolveHost(host, &sa.sin_addr)) {
      WSASetLastError(WSAEINVAL);
      return FALSE;
    }
  }
  return ConnectAddress(reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

BOOL CZuAsyncSocket::ConnectAddress(const sockaddr* address, socklen_t length) {
  return WsaConnect(m_hSocket, address, length) != SOCKET_ERROR;
}

BOOL CZuAsyncSocket::AsyncSelect(long eventMask) {
  return WSAAsyncSelect(m_hSocket, g_sinkWnd, WM_SOCKET_EVENT, eventMask) != SOCKET_ERROR;
}

BOOL CZuAsyncSocket::IOCtl(long command, unsigned long* argument) {
  return WsaIoctlSocket(m_hSocket, command, argument) != SOCKET_ERROR;
}

BOOL CZuAsyncSocket::SetSockOpt(int option, const void* value, int valueLength, int level) {
  return WsaSetSockOpt(m_hSocket, level, option, value, static_cast<socklen_t>(valueLength)) != SOCKET_ERROR;
}

int CZuAsyncSocket::Receive(void* buffer, int length, int flags) {
  return WsaRecv(m_hSocket, static_cast<char*>(buffer), length, flags);
}

int CZuAsyncSocket::Send(const void* buffer, int length, int flags) {
  return WsaSend(m_hSocket, static_cast<const char*>(buffer), length, flags);
}

int CZuAsyncSocket::ReceiveFrom(void* buffer, int length, sockaddr* from, socklen_t* fromLength, int flags) {
  return WsaRecvFrom(m_hSocket, static_cast<char*>(buffer), length, flags, from, fromLength);
}

int CZuAsyncSocket::SendTo(const void* buffer, int length, const sockaddr* to, socklen_t toLength, int flags) {
  return WsaSendTo(m_hSocket, static_cast<const char*>(buffer), length, flags, to, toLength);
}

BOOL CZuAsyncSocket::Accept(CZuAsyncSocket& target, sockaddr* address, socklen_t* addressLength) {
  {
    std::lock_guard lock(g_socketMapLock);
    // The target waits under the INVALID_SOCKET key while WsaAccept runs.
    g_socketMap[INVALID_SOCKET] = &target;
  }
  const SOCKET s = WsaAccept(m_hSocket, address, addressLength);
  if (s == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    // Removes the placeholder; if the map is then empty, the queued events are freed as well.
    ForgetHandle(INVALID_SOCKET, 0);
    target.m_hSocket = INVALID_SOCKET;
    WSASetLastError(error);
    return FALSE;
  }
  std::lock_guard lock(g_socketMapLock);
  auto pending = g_socketMap.find(INVALID_SOCKET);
  // No placeholder means DispatchEvent already took it, moved the target to s and set its
  // m_hSocket.
  if (pending != g_socketMap.end()) {
    target.m_hSocket = s;
    g_socketMap.erase(pending);
    g_socketMap[s] = &target;
  }
  return TRUE;
}

void CZuAsyncSocket::DispatchEvent(SOCKET s, long lParam) {
  // An all-zero message carries no event and is ignored.
  if (s == 0 && lParam == 0) return;
  CZuAsyncSocket* socket = nullptr;
  {
    std::lock_guard lock(g_socketMapLock);
    auto it = g_socketMap.find(s);
    if (it != g_socketMap.end()) {
      socket = it->second;
    } else {
      // An accept in progress whose new socket reports before the accept has entered it.
      auto pending = g_socketMap.find(INVALID_SOCKET);
      // An unknown handle with no accept in progress: the event is dropped.
      if (pending == g_socketMap.end()) return;
      socket = pending->second;
      socket->m_hSocket = s;
      g_socketMap.erase(pending);
      g_socketMap[s] = socket;
    }
  }
  // lParam holds the event in its low word and the error in its high word, for example FD_READ
  // with error 0.
  int error = WSAGETSELECTERROR(lParam);
  switch (WSAGETSELECTEVENT(lParam)) {
    case FD_READ: {
      // An FD_READ that arrives after its data has already been read reaches nobody. The
      // selection has usually just seen the bytes; only an event of unknown age asks again.
      if (WsaReadSeen(s)) {
        socket->OnReceive(error);
        break;
      }
      unsigned long waiting = 0;
      // A failing FIONREAD hands its error to OnReceive instead of a byte count.
      if (!socket->IOCtl(static_cast<long>(FIONREAD), &waiting)) error = WSAGetLastError();
      // No bytes waiting and no error: the event is stale and nobody hears of it.
      if (waiting > 0 || error != 0) socket->OnReceive(error);
      break;
    }
    case FD_WRITE: socket->OnSend(error); break;
    case FD_OOB: socket->OnOutOfBandData(error); break;
    case FD_ACCEPT: socket->OnAccept(error); break;
    case FD_CONNECT: socket->OnConnect(error); break;
    case FD_CLOSE: socket->OnClose(error); break;
    default: break;
  }
}

CZuSinkWnd::CZuSinkWnd() : SocketSinkWindow("Socket Notification Sink") {}

long CZuSinkWnd::OnSocketMessage(UINT message, SOCKET wParam, long lParam) {
  // Any other message is ignored.
  if (message != WM_SOCKET_EVENT) return 0;
  {
    std::lock_guard lock(g_socketEventQueueLock);
    g_socketEventQueue.push_back(MSG{message, wParam, lParam});
  }
  // Draining at once handles the event on the sink's thread in arrival order.
  DrainSocketEvents();
  return 0;
}

int DrainSocketEvents() {
  int taken = 0;
  for (;;) {
    MSG msg;
    {
      std::lock_guard lock(g_socketEventQueueLock);
      // Breaking here leaves the scope and releases the lock.
      if (g_socketEventQueue.empty()) break;
      msg = g_socketEventQueue.front();
      g_socketEventQueue.pop_front();
    }
    ++taken;
    // The queue lock is not held here, so a handler that pumps messages can drain again in a
    // nested loop, which takes the next events.
    if (msg.message == WM_SOCKET_EVENT) CZuAsyncSocket::DispatchEvent(msg.wParam, msg.lParam);
    if (g_pfnAfterSocketEvent) g_pfnAfterSocketEvent();
  }
  // Counts every popped message, dispatched or not.
  return taken;
}

CZuSocketInit::CZuSocketInit() {
  if (!g_bSocketsStarted) {
    WSAStartup(0x0202);
    g_bSocketsStarted = true;
  }
}

bool CZuSocketInit::IsStarted() { return g_bSocketsStarted; }

void CreateSocketWindow() {
  // Repeated calls keep the first window.
  if (!g_sinkWnd) g_sinkWnd = new CZuSinkWnd();
}

void DestroySocketWindow() {
  delete g_sinkWnd;
  g_sinkWnd = nullptr;
  // Queued events are dropped after the window goes, and cleanup runs only when the layer was
  // started.
  FreeQueuedEvents();
  if (g_bSocketsStarted) {
    WSACleanup();
    g_bSocketsStarted = false;
  }
}
