// Small helpers of the link library tests: bounded pumping of the Qt loop and plain POSIX peers
// on 127.0.0.1.
#pragma once

#include "WinTypes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Runs the loop until done() or the time is up; true when done.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::usleep(500);
  }
  return true;
}

inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

inline int PortOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// A non-blocking listening socket on 127.0.0.1 with a port of the system's choice.
inline int Listener() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(fd, 16);
  return fd;
}

// A port on 127.0.0.1 that nobody listens on. The port stays bound (without listening) for the
// rest of the process: a released port could be taken by another process under load, and a connect
// to a free port in the ephemeral range can pick that same port as its source and connect to itself.
inline int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return PortOf(fd);
}

// receiveBuffer > 0: the socket's receive buffer is set before it connects, so that the window it
// offers stays that small whatever the system's defaults.
inline int ConnectTo(int port, int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Accepts one connection while pumping; -1 when none came in time.
inline int AcceptPumping(int listener, int ms = 3000) {
  int fd = -1;
  PumpUntil(
      [&] {
        fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return fd >= 0;
      },
      ms);
  return fd;
}

inline void SendAll(int fd, const std::vector<BYTE>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads while pumping until count bytes came, the peer closed, or the time is up.
inline std::vector<BYTE> ReadPumping(int fd, size_t count, int ms = 3000) {
  std::vector<BYTE> out;
  PumpUntil(
      [&] {
        BYTE buf[4096];
        for (;;) {
          const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            continue;
          }
          return n == 0 || out.size() >= count;
        }
      },
      ms);
  return out;
}

// True once the peer has closed (end of file or reset), pumping while it waits.
inline bool PeerClosed(int fd, int ms = 3000) {
  return PumpUntil(
      [&] {
        BYTE buf[256];
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      },
      ms);
}

inline int OpenFdCount() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

}  // namespace testsupport
