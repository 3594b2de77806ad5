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
#include <unistd.h>
#include <unordered_map>

SocketSinkWindow::SocketSinkWindow(const char* windowName) : m_windowName(windowName ? windowName : "") {
  setObjectName(QString::fromStdString(m_windowName));
}

SocketSinkWindow::~SocketSinkWindow() { sockselect::ForgetSink(this); }

bool SocketSinkWindow::IsSinkThread() const { return QThread::currentThread() == thread(); }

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
  // What the notifiers were last set to, and whether a change is already posted to the sink's
  // thread: a reader thread re-arming FD_WRITE on a busy link then posts nothing.
  bool appliedRead = false;
  bool appliedWrite = false;
  bool applyPending = false;
  QPointer<QSocketNotifier> readNotifier;   // sink thread only
  QPointer<QSocketNotifier> writeNotifier;  // sink thread only
};

std::mutex g_selectLock;  // guards Entries() and g_nextGeneration
// Never destroyed: sockets are still closed by static destructors of the libraries at exit.
std::unordered_map<SOCKET, Entry>& Entries() {
  static auto* entries = new std::unordered_map<SOCKET, Entry>;
  return *entries;
}
std::uint64_t g_nextGeneration = 1;

void OnReadable(SOCKET s, std::uint64_t generation);
void OnWritable(SOCKET s, std::uint64_t generation);

bool WantRead(const Entry& e) {
  return e.readArmed && !e.connectPending && !e.endOfFile && (e.mask & (FD_READ | FD_ACCEPT | FD_CLOSE | FD_OOB)) != 0;
}
bool WantWrite(const Entry& e) { return !e.endOfFile && (e.connectPending || (e.writeArmed && (e.mask & FD_WRITE))); }

// Sink thread, g_selectLock held.
void ApplyLocked(SOCKET s, Entry& e) {
  const bool wantRead = WantRead(e);
  const bool wantWrite = WantWrite(e);
  // Without an event dispatcher (no QCoreApplication yet) nothing can be watched; the next
  // selection made once the loop exists arms the notifiers.
  if (!QAbstractEventDispatcher::instance(e.sink->thread())) return;
  const std::uint64_t generation = e.generation;
  if (wantRead && !e.readNotifier) {
    e.readNotifier = new QSocketNotifier(s, QSocketNotifier::Read, e.sink);
    QObject::connect(e.readNotifier, &QSocketNotifier::activated, e.sink,
                     [s, generation] { OnReadable(s, generation); });
  }
  if (wantWrite && !e.writeNotifier) {
    e.writeNotifier = new QSocketNotifier(s, QSocketNotifier::Write, e.sink);
    QObject::connect(e.writeNotifier, &QSocketNotifier::activated, e.sink,
                     [s, generation] { OnWritable(s, generation); });
  }
  if (e.readNotifier) e.readNotifier->setEnabled(wantRead);
  if (e.writeNotifier) e.writeNotifier->setEnabled(wantWrite);
  e.appliedRead = wantRead && e.readNotifier;
  e.appliedWrite = wantWrite && e.writeNotifier;
}

void Apply(SOCKET s, std::uint64_t generation) {
  std::lock_guard lock(g_selectLock);
  auto it = Entries().find(s);
  if (it == Entries().end() || it->second.generation != generation) return;
  it->second.applyPending = false;
  ApplyLocked(s, it->second);
}

// g_selectLock held. Applies now on the sink's thread, else posts the change to its loop, so a
// reader thread re-arming FD_WRITE never waits for the window thread. A change that the
// notifiers already show, or that is already on its way, posts nothing.
void Update(SOCKET s, Entry& e) {
  if (e.sink->IsSinkThread()) {
    ApplyLocked(s, e);
    return;
  }
  if (e.applyPending || (e.appliedRead == WantRead(e) && e.appliedWrite == WantWrite(e))) return;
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

}  // namespace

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
    e.sink = sink;
    e.generation = g_nextGeneration++;
    e.applyPending = false;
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
  QPointer<QSocketNotifier> readNotifier, writeNotifier;
  SocketSinkWindow* sink = nullptr;
  {
    std::lock_guard lock(g_selectLock);
    auto it = Entries().find(s);
    if (it == Entries().end()) return false;
    readNotifier = it->second.readNotifier;
    writeNotifier = it->second.writeNotifier;
    sink = it->second.sink;
    Entries().erase(it);
  }
  if (!readNotifier && !writeNotifier) return false;
  auto retire = [readNotifier, writeNotifier] {
    // deleteLater: the notifier may be the one whose activation is running right now.
    for (const auto& n : {readNotifier, writeNotifier}) {
      if (n) {
        n->setEnabled(false);
        n->deleteLater();
      }
    }
  };
  if (sink->IsSinkThread()) {
    retire();
    return false;
  }
  // The descriptor stays open until its notifiers are gone, so its number cannot be reused
  // under a live notifier.
  QMetaObject::invokeMethod(
      sink,
      [retire, s] {
        retire();
        ::close(s);
      },
      Qt::QueuedConnection);
  return true;
}

void ForgetSink(SocketSinkWindow* sink) {
  std::lock_guard lock(g_selectLock);
  for (auto it = Entries().begin(); it != Entries().end();) {
    if (it->second.sink == sink) {
      for (const auto& n : {it->second.readNotifier, it->second.writeNotifier})
        if (n) n->setEnabled(false);
      it = Entries().erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace sockselect

int WSAAsyncSelect(SOCKET s, SocketSinkWindow* sink, UINT message, long mask) {
  return sockselect::Select(s, sink, message, mask);
}
