/*
 * Maps the Windows socket calls onto BSD calls: each wrapper makes the POSIX call and, on failure,
 * Fail turns errno into a Windows code in the calling thread's last error and returns
 * SOCKET_ERROR. Receives, accepts, listens, connects and blocked sends tell sockselect, which
 * re-arms read, write or connect notification. Where a sockselect call sits between the failing
 * call and Fail, errno is saved and restored around it, so the code reported is the one the socket
 * call raised.
 */
#include "WinSock.h"

#include "SocketSelect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Per thread, so one thread's failure never overwrites the code another thread is about to read
// with WSAGetLastError.
thread_local int t_lastError = 0;

// errno and the Winsock code it stands for; the table is short because sockets raise few errnos.
struct ErrnoCode {
  int err;
  int code;
};
// Searched front to back, so the first matching errno wins; several errnos share one code, such as
// EPIPE and ECONNRESET both giving WSAECONNRESET.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, WSAEWOULDBLOCK},
#endif
    // A connection under way is "would block" on Windows; its outcome comes as FD_CONNECT.
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

int StartupCount = 0;

int Fail() {
  t_lastError = WsaErrorFromErrno(errno);
  return SOCKET_ERROR;
}

}  // namespace

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int error) { t_lastError = error; }

// Zero stays zero so a call with no error reports none; an errno missing from the table, say 200,
// comes back as 10200.
int WsaErrorFromErrno(int err) {
  if (err == 0) return 0;
  for (const auto& e : kErrnoCodes)
    if (e.err == err) return e.code;
  return 10000 + err;
}

int WSAStartup(WORD version) {
  // Any other version is refused without being counted toward WSACleanup.
  if (version != 0x0202) return WSAEINVAL;
  ++StartupCount;
  return 0;
}

int WSACleanup() {
  // More clean-ups than start-ups leave the count at zero and report WSANOTINITIALISED instead of
  // going negative.
  if (StartupCount == 0) {
    t_lastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  --StartupCount;
  return 0;
}

SOCKET WsaSocket(int family, int type, int protocol) {
  // Close-on-exec keeps the descriptor out of child processes; blocking mode is left as the system
  // sets it, unlike accepted sockets.
  const SOCKET s = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (s < 0) {
    Fail();
    return INVALID_SOCKET;
  }
  return s;
}

int WsaBind(SOCKET s, const sockaddr* addr, socklen_t len) { return ::bind(s, addr, len) == 0 ? 0 : Fail(); }

int WsaListen(SOCKET s, int backlog) {
  if (::listen(s, backlog) != 0) return Fail();
  sockselect::Listening(s);
  sockselect::RearmRead(s);
  return 0;
}

int WsaConnect(SOCKET s, const sockaddr* addr, socklen_t len) {
  if (::connect(s, addr, len) == 0) return 0;
  const int err = errno;
  // Only a connection still under way is handed to sockselect to watch; errno is restored after,
  // so Fail maps EINPROGRESS to WSAEWOULDBLOCK.
  if (err == EINPROGRESS || err == EAGAIN) sockselect::ConnectStarted(s);
  errno = err;
  return Fail();
}

SOCKET WsaAccept(SOCKET s, sockaddr* addr, socklen_t* len) {
  const SOCKET n = ::accept4(s, addr, len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  const int err = errno;
  // The listening socket's read readiness is re-armed whether or not a connection was taken.
  sockselect::RearmRead(s);
  if (n < 0) {
    errno = err;
    Fail();
    return INVALID_SOCKET;
  }
  return n;
}

int WsaRecv(SOCKET s, char* buf, int len, int flags) {
  // A negative length asks for zero bytes rather than converting to a huge size_t.
  const ssize_t r = ::recv(s, buf, len < 0 ? 0 : static_cast<size_t>(len), flags);
  const int err = errno;
  sockselect::RearmRead(s);
  if (r < 0) {
    errno = err;
    return Fail();
  }
  return static_cast<int>(r);
}

int WsaRecvFrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, socklen_t* fromLen) {
  const ssize_t r = ::recvfrom(s, buf, len < 0 ? 0 : static_cast<size_t>(len), flags, from, fromLen);
  const int err = errno;
  sockselect::RearmRead(s);
  if (r < 0) {
    errno = err;
    return Fail();
  }
  return static_cast<int>(r);
}

namespace {

// What a send gives; one that would block re-arms FD_WRITE, which comes once the socket can send.
int SendResult(SOCKET s, ssize_t r) {
  if (r < 0) {
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) sockselect::RearmWrite(s);
    errno = err;
    return Fail();
  }
  return static_cast<int>(r);
}

}  // namespace

