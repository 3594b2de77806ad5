#include "WinEvent.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

struct EventObject {
  int fd = -1;
  bool manualReset = false;
  std::uint64_t serial = 0;        // tells this event from a later one at the same address
  std::atomic<int> references{1};  // the creator's handle, and each ReferenceEvent
  std::mutex watchLock;            // held while the watch moves, or a waiter adds it to its set
  std::atomic<int> watchFd{-1};
  std::atomic<std::uint64_t> watchChanges{0};  // a waiter's epoll set is made again when it moves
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
  if (e->references.fetch_sub(1) != 1) return TRUE;
  if (e->fd >= 0) ::close(e->fd);
  delete e;
  return TRUE;
}

HANDLE ReferenceEvent(HANDLE h) {
  auto* e = AsEvent(h);
  if (e) e->references.fetch_add(1);
  return e;
}

namespace {

BOOL SetWatch(HANDLE h, int fd, bool onlyFrom, int from) {
  auto* e = AsEvent(h);
  if (!e) return FALSE;
  std::lock_guard<std::mutex> watch(e->watchLock);
  if (onlyFrom && e->watchFd.load() != from) return TRUE;
  if (e->watchFd.exchange(fd) == fd) return TRUE;
  e->watchChanges.fetch_add(1);
  // A thread waiting on the event takes the new watch up when it wakes.
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(e->fd, &one, sizeof one);
  return TRUE;
}

}  // namespace

BOOL WatchWithEvent(HANDLE h, int fd) { return SetWatch(h, fd, false, -1); }
BOOL UnwatchWithEvent(HANDLE h, int fd) { return SetWatch(h, -1, true, fd); }

int EventFd(HANDLE h) {
  auto* e = AsEvent(h);
  return e ? e->fd : -1;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return WaitForMultipleObjects(1, &h, FALSE, milliseconds); }

namespace {

// A thread that waits on many events again and again (a reader thread on its 64 ports) keeps them
// in one epoll set: a wake-up then costs the events that fired, not a poll of all of them. The
// set is made again when the thread waits on other events, or a watch moved. Events with a
// watched descriptor are always waited on through the set (edge-triggered needs one).
constexpr DWORD kEpollFrom = 9;
constexpr std::uint32_t kWatchBit = 0x80000000u;

bool AnyWatched(DWORD count, const HANDLE* events) {
  for (DWORD i = 0; i < count; ++i)
    if (AsEvent(events[i])->watchFd.load(std::memory_order_relaxed) >= 0) return true;
  return false;
}

struct ThreadWaitSet {
  int epoll = -1;
  std::vector<std::uint64_t> serials;
  std::vector<std::uint64_t> watchChanges;
  std::uint64_t watchHits = 0;  // watched descriptors that fired and were not returned yet, by index
  ~ThreadWaitSet() {
    if (epoll >= 0) ::close(epoll);
  }
  bool Prepare(DWORD count, const HANDLE* events) {
    bool same = epoll >= 0 && serials.size() == count;
    for (DWORD i = 0; same && i < count; ++i)
      same = AsEvent(events[i])->serial == serials[i] && AsEvent(events[i])->watchChanges.load() == watchChanges[i];
    if (same) return true;
    if (epoll >= 0) ::close(epoll);
    serials.clear();
    watchChanges.clear();
    // A watched descriptor added again reports what is ready now.
    watchHits = 0;
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return false;
    for (DWORD i = 0; i < count; ++i) {
      EventObject* e = AsEvent(events[i]);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = i;
      if (::epoll_ctl(epoll, EPOLL_CTL_ADD, e->fd, &ev) != 0) {
        ::close(epoll);
        epoll = -1;
        return false;
      }
      serials.push_back(e->serial);
      // Under the event's watch lock: a watch that ended (its descriptor closed after) is not added.
      std::lock_guard<std::mutex> watch(e->watchLock);
      watchChanges.push_back(e->watchChanges.load());
      if (const int watched = e->watchFd.load(); watched >= 0) {
        ev.events = EPOLLIN | EPOLLET;
        ev.data.u32 = i | kWatchBit;
        // A descriptor that cannot be watched leaves the event as it was: signalled by its owner.
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, watched, &ev);
      }
    }
    return true;
  }
};

thread_local ThreadWaitSet t_waitSet;

// The same wait through the thread's epoll set; false when the set could not be made.
bool WaitThroughEpoll(DWORD count, const HANDLE* events, DWORD milliseconds, DWORD* result) {
  if (!t_waitSet.Prepare(count, events)) return false;
  const auto start = std::chrono::steady_clock::now();
  epoll_event ready[2 * MAXIMUM_WAIT_OBJECTS];
  std::uint64_t& watched = t_waitSet.watchHits;
  for (;;) {
    // Watch hits kept from an earlier wake-up are due at once; the set is looked at again so that
    // the lowest index still wins.
    const int n = ::epoll_wait(t_waitSet.epoll, ready, static_cast<int>(2 * count),
                               watched ? 0 : RemainingMs(milliseconds, start));
    if (n < 0) {
      if (errno == EINTR) continue;
      *result = WAIT_FAILED;
      return true;
    }
    // The lowest signalled index wins, as with a poll of the array. Data arriving on a watched
    // descriptor signals its event (a watched descriptor's error or hang-up too: its reader finds
    // out what happened). Such a hit is reported once only, so the hits not returned now are kept
    // for the next waits.
    DWORD signalled[MAXIMUM_WAIT_OBJECTS];
    int count2 = 0;
    for (int i = 0; i < n; ++i) {
      const std::uint32_t tag = ready[i].data.u32;
      if (tag & kWatchBit) {
        watched |= std::uint64_t{1} << (tag & ~kWatchBit);
        continue;
      }
      if (ready[i].events & EPOLLERR) {
        *result = WAIT_FAILED;
        return true;
      }
      signalled[count2++] = tag;
    }
    std::sort(signalled, signalled + count2);
    const auto lowestWatched =
        watched ? static_cast<DWORD>(__builtin_ctzll(watched)) : static_cast<DWORD>(MAXIMUM_WAIT_OBJECTS);
    for (int i = 0; i < count2 && signalled[i] < lowestWatched; ++i) {
      auto* e = AsEvent(events[signalled[i]]);
      if (e->manualReset || Consume(e)) {
        *result = WAIT_OBJECT_0 + signalled[i];
        return true;
      }
    }
    if (watched) {
      watched &= watched - 1;
      *result = WAIT_OBJECT_0 + lowestWatched;
      return true;
    }
    if (n == 0 || (milliseconds != INFINITE && RemainingMs(milliseconds, start) == 0)) {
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
  if (DWORD result = 0;
      (count >= kEpollFrom || AnyWatched(count, events)) && WaitThroughEpoll(count, events, milliseconds, &result))
    return result;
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
