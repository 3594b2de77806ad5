#include "SocketSink.h"

#include "SocketSelect.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/epoll.h>
#include <unistd.h>
#include <unordered_map>

SocketSinkWindow::SocketSinkWindow(const char* windowName) : m_windowName(windowName ? windowName : "") {
  setObjectName(QString::fromStdString(m_windowName));
}

SocketSinkWindow::~SocketSinkWindow() { sockselect::ForgetSink(this); }

bool SocketSinkWindow::IsSinkThread() const { return QThread::currentThread() == thread(); }

int SocketSinkWindow::WaitAndDeliver(int timeoutMs) { return sockselect::WaitAndDeliver(this, timeoutMs); }

namespace sockselect {
namespace {

// Poll readiness is level-triggered, the selection's events are one-shot: each event is armed by
// the call that consumes it (recv/accept for FD_READ/FD_ACCEPT, a select with FD_WRITE or a
// blocked send for FD_WRITE) and disarmed when reported, so an unread end of file or a writable
// socket never makes the loop spin.
//
// What a descriptor's mode answers once is kept here, so that a data chunk costs its send and its
// receive and nothing else: the O_NONBLOCK mode (set by the first selection, dropped by FIONBIO)
// and whether it listens (asked once, set by listen).
//
// Each sink watches its sockets through one epoll set, itself watched by one notifier on the
// sink's loop: a wake-up costs what is ready, not a poll of every socket of the process (a
// manager with hundreds of links), and a change of what is watched is one epoll_ctl, made on
// any thread, with no trip through the sink's loop.
struct Entry {
  SocketSinkWindow* sink = nullptr;
  UINT message = 0;
  long mask = 0;
  std::uint64_t generation = 0;
  bool connectPending = false;
  bool readArmed = true;
  bool writeArmed = false;
  bool endOfFile = false;
  bool nonBlocking = false;
  int listening = -1;  // -1 not asked yet
  // Bytes were seen waiting when FD_READ was reported, and nothing has been received since.
  bool readSeen = false;
  // What the sink's epoll set watches for the socket (0: it is not in the set), and whether
  // the set's making is already posted to the sink's thread.
  std::uint32_t applied = 0;
  bool applyPending = false;
};

// A sink's epoll set and the notifier that watches it on the sink's thread. The set is made on
// first use on any thread; the notifier only on the sink's thread once it has an event loop
// (without one, WaitAndDeliver serves the set).
struct SinkPoll {
  int epoll = -1;
  QPointer<QSocketNotifier> notifier;
  bool notifierPending = false;
};

std::mutex g_selectLock;  // guards Entries() and g_nextGeneration
// Never destroyed: sockets are still closed by static destructors of the libraries at exit.
std::unordered_map<SOCKET, Entry>& Entries() {
  static auto* entries = new std::unordered_map<SOCKET, Entry>;
  return *entries;
}
std::uint64_t g_nextGeneration = 1;
// Sink -> its epoll set; made on the sink's thread, guarded by g_selectLock.
std::unordered_map<SocketSinkWindow*, SinkPoll>& Polls() {
  static auto* polls = new std::unordered_map<SocketSinkWindow*, SinkPoll>;
  return *polls;
}

void OnReadable(SOCKET s, std::uint64_t generation);
void OnWritable(SOCKET s, std::uint64_t generation);
void OnSinkReady(SocketSinkWindow* sink);

bool WantRead(const Entry& e) {
  return e.readArmed && !e.connectPending && !e.endOfFile && (e.mask & (FD_READ | FD_ACCEPT | FD_CLOSE | FD_OOB)) != 0;
}
bool WantWrite(const Entry& e) { return !e.endOfFile && (e.connectPending || (e.writeArmed && (e.mask & FD_WRITE))); }

void MakeNotifier(SocketSinkWindow* sink);

// g_selectLock held. The notifier is made on the sink's thread once it has an event loop: at once
// when called there, else handed to that loop.
void EnsureNotifier(SocketSinkWindow* sink, SinkPoll& p) {
  if (p.notifier || p.notifierPending) return;
  if (!QAbstractEventDispatcher::instance(sink->thread())) return;
  if (sink->IsSinkThread()) {
    p.notifier = new QSocketNotifier(p.epoll, QSocketNotifier::Read, sink);
    QObject::connect(p.notifier, &QSocketNotifier::activated, sink, [sink] { OnSinkReady(sink); });
    return;
  }
  p.notifierPending = true;
  QMetaObject::invokeMethod(
      sink, [sink] { MakeNotifier(sink); }, Qt::QueuedConnection);
}

void MakeNotifier(SocketSinkWindow* sink) {
  std::lock_guard lock(g_selectLock);
  auto it = Polls().find(sink);
  if (it == Polls().end()) return;
  it->second.notifierPending = false;
  EnsureNotifier(sink, it->second);
}

// g_selectLock held. The sink's epoll set, made on first use; null only when it cannot be made.
SinkPoll* PollOf(SocketSinkWindow* sink) {
  auto it = Polls().find(sink);
  if (it == Polls().end()) {
    SinkPoll p;
    p.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (p.epoll < 0) return nullptr;
    it = Polls().emplace(sink, p).first;
  }
  if (!it->second.notifier) EnsureNotifier(sink, it->second);
  return &it->second;
}

// The socket and the low bits of its selection's generation, as the epoll set carries them.
std::uint64_t PollKey(SOCKET s, std::uint64_t generation) { return (generation << 32) | static_cast<std::uint32_t>(s); }

// g_selectLock held; any thread once the sink's set exists. Brings the set in line with what the
// socket's events want now.
// Read interest is taken out lazily: a read event that was reported and is being handled is
// nearly always armed again by the receive that follows, so dropping it from the set and adding
// it back would cost two calls for nothing. It leaves the set only when a report comes while it is
// not wanted (exact: that report is not delivered).
bool ApplyLocked(SOCKET s, Entry& e, bool exact = false) {
  SinkPoll* poll = PollOf(e.sink);
  if (!poll) return false;
  const std::uint32_t want =
      (WantRead(e) ? std::uint32_t{EPOLLIN} : 0u) | (WantWrite(e) ? std::uint32_t{EPOLLOUT} : 0u);
  if (want == e.applied) return true;
  if (!exact && (want | EPOLLIN) == e.applied) return true;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = PollKey(s, e.generation);
  if (want == 0) {
    // Registered with no events, a hung-up socket would still be reported, again and again.
    ::epoll_ctl(poll->epoll, EPOLL_CTL_DEL, s, nullptr);
  } else if (e.applied == 0) {
    if (::epoll_ctl(poll->epoll, EPOLL_CTL_ADD, s, &ev) != 0 && errno == EEXIST)
      ::epoll_ctl(poll->epoll, EPOLL_CTL_MOD, s, &ev);
  } else {
    ::epoll_ctl(poll->epoll, EPOLL_CTL_MOD, s, &ev);
  }
  e.applied = want;
  return true;
}

void Apply(SOCKET s, std::uint64_t generation) {
  std::lock_guard lock(g_selectLock);
  auto it = Entries().find(s);
  if (it == Entries().end() || it->second.generation != generation) return;
  it->second.applyPending = false;
  ApplyLocked(s, it->second);
}

// g_selectLock held. Applies at once on any thread when the sink's set exists; else the set is
// made on the sink's loop, so a reader thread never waits for the window thread.
void Update(SOCKET s, Entry& e) {
  if (ApplyLocked(s, e) || e.applyPending || e.sink->IsSinkThread()) return;
  e.applyPending = true;
  const std::uint64_t generation = e.generation;
  QMetaObject::invokeMethod(
      e.sink, [s, generation] { Apply(s, generation); }, Qt::QueuedConnection);
}

// Between two events of one activation the first one's handler may have closed the socket (and
// a new one may have taken its number): the rest is delivered only to the same selection.
bool StillSelected(SOCKET s, std::uint64_t generation) {
  std::lock_guard lock(g_selectLock);
  auto it = Entries().find(s);
  return it != Entries().end() && it->second.generation == generation;
}

// The events of one activation: at most FD_CONNECT and FD_WRITE.
struct Events {
  long event[2];
  int count = 0;
  void push_back(long e) { event[count++] = e; }
};

void DeliverAll(SocketSinkWindow* sink, UINT message, SOCKET s, std::uint64_t generation, const Events& events) {
  for (int i = 0; i < events.count; ++i) {
    if (i > 0 && !StillSelected(s, generation)) return;
    sink->Deliver(message, s, events.event[i]);
  }
}

// g_selectLock held.
bool IsListening(SOCKET s, Entry& e) {
  if (e.listening < 0) {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &value, &len) != 0) return false;
    e.listening = value != 0;
  }
  return e.listening == 1;
}

