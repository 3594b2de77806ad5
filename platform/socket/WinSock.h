// The Windows Sockets calls the link library is written in, on BSD sockets: handles are file
// descriptors, errors are Windows socket codes in a thread-local last error. Any thread may call;
// readiness events go to the notification sink (SocketSink.h), whose thread dispatches them.
#pragma once

#include "WinTypes.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Network events of the asynchronous selection, as the message's low word carries them.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

// The private message by which socket events reach the sink.
constexpr UINT WM_SOCKET_EVENT = 0x373;

constexpr long WSAMAKESELECTREPLY(long event, int error) {
  return static_cast<long>((static_cast<DWORD>(error) << 16) | (static_cast<DWORD>(event) & 0xFFFFu));
}
constexpr long WSAGETSELECTEVENT(long lParam) { return static_cast<long>(static_cast<DWORD>(lParam) & 0xFFFFu); }
constexpr int WSAGETSELECTERROR(long lParam) { return static_cast<int>((static_cast<DWORD>(lParam) >> 16) & 0xFFFFu); }

// Windows socket error codes.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;

constexpr int SD_RECEIVE = SHUT_RD;
constexpr int SD_SEND = SHUT_WR;
constexpr int SD_BOTH = SHUT_RDWR;

int WSAGetLastError();
void WSASetLastError(int error);
// The Windows socket code of an errno value (0 stays 0; unknown values pass through + 10000).
int WsaErrorFromErrno(int err);

// Start-up and clean-up of the socket layer: bookkeeping only on Linux. 0 on success.
int WSAStartup(WORD version);
int WSACleanup();

class SocketSinkWindow;

// Same meaning as the Windows calls; results SOCKET_ERROR / INVALID_SOCKET set the last error.
SOCKET WsaSocket(int family, int type, int protocol);
int WsaBind(SOCKET s, const sockaddr* addr, socklen_t len);
int WsaListen(SOCKET s, int backlog);
// Non-blocking connect: a connection under way gives SOCKET_ERROR with WSAEWOULDBLOCK, and its
// outcome arrives at the sink as FD_CONNECT.
int WsaConnect(SOCKET s, const sockaddr* addr, socklen_t len);
// The accepted socket is non-blocking and close-on-exec.
SOCKET WsaAccept(SOCKET s, sockaddr* addr, socklen_t* len);
int WsaRecv(SOCKET s, char* buf, int len, int flags);
int WsaRecvFrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, socklen_t* fromLen);
// Never raises SIGPIPE.
int WsaSend(SOCKET s, const char* buf, int len, int flags);
int WsaSendTo(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, socklen_t toLen);
// One send of several pieces in order (sendmsg); what send gives. Never raises SIGPIPE; a send
// that would block re-arms FD_WRITE as WsaSend does.
int WsaSendGather(SOCKET s, const iovec* pieces, int count);
// True when the FD_READ now being handled found bytes waiting and nothing has been received from
// the socket since: asking FIONREAD again would tell nothing new. Clears the mark.
bool WsaReadSeen(SOCKET s);
// Drops the socket's pending notifications before the descriptor number can be reused.
int WsaCloseSocket(SOCKET s);
int WsaShutdown(SOCKET s, int how);
// Only FIONREAD and FIONBIO.
int WsaIoctlSocket(SOCKET s, long command, unsigned long* argp);
int WsaSetSockOpt(SOCKET s, int level, int option, const void* value, socklen_t len);
int WsaGetSockOpt(SOCKET s, int level, int option, void* value, socklen_t* len);
int WsaGetPeerName(SOCKET s, sockaddr* addr, socklen_t* len);
int WsaGetSockName(SOCKET s, sockaddr* addr, socklen_t* len);
// The first IPv4 address of a host name, in network byte order; false when it cannot be found.
bool WsaResolveHost(const char* host, in_addr* out);

// Selects the events of mask for socket s: each one reaches sink's message handler on the sink's
// thread. A mask that holds FD_WRITE brings one FD_WRITE when the socket can send. Never blocks;
// from another thread than the sink's the change is posted to the sink's loop. 0 or SOCKET_ERROR.
int WSAAsyncSelect(SOCKET s, SocketSinkWindow* sink, UINT message, long mask);
