// The socket core of the link library: sockets driven by asynchronous selection, one process-wide
// socket map, one event queue and one hidden sink on the thread that loaded the library. Every
// handler runs on that thread; Socket, Accept, Close and AsyncSelect may be called from any thread.
//
// Locks: g_socketMapLock guards g_socketMap, g_socketEventQueueLock guards g_socketEventQueue;
// each is held for one map or queue operation only, never while a handler runs.
#pragma once

#include "SocketSink.h"
#include "WinSock.h"
#include "WinTypes.h"

#include <deque>
#include <mutex>
#include <unordered_map>

class CZuAsyncSocket {
 public:
  CZuAsyncSocket();
  // Closes the socket as Close does.
  virtual ~CZuAsyncSocket();

  CZuAsyncSocket(const CZuAsyncSocket&) = delete;
  CZuAsyncSocket& operator=(const CZuAsyncSocket&) = delete;

  virtual void Serialize() {}
  // Accepts one connection of this listening socket into target, which has no socket yet.
  virtual BOOL Accept(CZuAsyncSocket& target, sockaddr* address = nullptr, socklen_t* addressLength = nullptr);
  virtual void Close();
  virtual int Receive(void* buffer, int length, int flags = 0);
  virtual int Send(const void* buffer, int length, int flags = 0);
  // Event handlers; each takes the Windows socket error of its event.
  virtual void OnReceive(int error) {}
  virtual void OnSend(int error) {}
  virtual void OnOutOfBandData(int error) {}
  virtual void OnAccept(int error) {}
  virtual void OnConnect(int error) {}
  virtual void OnClose(int error) {}
  virtual BOOL ConnectAddress(const sockaddr* address, socklen_t length);
  virtual int ReceiveFrom(void* buffer, int length, sockaddr* from, socklen_t* fromLength, int flags = 0);
  virtual int SendTo(const void* buffer, int length, const sockaddr* to, socklen_t toLength, int flags = 0);

  // Socket of the given type with the event mask, then bound to port and address (null: any).
  BOOL Create(UINT port = 0, int socketType = SOCK_STREAM,
              long eventMask = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
              const char* address = nullptr);
  BOOL Socket(int socketType, long eventMask, int protocol = 0, int family = AF_INET);
  // address: dotted text or null (all local addresses); anything else fails with WSAEINVAL.
  BOOL Bind(UINT port, const char* address);
  // host: dotted text, or a host name that is looked up. A connection under way gives FALSE
  // with WSAEWOULDBLOCK; its outcome arrives as FD_CONNECT.
  BOOL Connect(const char* host, UINT port);
  BOOL AsyncSelect(long eventMask);
  BOOL IOCtl(long command, unsigned long* argument);
  BOOL SetSockOpt(int option, const void* value, int valueLength, int level = SOL_SOCKET);

  // Drops a handle from the socket map (status 0 only); the last handle frees every queued event.
  static void ForgetHandle(SOCKET s, int status);
  // Delivers one event (low word) with its error (high word) to the socket's object.
  static void DispatchEvent(SOCKET s, long lParam);

  SOCKET m_hSocket;
};

// The hidden window that socket events reach as WM_SOCKET_EVENT.
class CZuSinkWnd : public SocketSinkWindow {
 public:
  CZuSinkWnd();

 protected:
  long OnSocketMessage(UINT message, SOCKET wParam, long lParam) override;
};

// Starts the socket layer once per process; the library's application object owns the one holder.
class CZuSocketInit {
 public:
  CZuSocketInit();
  static bool IsStarted();
};

// A queued socket event: the message as the sink received it.
struct MSG {
  UINT message;
  SOCKET wParam;
  long lParam;
};

extern std::unordered_map<SOCKET, CZuAsyncSocket*> g_socketMap;
extern std::deque<MSG> g_socketEventQueue;
extern std::mutex g_socketMapLock;
extern std::mutex g_socketEventQueueLock;
extern CZuSinkWnd* g_sinkWnd;

// Called after each dispatched event, outside every lock: the link table finishes the deferred
// closes that the event's callbacks asked for. Set once at load.
extern void (*g_pfnAfterSocketEvent)();

void CreateSocketWindow();
void DestroySocketWindow();
// Dispatches queued events until the queue is empty; the number it took.
int DrainSocketEvents();