void OnReadable(SOCKET s, std::uint64_t generation) {
  Events events;
  SocketSinkWindow* sink = nullptr;
  UINT message = 0;
  {
    std::lock_guard lock(g_selectLock);
    auto it = Entries().find(s);
    if (it == Entries().end() || it->second.generation != generation) return;
    Entry& e = it->second;
    e.readArmed = false;
    if (!e.connectPending && !e.endOfFile) {
      if (IsListening(s, e)) {
        if (e.mask & FD_ACCEPT) events.push_back(WSAMAKESELECTREPLY(FD_ACCEPT, 0));
      } else {
        // One peek tells data from the end of the stream or an error.
        {
          char probe;
          const ssize_t r = ::recv(s, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
          if (r > 0) {
            e.readSeen = true;
            if (e.mask & FD_READ) events.push_back(WSAMAKESELECTREPLY(FD_READ, 0));
          } else if (r == 0) {
            e.endOfFile = true;
            if (e.mask & FD_CLOSE) events.push_back(WSAMAKESELECTREPLY(FD_CLOSE, 0));
          } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            e.readArmed = true;
          } else if (errno != ENOTCONN) {
            e.endOfFile = true;
            if (e.mask & FD_CLOSE) events.push_back(WSAMAKESELECTREPLY(FD_CLOSE, WsaErrorFromErrno(errno)));
          }
        }
      }
    }
    ApplyLocked(s, e);
    sink = e.sink;
    message = e.message;
  }
  DeliverAll(sink, message, s, generation, events);
}

