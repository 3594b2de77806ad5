// Port streams: the data requests of a port answered from the port's stream socket, with the
// replies the host would give, and the handle's table of its streams.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "DriverConnection.h"

namespace velto::channel {

namespace {

bool IsDataRequest(DWORD code) {
  return code == IOCTL_VIRCOM_READ || code == IOCTL_VIRCOM_WRITE || code == IOCTL_VIRCOM_WRITTEN_COUNT;
}

// The port's stream, asked for on first use; nullptr when the host refused it lately.
std::shared_ptr<PortStream> StreamOf(DriverConnection* c, std::uint32_t comNum) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> streams(c->streamLock);
    if (auto it = c->streams.find(comNum); it != c->streams.end()) return it->second;
    if (auto it = c->refusedUntil.find(comNum); it != c->refusedUntil.end() && now < it->second) return nullptr;
  }
  std::lock_guard<std::mutex> guard(c->lock);
  {
    // Another thread may have opened it while this one waited for the connection.
    std::lock_guard<std::mutex> streams(c->streamLock);
    if (auto it = c->streams.find(comNum); it != c->streams.end()) return it->second;
  }
  if (!EnsureConnected(c)) return nullptr;
  bool broken = false;
  int passed[2] = {-1, -1};
  DWORD n = 0;
  const DWORD error = Exchange(c->fd, IOCTL_VELTO_OPEN_STREAM, &comNum, 4, nullptr, 0, &n, -1, &broken, passed);
  if (broken) {
    ::close(c->fd);
    c->fd = -1;
  }
  std::lock_guard<std::mutex> streams(c->streamLock);
  auto stream = std::make_shared<PortStream>();
  stream->fd = passed[0];
  stream->lease = passed[1];
  if (error != 0 || passed[0] < 0 || passed[1] < 0) {
    c->refusedUntil[comNum] = now + std::chrono::seconds(1);
    return nullptr;
  }
  c->streams[comNum] = stream;
  c->refusedUntil.erase(comNum);
  return stream;
}

// A stream that ended (the host closed it, or went) is let go; the request goes to the host.
void DropStream(DriverConnection* c, std::uint32_t comNum, const std::shared_ptr<PortStream>& stream) {
  std::lock_guard<std::mutex> streams(c->streamLock);
  if (auto it = c->streams.find(comNum); it != c->streams.end() && it->second == stream) c->streams.erase(it);
}

// Wakes whoever waits on COM n's data event (its registration through this handle).
void SignalDataEvent(DriverConnection* c, std::uint32_t comNum) {
  std::lock_guard<std::mutex> guard(c->lock);
  for (const Registration& r : c->registrations) {
    if (r.code != IOCTL_VIRCOM_REG_EVENT || r.comNum != comNum) continue;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(r.eventFd, &one, sizeof one);
  }
}

// Bytes waiting in the stream; -1 when the stream ended.
long StreamBytes(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
  if (n > 0) return n;
  // An ended stream reads as empty too: a peek tells the two apart.
  char b;
  const ssize_t r = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
  return r > 0 ? 1 : 0;
}

}  // namespace

bool StreamRequest(DriverConnection* c, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* bytesReturned, DWORD* result) {
  if (!c->streamsOn.load(std::memory_order_relaxed) || !IsDataRequest(code) || inSize < 8) return false;
  const std::uint32_t comNum = Word(in, inSize, 0);
  const std::uint32_t second = Word(in, inSize, 4);
  if (comNum == 0) return false;
  if (code == IOCTL_VIRCOM_WRITE && second > inSize - 8) return false;
  if ((code == IOCTL_VIRCOM_READ || code == IOCTL_VIRCOM_WRITTEN_COUNT) && outSize < 8) return false;
  std::shared_ptr<PortStream> stream = StreamOf(c, comNum);
  if (!stream) return false;
  auto* reply = static_cast<unsigned char*>(out);
  switch (code) {
    case IOCTL_VIRCOM_WRITTEN_COUNT: {
      const long waiting = StreamBytes(stream->fd);
      if (waiting < 0) break;
      const std::uint32_t count = static_cast<std::uint32_t>(waiting);
      std::memcpy(reply, &comNum, 4);
      std::memcpy(reply + 4, &count, 4);
      if (bytesReturned) *bytesReturned = 8;
      *result = 0;
      return true;
    }
    case IOCTL_VIRCOM_READ: {
      const std::uint32_t room = std::min<std::uint32_t>(second, outSize - 8);
      ssize_t n = 0;
      if (room > 0) {
        do n = ::recv(stream->fd, reply + 8, room, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        if (n < 0) n = 0;
      }
      const auto got = static_cast<std::uint32_t>(n);
      std::memcpy(reply, &comNum, 4);
      std::memcpy(reply + 4, &got, 4);
      // The NT driver counts the header in; the 9x one counts the data alone.
      if (bytesReturned) *bytesReturned = c->vxd ? got : 8 + got;
      // What a read leaves behind is announced again, as the host does for its own reads.
      if (room > 0 && got == room && StreamBytes(stream->fd) > 0) SignalDataEvent(c, comNum);
      *result = 0;
      return true;
    }
    case IOCTL_VIRCOM_WRITE: {
      ssize_t n = 0;
      if (second > 0) {
        do n = ::send(stream->fd, static_cast<const char*>(in) + 8, second, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (n < 0) n = 0;
      }
      if (bytesReturned) *bytesReturned = static_cast<DWORD>(n);
      *result = 0;
      return true;
    }
    default: return false;
  }
  DropStream(c, comNum, stream);
  return false;
}

}  // namespace velto::channel

void EnablePortStreams(DRIVER_HANDLE handle, bool on) {
  if (!handle) return;
  handle->streamsOn.store(on);
  if (on) return;
  std::lock_guard<std::mutex> streams(handle->streamLock);
  handle->streams.clear();
}

void ForgetPortStream(DRIVER_HANDLE handle, std::uint32_t comNum) {
  if (!handle) return;
  std::lock_guard<std::mutex> streams(handle->streamLock);
  handle->streams.erase(comNum);
  handle->refusedUntil.erase(comNum);
}
