#include "WinEvent.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

struct EventObject {
  int fd = -1;
  bool manualReset = false;
};

EventObject* AsEvent(HANDLE h) { return static_cast<EventObject*>(h); }

// Takes the signal of an auto-reset event. False when another waiter took it first.
bool Consume(EventObject* e) {
  std::uint64_t value = 0;
  return ::read(e->fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

int RemainingMs(DWORD milliseconds, std::chrono::steady_clock::time_point start) {
  if (milliseconds == INFINITE) return -1;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  long left = static_cast<long>(milliseconds) - static_cast<long>(spent);
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char*) {
  int fd = ::eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* e = new EventObject;
  e->fd = fd;
  e->manualReset = manualReset != 0;
  return e;
}

BOOL SetEvent(HANDLE h) {
  auto* e = AsEvent(h);
  if (!e || e->fd < 0) return FALSE;
  std::uint64_t one = 1;
  // A full counter (EAGAIN) is still signalled.
  return (::write(e->fd, &one, sizeof one) == sizeof one || errno == EAGAIN) ? TRUE : FALSE;
}

BOOL ResetEvent(HANDLE h) {
  auto* e = AsEvent(h);
  if (!e || e->fd < 0) return FALSE;
  Consume(e);
  return TRUE;
}

BOOL CloseHandle(HANDLE h) {
  auto* e = AsEvent(h);
  if (!e) return FALSE;
  if (e->fd >= 0) ::close(e->fd);
  delete e;
  return TRUE;
}

int EventFd(HANDLE h) {
  auto* e = AsEvent(h);
  return e ? e->fd : -1;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return WaitForMultipleObjects(1, &h, FALSE, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* events, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !events || waitAll) return WAIT_FAILED;
  pollfd fds[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    auto* e = AsEvent(events[i]);
    if (!e || e->fd < 0) return WAIT_FAILED;
    fds[i] = pollfd{e->fd, POLLIN, 0};
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int n = ::poll(fds, count, RemainingMs(milliseconds, start));
    if (n < 0) {
      if (errno == EINTR) continue;
      return WAIT_FAILED;
    }
    if (n == 0) return WAIT_TIMEOUT;
    for (DWORD i = 0; i < count; ++i) {
      if (fds[i].revents & (POLLERR | POLLNVAL)) return WAIT_FAILED;
      if (!(fds[i].revents & POLLIN)) continue;
      auto* e = AsEvent(events[i]);
      if (e->manualReset || Consume(e)) return WAIT_OBJECT_0 + i;
    }
    // Every signal we saw was taken by another waiter: wait again.
    if (milliseconds != INFINITE && RemainingMs(milliseconds, start) == 0) return WAIT_TIMEOUT;
  }
}
