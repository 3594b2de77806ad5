#include "DriverChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>

#include "CaseInsensitive.h"
#include "DriverConnection.h"
#include "DriverWire.h"
#include "PortContract.h"
#include "WinError.h"
#include "WinEvent.h"

void MakePlugInBlock(std::uint32_t index, BYTE block[kPlugInBlockSize]) {
  std::memset(block, 0, kPlugInBlockSize);
  const std::uint32_t headerSize = 12;
  std::memcpy(block, &headerSize, 4);
  std::memcpy(block + 4, &index, 4);
  // UTF-16LE hardware id followed by two zero characters (a multi-string of one entry).
  std::size_t at = 8;
  for (const char* p = velto::ports::kHardwareId; *p && at + 2 <= 48; ++p, at += 2) block[at] = static_cast<BYTE>(*p);
}

namespace velto::channel {

namespace {

// An idle connection is readable only when the host closed it (it never speaks unasked).
bool ConnectionBroken(int fd) {
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

bool SendAll(int fd, const void* data, std::size_t size, int eventFd) {
  const auto* p = static_cast<const char*>(data);
  bool first = true;
  while (size > 0) {
    ssize_t n = velto::wire::SendWithDescriptor(fd, p, size, first ? eventFd : -1, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    first = false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// 0, or the error that ended the read.
DWORD ReceiveAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n == 0) return kErrorDeviceNotConnected;
    if (n < 0) {
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? kErrorSemTimeout : kErrorDeviceNotConnected;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The reply header, with the descriptors that may travel with its first byte (passedFds[0] to
// [2], -1 where none came; any further ones are closed).
DWORD ReceiveHeader(int fd, std::uint8_t (&reply)[sizeof(velto::wire::ReplyHeader)], int passedFds[3]) {
  passedFds[0] = passedFds[1] = passedFds[2] = -1;
  int taken = 0;
  auto* p = reinterpret_cast<char*>(reply);
  std::size_t size = sizeof reply;
  for (bool first = true; size > 0;) {
    iovec iov{p, size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    if (first) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
    }
    ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n == 0) return kErrorDeviceNotConnected;
    if (n < 0) {
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? kErrorSemTimeout : kErrorDeviceNotConnected;
    }
    for (cmsghdr* h = first ? CMSG_FIRSTHDR(&msg) : nullptr; h; h = CMSG_NXTHDR(&msg, h)) {
      if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int f;
        std::memcpy(&f, CMSG_DATA(h) + i * sizeof(int), sizeof f);
        if (taken < 3)
          passedFds[taken++] = f;
        else
          ::close(f);
      }
    }
    first = false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

DWORD Exchange(int fd, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned,
               int eventFd, bool* broken, int* passedFds) {
  *broken = false;
  const velto::wire::RequestHeader header{velto::wire::kRequestMagic, code, inSize, outSize,
                                          eventFd >= 0 ? velto::wire::kFlagEvent : 0u};
  std::vector<std::uint8_t> request;
  try {
    request.resize(sizeof header + inSize);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  velto::wire::EncodeRequestHeader(header, request.data());
  if (inSize) std::memcpy(request.data() + sizeof header, in, inSize);
  auto fail = [broken](DWORD error) {
    *broken = true;
    return error;
  };
  if (!SendAll(fd, request.data(), request.size(), eventFd)) return fail(kErrorDeviceNotConnected);

  std::uint8_t head[sizeof(velto::wire::ReplyHeader)];
  int received[3];
  if (DWORD e = ReceiveHeader(fd, head, received)) return fail(e);
  for (int i = 0; i < 3; ++i) {
    if (passedFds)
      passedFds[i] = received[i];
    else if (received[i] >= 0)
      ::close(received[i]);
  }
  velto::wire::ReplyHeader reply{};
  // A reply larger than any request may carry is no reply of a working host: the connection
  // goes instead of waiting for (or making room for) what its length field claims.
  if (velto::wire::DecodeReplyHeader(head, sizeof head, &reply) != velto::wire::Decoded::Complete)
    return fail(ERROR_INVALID_DATA);
  if (reply.payloadSize > outSize) {
    // A reply larger than the caller's buffer is refused whole; nothing is copied.
    char discard[4096];
    for (std::size_t left = reply.payloadSize; left > 0;) {
      const std::size_t n = left < sizeof discard ? left : sizeof discard;
      if (DWORD e = ReceiveAll(fd, discard, n)) return fail(e);
      left -= n;
    }
    return ERROR_INVALID_DATA;
  }
  if (reply.payloadSize) {
    if (DWORD e = ReceiveAll(fd, out, reply.payloadSize)) return fail(e);
  }
  if (bytesReturned) *bytesReturned = reply.information;
  return reply.error;
}

std::uint32_t Word(const void* in, DWORD inSize, DWORD at) {
  std::uint32_t v = 0;
  if (in && inSize >= at + 4) std::memcpy(&v, static_cast<const char*>(in) + at, 4);
  return v;
}

namespace {

// Keeps the handle's registrations in step with a request the host accepted.
void Remember(DriverConnection* c, DWORD code, const void* in, DWORD inSize, HANDLE event) {
  const std::uint32_t comNum = Word(in, inSize, 0);
  const bool set = code == IOCTL_VIRCOM_REG_SET_EVENT || code == IOCTL_VIRCOM_UNREG_SET_EVENT;
  const std::uint32_t tag = set ? Word(in, inSize, 4) : 0;
  const DWORD regCode = set ? IOCTL_VIRCOM_REG_SET_EVENT : IOCTL_VIRCOM_REG_EVENT;
  for (auto it = c->registrations.begin(); it != c->registrations.end(); ++it) {
    if (it->code == regCode && it->comNum == comNum && it->tag == tag) {
      if (regCode == IOCTL_VIRCOM_REG_EVENT) WatchStreamWith(c, *it, false);
      ::close(it->eventFd);
      CloseHandle(it->event);
      c->registrations.erase(it);
      break;
    }
  }
  if (code != IOCTL_VIRCOM_REG_EVENT && code != IOCTL_VIRCOM_REG_SET_EVENT) return;
  const int copy = ::fcntl(EventFd(event), F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return;
  c->registrations.push_back({code, comNum, tag, copy, ReferenceEvent(event)});
  if (code == IOCTL_VIRCOM_REG_EVENT) WatchStreamWith(c, c->registrations.back(), true);
}

// A new connection has none of the handle's registrations: make them again. On a host that was
// started anew the ports are not plugged in yet and these fail; they are kept for the next
// connection, and the program registers again once it has its ports back.
void Replay(DriverConnection* c) {
  for (const Registration& r : c->registrations) {
    std::uint32_t block[2] = {r.comNum, r.tag};
    bool broken = false;
    DWORD n = 0;
    Exchange(c->fd, r.code, block, sizeof block, nullptr, 0, &n, r.eventFd, &broken);
    if (broken) {
      ::close(c->fd);
      c->fd = -1;
      return;
    }
  }
}

}  // namespace

// Under c->lock: a working connection, reconnecting (and starting the host) when the last one
// broke. A new connection holds none of the old one's registrations (made again here) nor its
// streams (dropped: they belonged to the connection, or to a host that is gone).
bool EnsureConnected(DriverConnection* c) {
  if (!ConnectionBroken(c->fd)) return true;
  if (c->fd >= 0) ::close(c->fd);
  {
    std::lock_guard<std::shared_mutex> streams(c->streamLock);
    c->streams.clear();
    c->refusedUntil.clear();
  }
  DWORD error = 0;
  c->fd = ConnectOrStart(c->vxd, &error, c->installed);
  if (c->fd >= 0) Replay(c);
  return c->fd >= 0;
}

namespace {

DWORD Transact(DriverConnection* c, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD* bytesReturned, HANDLE event) {
  if (bytesReturned) *bytesReturned = 0;
  if (!c) return ERROR_INVALID_HANDLE;
  if (inSize > kMaxDriverTransfer + 64 || outSize > kMaxDriverTransfer + 64) return ERROR_INVALID_PARAMETER;
  if ((inSize && !in) || (outSize && !out)) return ERROR_INVALID_PARAMETER;
  int eventFd = -1;
  if (event) {
    eventFd = EventFd(event);
    if (eventFd < 0) return ERROR_INVALID_HANDLE;
  } else if (DWORD result = 0; StreamRequest(c, code, in, inSize, out, outSize, bytesReturned, &result)) {
    return result;
  }

  std::lock_guard<std::mutex> guard(c->lock);
  if (!EnsureConnected(c)) return kErrorDeviceNotConnected;

  bool broken = false;
  const DWORD result = Exchange(c->fd, code, in, inSize, out, outSize, bytesReturned, eventFd, &broken);
  if (broken) {
    // The connection's state is unknown after a partial exchange: start afresh next time.
    ::close(c->fd);
    c->fd = -1;
    return result;
  }
  const bool registration = code == IOCTL_VIRCOM_REG_EVENT || code == IOCTL_VIRCOM_REG_SET_EVENT ||
                            code == IOCTL_VIRCOM_UNREG_EVENT || code == IOCTL_VIRCOM_UNREG_SET_EVENT;
  if (registration && result == 0) Remember(c, code, in, inSize, event);
  return result;
}

}  // namespace
}  // namespace velto::channel

using namespace velto::channel;

DRIVER_HANDLE OpenDriver(const char* devicePath, DWORD* error, bool (*installed)()) {
  DWORD dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  if (!devicePath || !*devicePath) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  const bool vxd = velto::EqualNoCase(devicePath, kVxdPath);
  int fd = ConnectOrStart(vxd, error);
  if (fd < 0) return nullptr;
  auto* c = new DriverConnection;
  c->fd = fd;
  c->vxd = vxd;
  c->installed = installed;
  return c;
}

void CloseDriver(DRIVER_HANDLE handle) { delete handle; }

DWORD DeviceIoControl(DRIVER_HANDLE handle, DWORD code, const void* inBuffer, DWORD inSize, void* outBuffer,
                      DWORD outSize, DWORD* bytesReturned) try {
  return Transact(handle, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, nullptr);
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;  // a reconnect without memory for the socket path
}

DWORD DeviceIoControlWithEvent(DRIVER_HANDLE handle, DWORD code, const void* inBuffer, DWORD inSize, void* outBuffer,
                               DWORD outSize, DWORD* bytesReturned, HANDLE event) {
  if (!event) return ERROR_INVALID_HANDLE;
  try {
    return Transact(handle, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, event);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
