#include "WinEvent.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

struct EventObject {
  int fd = -1;
  bool manualReset = false;
  std::uint64_t serial = 0;  // tells this event from a later one at the same address
};

std::atomic<std::uint64_t> g_nextSerial{1};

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
  e->serial = g_nextSerial.fetch_add(1);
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

namespace {

// A thread that waits on many events again and again (a reader thread on its 64 ports) keeps them
// in one epoll set: a wake-up then costs the events that fired, not a poll of all of them. The
// set is made again when the thread waits on other events.
constexpr DWORD kEpollFrom = 9;

struct ThreadWaitSet {
  int epoll = -1;
  std::vector<std::uint64_t> serials;
  ~ThreadWaitSet() {
    if (epoll >= 0) ::close(epoll);
  }
  bool Prepare(DWORD count, const HANDLE* events) {
    bool same = epoll >= 0 && serials.size() == count;
    for (DWORD i = 0; same && i < count; ++i) same = AsEvent(events[i])->serial == serials[i];
    if (same) return true;
    if (epoll >= 0) ::close(epoll);
    serials.clear();
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return false;
    for (DWORD i = 0; i < count; ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = i;
      if (::epoll_ctl(epoll, EPOLL_CTL_ADD, AsEvent(events[i])->fd, &ev) != 0) {
        ::close(epoll);
        epoll = -1;
        return false;
      }
      serials.push_back(AsEvent(events[i])->serial);
    }
    return true;
  }
};

thread_local ThreadWaitSet t_waitSet;

// The same wait through the thread's epoll set; false when the set could not be made.
bool WaitThroughEpoll(DWORD count, const HANDLE* events, DWORD milliseconds, DWORD* result) {
  if (!t_waitSet.Prepare(count, events)) return false;
  const auto start = std::chrono::steady_clock::now();
  epoll_event ready[MAXIMUM_WAIT_OBJECTS];
  for (;;) {
    const int n = ::epoll_wait(t_waitSet.epoll, ready, static_cast<int>(count), RemainingMs(milliseconds, start));
    if (n < 0) {
      if (errno == EINTR) continue;
      *result = WAIT_FAILED;
      return true;
    }
    if (n == 0) {
      *result = WAIT_TIMEOUT;
      return true;
    }
    // The lowest signalled index wins, as with a poll of the array.
    DWORD indexes[MAXIMUM_WAIT_OBJECTS];
    for (int i = 0; i < n; ++i) {
      if (ready[i].events & EPOLLERR) {
        *result = WAIT_FAILED;
        return true;
      }
      indexes[i] = ready[i].data.u32;
    }
    std::sort(indexes, indexes + n);
    for (int i = 0; i < n; ++i) {
      auto* e = AsEvent(events[indexes[i]]);
      if (e->manualReset || Consume(e)) {
        *result = WAIT_OBJECT_0 + indexes[i];
        return true;
      }
    }
    if (milliseconds != INFINITE && RemainingMs(milliseconds, start) == 0) {
      *result = WAIT_TIMEOUT;
      return true;
    }
  }
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* events, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !events || waitAll) return WAIT_FAILED;
  for (DWORD i = 0; i < count; ++i) {
    if (!AsEvent(events[i]) || AsEvent(events[i])->fd < 0) return WAIT_FAILED;
  }
  if (DWORD result = 0; count >= kEpollFrom && WaitThroughEpoll(count, events, milliseconds, &result)) return result;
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