int WsaSend(SOCKET s, const char* buf, int len, int flags) {
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, reported as WSAECONNRESET, instead
  // of raising SIGPIPE.
  return SendResult(s, ::send(s, buf, len < 0 ? 0 : static_cast<size_t>(len), flags | MSG_NOSIGNAL));
}

int WsaSendGather(SOCKET s, const iovec* pieces, int count) {
  // The zeroed header names no destination, so the socket must already be connected; a negative
  // count becomes zero pieces.
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(pieces);
  msg.msg_iovlen = static_cast<size_t>(count < 0 ? 0 : count);
  return SendResult(s, ::sendmsg(s, &msg, MSG_NOSIGNAL));
}

bool WsaReadSeen(SOCKET s) { return sockselect::TakeReadSeen(s); }

int WsaSendTo(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, socklen_t toLen) {
  return SendResult(s, ::sendto(s, buf, len < 0 ? 0 : static_cast<size_t>(len), flags | MSG_NOSIGNAL, to, toLen));
}

int WsaCloseSocket(SOCKET s) {
  if (s < 0) {
    t_lastError = WSAENOTSOCK;
    return SOCKET_ERROR;
  }
  // When sockselect::Forget reports true, close is not called here and 0 is returned.
  if (sockselect::Forget(s)) return 0;
  return ::close(s) == 0 ? 0 : Fail();
}

int WsaShutdown(SOCKET s, int how) { return ::shutdown(s, how) == 0 ? 0 : Fail(); }

int WsaIoctlSocket(SOCKET s, long command, unsigned long* argp) {
  if (!argp) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (command == static_cast<long>(FIONREAD)) {
    int waiting = 0;
    // The kernel reports the waiting byte count as an int, which is widened into the caller's
    // unsigned long.
    if (::ioctl(s, FIONREAD, &waiting) != 0) return Fail();
    *argp = static_cast<unsigned long>(waiting);
    return 0;
  }
  if (command == static_cast<long>(FIONBIO)) {
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return Fail();
    // A nonzero argument sets non-blocking mode and zero clears it; sockselect is told before the
    // new flags are applied.
    const int wanted = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    sockselect::ModeChanged(s);
    return ::fcntl(s, F_SETFL, wanted) == 0 ? 0 : Fail();
  }
  t_lastError = WSAEINVAL;
  return SOCKET_ERROR;
}

int WsaSetSockOpt(SOCKET s, int level, int option, const void* value, socklen_t len) {
  return ::setsockopt(s, level, option, value, len) == 0 ? 0 : Fail();
}

int WsaGetSockOpt(SOCKET s, int level, int option, void* value, socklen_t* len) {
  return ::getsockopt(s, level, option, value, len) == 0 ? 0 : Fail();
}

int WsaGetPeerName(SOCKET s, sockaddr* addr, socklen_t* len) { return ::getpeername(s, addr, len) == 0 ? 0 : Fail(); }

int WsaGetSockName(SOCKET s, sockaddr* addr, socklen_t* len) { return ::getsockname(s, addr, len) == 0 ? 0 : Fail(); }

bool WsaResolveHost(const char* host, in_addr* out) {
  if (!host || !out) return false;
  addrinfo hints{};
  // Asking for IPv4 makes ai_addr a sockaddr_in, and one socket type avoids an entry per type for
  // the same address; only the first address is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) {
    t_lastError = WSAHOST_NOT_FOUND;
    return false;
  }
  *out = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
  ::freeaddrinfo(result);
  return true;
}