void OnWritable(SOCKET s, std::uint64_t generation) {
  Events events;
  SocketSinkWindow* sink = nullptr;
  UINT message = 0;
  {
    std::lock_guard lock(g_selectLock);
    auto it = Entries().find(s);
    if (it == Entries().end() || it->second.generation != generation) return;
    Entry& e = it->second;
    if (e.connectPending) {
      e.connectPending = false;
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      const int code = WsaErrorFromErrno(err);
      if (e.mask & FD_CONNECT) events.push_back(WSAMAKESELECTREPLY(FD_CONNECT, code));
      if (code == 0) {
        e.readArmed = true;
        if ((e.mask & FD_WRITE) && e.writeArmed) {
          e.writeArmed = false;
          events.push_back(WSAMAKESELECTREPLY(FD_WRITE, 0));
        }
      } else {
        e.endOfFile = true;
      }
    } else {
      const bool armed = e.writeArmed;
      e.writeArmed = false;
      if (armed && (e.mask & FD_WRITE)) events.push_back(WSAMAKESELECTREPLY(FD_WRITE, 0));
    }
    ApplyLocked(s, e);
    sink = e.sink;
    message = e.message;
  }
  DeliverAll(sink, message, s, generation, events);
}

// Sink thread: the sockets the sink's set reports ready, waiting for them up to timeoutMs. A
// handler may close sockets and open others under the same numbers: each report is delivered only
// to the selection it was made for. The number of reports.
int DeliverReady(SocketSinkWindow* sink, int timeoutMs) {
  epoll_event ready[64];
  int n;
  int epoll;
  {
    std::lock_guard lock(g_selectLock);
    auto it = Polls().find(sink);
    if (it == Polls().end()) return 0;
    epoll = it->second.epoll;
  }
  // The set lives as long as the sink, which goes on this thread: no lock while waiting.
  n = ::epoll_wait(epoll, ready, 64, timeoutMs);
  if (n < 0) return 0;
  for (int i = 0; i < n; ++i) {
    const auto s = static_cast<SOCKET>(static_cast<std::uint32_t>(ready[i].data.u64));
    const std::uint32_t key = static_cast<std::uint32_t>(ready[i].data.u64 >> 32);
    std::uint64_t generation = 0;
    std::uint32_t applied = 0;
    {
      std::lock_guard lock(g_selectLock);
      auto it = Entries().find(s);
      if (it == Entries().end() || static_cast<std::uint32_t>(it->second.generation) != key) continue;
      generation = it->second.generation;
      applied = it->second.applied;
    }
    const std::uint32_t re = ready[i].events;
    const bool broken = (re & (EPOLLHUP | EPOLLERR)) != 0;
    if ((re & EPOLLOUT) || (broken && (applied & EPOLLOUT))) OnWritable(s, generation);
    if ((re & EPOLLIN) || (broken && (applied & EPOLLIN))) {
      bool wanted = false;
      {
        std::lock_guard lock(g_selectLock);
        auto it = Entries().find(s);
        if (it == Entries().end() || it->second.generation != generation) continue;
        wanted = WantRead(it->second);
        // Read interest that was left in the set lazily goes now.
        if (!wanted) ApplyLocked(s, it->second, true);
      }
      if (wanted) OnReadable(s, generation);
    }
  }
  return n;
}

void OnSinkReady(SocketSinkWindow* sink) { DeliverReady(sink, 0); }

}  // namespace

int WaitAndDeliver(SocketSinkWindow* sink, int timeoutMs) {
  {
    // Sockets selected before any loop existed are in the set already: it is made on first use.
    std::lock_guard lock(g_selectLock);
    if (!PollOf(sink)) return 0;
  }
  return DeliverReady(sink, timeoutMs < 0 ? 0 : timeoutMs);
}

int Select(SOCKET s, SocketSinkWindow* sink, UINT message, long mask) {
  if (!sink) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  std::lock_guard lock(g_selectLock);
  auto it = Entries().find(s);
  if (it == Entries().end() || !it->second.nonBlocking) {
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)) {
      WSASetLastError(errno == EBADF ? WSAENOTSOCK : WsaErrorFromErrno(errno));
      return SOCKET_ERROR;
    }
    if (it == Entries().end()) it = Entries().try_emplace(s).first;
    it->second.nonBlocking = true;
  }
  Entry& e = it->second;
  if (e.sink != sink) {
    if (e.applied != 0) {
      if (auto old = Polls().find(e.sink); old != Polls().end())
        ::epoll_ctl(old->second.epoll, EPOLL_CTL_DEL, s, nullptr);
    }
    e.sink = sink;
    e.generation = g_nextGeneration++;
    e.applyPending = false;
    e.applied = 0;
  }
  e.message = message;
  e.mask = mask;
  // A new selection re-enables every event, as a fresh WSAAsyncSelect does.
  e.readArmed = true;
  e.writeArmed = (mask & FD_WRITE) != 0;
  Update(s, e);
  return 0;
}

void ConnectStarted(SOCKET s) {
  std::lock_guard lock(g_selectLock);
  auto it = Entries().find(s);
  if (it == Entries().end()) return;
  it->second.connectPending = true;
  Update(s, it->second);
}

void RearmRead(SOCKET s) {
  std::lock_guard lock(g_selectLock);
  auto it = Entries().find(s);
  if (it == Entries().end()) return;
  it->second.readSeen = false;
  if (it->second.readArmed) return;
  it->second.readArmed = true;
  Update(s, it->second);
}

bool TakeReadSeen(SOCKET s) {
  std::lock_guard lock(g_selectLock);
  auto it = Entries().find(s);
  if (it == Entries().end() || !it->second.readSeen) return false;
  it->second.readSeen = false;
  return true;
}

void Listening(SOCKET s) {
  std::lock_guard lock(g_selectLock);
  auto it = Entries().find(s);
  if (it != Entries().end()) it->second.listening = 1;
}

void ModeChanged(SOCKET s) {
  std::lock_guard lock(g_selectLock);
  auto it = Entries().find(s);
  if (it != Entries().end()) it->second.nonBlocking = false;
}

void RearmWrite(SOCKET s) {
  std::lock_guard lock(g_selectLock);
  auto it = Entries().find(s);
  if (it == Entries().end() || it->second.writeArmed) return;
  it->second.writeArmed = true;
  Update(s, it->second);
}

bool Forget(SOCKET s) {
  std::lock_guard lock(g_selectLock);
  auto it = Entries().find(s);
  if (it == Entries().end()) return false;
  // Out of the set before the descriptor closes: its number may come back at once for another
  // socket, and a report already taken for it finds no entry of its generation.
  if (it->second.applied != 0) {
    if (auto poll = Polls().find(it->second.sink); poll != Polls().end())
      ::epoll_ctl(poll->second.epoll, EPOLL_CTL_DEL, s, nullptr);
  }
  Entries().erase(it);
  return false;
}

void ForgetSink(SocketSinkWindow* sink) {
  std::lock_guard lock(g_selectLock);
  for (auto it = Entries().begin(); it != Entries().end();) {
    if (it->second.sink == sink)
      it = Entries().erase(it);
    else
      ++it;
  }
  if (auto poll = Polls().find(sink); poll != Polls().end()) {
    // The notifier leaves the loop before the set it watches is closed.
    delete poll->second.notifier.data();
    ::close(poll->second.epoll);
    Polls().erase(poll);
  }
}

}  // namespace sockselect

int WSAAsyncSelect(SOCKET s, SocketSinkWindow* sink, UINT message, long mask) {
  return sockselect::Select(s, sink, message, mask);
}
