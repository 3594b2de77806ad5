// Port streams: the data requests of a port answered from the port's pty master, which the host
// lends to the stream's reader, with the replies the host would give; and the handle's table of
// its streams.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <shared_mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>

#include "DriverConnection.h"
#include "DriverWire.h"
#include "PtyOutput.h"
#include "WinEvent.h"

namespace velto::channel {

namespace {

namespace dh = velto::driverhost;

bool IsDataRequest(DWORD code) {
  return code == IOCTL_VIRCOM_READ || code == IOCTL_VIRCOM_WRITE || code == IOCTL_VIRCOM_WRITTEN_COUNT;
}

constexpr std::chrono::milliseconds kSocketLookEvery{20};
// Lease messages waiting for a host that does not read them: past this the host is taken as
// stuck and the stream as over.
constexpr std::size_t kMaxWaitingForHost = 1u << 20;
// How long a stream that is let go waits for the lease to take its last messages.
constexpr int kLetGoWaitMs = 2000;
static_assert(2 * dh::kMaxPtyRead + dh::NoticeRoom(false) <= velto::wire::kMaxLeaseUnread,
              "a reader may hand back a notice and one read's escaped bytes");

// Under c->lock: every data event this handle registered for COM n waits on the master too.
void WatchMaster(DriverConnection* c, std::uint32_t comNum, PortStream& stream) {
  std::lock_guard<std::mutex> watches(stream.watchLock);
  for (const Registration& r : c->registrations) {
    if (r.code != IOCTL_VIRCOM_REG_EVENT || r.comNum != comNum) continue;
    if (WatchWithEvent(r.event, stream.master)) stream.watchers.push_back(ReferenceEvent(r.event));
  }
}

// The port's stream, asked for on first use; nullptr when the host refused it lately.
std::shared_ptr<PortStream> StreamOf(DriverConnection* c, std::uint32_t comNum) {
  const auto now = std::chrono::steady_clock::now();
  {
    // Every data request looks its stream up: the threads of a reader look at once.
    std::shared_lock<std::shared_mutex> streams(c->streamLock);
    if (auto it = c->streams.find(comNum); it != c->streams.end()) return it->second;
    if (auto it = c->refusedUntil.find(comNum); it != c->refusedUntil.end() && now < it->second) return nullptr;
  }
  std::lock_guard<std::mutex> guard(c->lock);
  {
    // Another thread may have opened it while this one waited for the connection.
    std::lock_guard<std::shared_mutex> streams(c->streamLock);
    if (auto it = c->streams.find(comNum); it != c->streams.end()) return it->second;
  }
  if (!EnsureConnected(c)) return nullptr;
  bool broken = false;
  int passed[3] = {-1, -1, -1};
  std::uint8_t reply[velto::wire::kStreamReplySize] = {};
  DWORD n = 0;
  const DWORD error =
      Exchange(c->fd, IOCTL_VELTO_OPEN_STREAM, &comNum, 4, reply, sizeof reply, &n, -1, &broken, passed);
  if (broken) {
    ::close(c->fd);
    c->fd = -1;
  }
  auto stream = std::make_shared<PortStream>(c->vxd);
  stream->fd = passed[0];
  stream->lease = passed[1];
  stream->master = passed[2];
  velto::wire::StreamLine announced;
  const bool replied = n >= sizeof reply && velto::wire::DecodeStreamReply(reply, n, &announced, &stream->socketHeld);
  stream->view = dh::PtyLineView{announced.baud, static_cast<tcflag_t>(announced.cflagBits)};
  if (error != 0 || !replied || passed[0] < 0 || passed[1] < 0 || passed[2] < 0) {
    // Nothing was read: the host takes the port back as the lease closes.
    std::lock_guard<std::shared_mutex> streams(c->streamLock);
    c->refusedUntil[comNum] = now + std::chrono::seconds(1);
    return nullptr;
  }
  WatchMaster(c, comNum, *stream);
  std::lock_guard<std::shared_mutex> streams(c->streamLock);
  c->streams[comNum] = stream;
  c->refusedUntil.erase(comNum);
  return stream;
}

// A stream that ended (the host wants the port back, or went) is let go; the request goes to the
// host, which takes the port back once the last thread using the stream has dropped it.
void DropStream(DriverConnection* c, std::uint32_t comNum, const std::shared_ptr<PortStream>& stream) {
  std::lock_guard<std::shared_mutex> streams(c->streamLock);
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

// Bytes waiting in the stream socket; -1 when it ended.
long SocketBytes(int fd) {
  char b;
  const ssize_t r = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
  if (r <= 0) return 0;
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? n : 1;
}

// Whether the host ended its side of the stream socket, also while bytes it sent before wait
// unread (a holder that only writes never reads them).
bool SocketEnded(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// Under s.leaseLock: sends what waits for the host, as far as the lease takes it; with waitMs,
// waiting up to that long for room. A message is never cut: what the lease does not take now
// stays at the front and goes first next time. False when the lease broke, or so much waits that
// the host has stopped reading it: the stream is over.
bool SendToHost(PortStream& s, int waitMs) {
  const auto until = PortStream::Clock::now() + std::chrono::milliseconds(waitMs);
  std::size_t sent = 0;
  bool ok = true;
  while (sent < s.toHost.size()) {
    const ssize_t n = ::send(s.lease, s.toHost.data() + sent, s.toHost.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      ok = false;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - PortStream::Clock::now()).count();
    pollfd p{s.lease, POLLOUT, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
  }
  s.toHost.erase(s.toHost.begin(), s.toHost.begin() + static_cast<std::ptrdiff_t>(sent));
  s.toHostWaiting.store(!s.toHost.empty(), std::memory_order_relaxed);
  return ok && s.toHost.size() <= kMaxWaitingForHost;
}

// Tells the host one message (appended by `append`), after any that wait.
template <typename Append>
void TellHost(PortStream& s, Append append) {
  std::lock_guard<std::mutex> telling(s.leaseLock);
  append(&s.toHost);
  if (!SendToHost(s, 0)) s.ended = true;
}

// A status packet of the master carries no data; a stopped output is the host's to know, since
// then only its tick can see a settings change.
void TakeStatus(PortStream& s, bool stopped) {
  if (stopped == s.outputStopped) return;
  s.outputStopped = stopped;
  TellHost(s, [stopped](std::vector<std::uint8_t>* out) { velto::wire::AppendLeaseOutput(out, stopped); });
}

// Under s.readLock: reads the master into the coded bytes, never more of the application's
// bytes than `room` can carry coded (each may need two, and a notice may go ahead of them), so
// that what this reader does not hand out is still in the pty, where the next reader finds it
// also after a kill. A small room may so get fewer bytes than it could hold. Only a room smaller
// than a notice and a byte can leave coded bytes over: the rest of a notice (which the host makes
// again for a reader that is gone), of an escape (room 1), or of a change of line made during the
// read. True when more may wait in the master.
bool ReadMaster(PortStream& s, std::size_t room) {
  const std::size_t notice = dh::NoticeRoom(s.win9x);
  // With little room a change of line is announced alone, before any byte behind it is taken.
  if (room < notice + 2 && dh::AnnounceLine(s.master, s.win9x, &s.view, &s.coded)) return true;
  for (;;) {
    const std::size_t free = room - std::min(room, s.coded.Size());
    std::size_t most = (free >= notice + 2 ? free - notice : free) / 2;
    if (most == 0 && s.coded.Empty() && free > 0) most = 1;
    if (most == 0) return true;
    const dh::PtyOutputRead r = dh::ReadPtyOutput(s.master, most, s.win9x, &s.view, &s.coded);
    if (r.stopped >= 0) TakeStatus(s, r.stopped == 1);
    if (!r.filled) return false;
    // A read that filled what it asked for may have left more: read on while there is room.
    int left = 0;
    if (::ioctl(s.master, FIONREAD, &left) == 0 && left <= 0) return false;
  }
}

// Under s.readLock: hands out what the stream socket brings, at most `room` bytes: what the host
// held at the open, as it is, then the test control's notices. A unit begun here goes on from
// here at the next read, before anything of the master. Nothing is taken from the socket that is
// not handed out, so what a reader that is killed did not take is the next reader's. Once the
// socket was found empty it brings only those notices and the host's wish to have the port back:
// a look now and then will do. The host wakes the reader until it has let go, so a reader woken
// within this time of its last look looks at a later wake-up.
std::size_t ReadSocket(PortStream& s, std::uint8_t* out, std::size_t room) {
  const auto now = PortStream::Clock::now();
  const bool due = s.socketHeld > 0 || s.socketUnits.Open() || now - s.socketLookedAt >= kSocketLookEvery;
  if (!due) return 0;
  s.socketLookedAt = now;
  std::size_t done = 0;
  while (done < room) {
    std::size_t want = room - done;
    if (s.socketHeld > 0)
      want = std::min<std::size_t>(want, s.socketHeld);
    else if (s.socketUnits.Open())
      want = std::min(want, s.socketUnits.Left());
    ssize_t n;
    do n = ::recv(s.fd, out + done, want, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      s.ended = true;
      break;
    }
    if (n < 0) break;
    if (s.socketHeld > 0)
      s.socketHeld -= static_cast<std::uint32_t>(n);
    else
      s.socketUnits.Pass(out + done, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < want) break;
  }
  return done;
}

// The read request: what the reader holds coded (the rest of a unit it began, and what followed
// it in the master) first, then the socket, then the master, for as many of the application's
// bytes as there is room. No unit goes out inside another: a notice the socket brings goes out
// whole before any byte of the master read after it. *more tells that bytes may be left (the data
// event is fired again for them). False when the stream ended and nothing was handed out.
bool ReadStream(PortStream& s, std::uint8_t* out, std::uint32_t room, std::uint32_t* got, bool* more) {
  *got = 0;
  *more = false;
  if (room == 0) return SocketBytes(s.fd) >= 0;
  std::lock_guard<std::mutex> reading(s.readLock);
  std::size_t done = s.coded.Read(out, room);
  if (done < room) done += ReadSocket(s, out + done, room - done);
  *got = static_cast<std::uint32_t>(done);
  if (s.ended) return done > 0;
  if (done == room) {
    *more = true;
    return true;
  }
  // The rest of a unit the socket began has not come yet: the host sends it, and wakes the
  // reader, as the socket takes it.
  if (s.socketHeld > 0 || s.socketUnits.Open()) return true;
  const bool filled = ReadMaster(s, room - done);
  done += s.coded.Read(out + done, room - done);
  *got = static_cast<std::uint32_t>(done);
  *more = filled || !s.coded.Empty();
  return true;
}

// Under s.writeLock: whether the host has written to the pty all that was sent over the socket
// (what it said last over the lease).
bool HostWroteAll(PortStream& s) {
  std::uint8_t buf[256];
  for (;;) {
    const ssize_t n = ::recv(s.lease, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.fromHost.insert(s.fromHost.end(), buf, buf + n);
  }
  namespace wire = velto::wire;
  const auto take = [&s](const wire::LeaseMessage& m) {
    if (m.written == s.sentToHost) s.hostHolds = false;
  };
  // What no host says ends the stream; the bytes kept for a message not whole yet go with it.
  if (wire::TakeLeaseMessages(wire::LeaseSender::Host, &s.fromHost, take) == wire::Decoded::Refused) s.ended = true;
  return !s.hostHolds;
}

// The write request: straight to the application; what the pty does not take at once goes to
// the host, which writes it as the pty takes it, and the later writes follow it there until the
// host has written it all. -1 when the stream ended: a holder that only writes sees the host's
// wish to have the port back here, within a look's time.
long WriteStream(PortStream& s, const std::uint8_t* data, std::uint32_t size) {
  std::lock_guard<std::mutex> writing(s.writeLock);
  const auto now = PortStream::Clock::now();
  if (now - s.writeLookedAt >= kSocketLookEvery) {
    s.writeLookedAt = now;
    if (SocketEnded(s.fd)) s.ended = true;
  }
  if (s.ended) return -1;
  ssize_t direct = 0;
  if (size > 0 && (!s.hostHolds || HostWroteAll(s))) {
    do direct = ::write(s.master, data, size);
    while (direct < 0 && errno == EINTR);
    if (direct < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (direct < 0) direct = 0;
  }
  if (static_cast<std::uint32_t>(direct) == size) return direct;
  ssize_t sent;
  do sent = ::send(s.fd, data + direct, size - static_cast<std::uint32_t>(direct), MSG_DONTWAIT | MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return direct > 0 ? direct : -1;
  if (sent > 0) {
    s.hostHolds = true;
    s.sentToHost += static_cast<std::uint64_t>(sent);
  }
  return direct + (sent > 0 ? sent : 0);
}

// The written-count request: the stream bytes waiting, as the host counts them, but for the
// master's bytes, which are counted as the application wrote them (what the escapes of 0xFA add
// shows once they were read), and a notice, counted when the line changed.
long WaitingBytes(PortStream& s) {
  std::lock_guard<std::mutex> reading(s.readLock);
  int inMaster = 0;
  if (::ioctl(s.master, FIONREAD, &inMaster) != 0 || inMaster < 0) inMaster = 0;
  // With bytes to read, the read itself looks at the socket and finds a change of the line (a
  // notice that finds no room then goes with the next read); only bytes the socket must bring
  // first are counted with them.
  const bool socketFirst = s.socketHeld > 0 || s.socketUnits.Open();
  if (!socketFirst && (inMaster > 0 || !s.coded.Empty())) return inMaster + static_cast<long>(s.coded.Size());
  const long socket = SocketBytes(s.fd);
  if (socket < 0) {
    s.ended = true;
    return -1;
  }
  if (socketFirst) return socket + inMaster;
  dh::PtyLineView view;
  const bool changed = dh::ReadPtyLine(s.master, &view) && !(view == s.view);
  return socket + (changed ? static_cast<long>(dh::NoticeRoom(s.win9x)) : 0);
}

}  // namespace

void WatchStreamWith(DriverConnection* c, const Registration& r, bool watch) {
  std::shared_ptr<PortStream> stream;
  {
    std::lock_guard<std::shared_mutex> streams(c->streamLock);
    if (auto it = c->streams.find(r.comNum); it != c->streams.end()) stream = it->second;
  }
  if (!stream) return;
  std::lock_guard<std::mutex> watches(stream->watchLock);
  auto& w = stream->watchers;
  const auto it = std::find(w.begin(), w.end(), r.event);
  if (!watch && it != w.end()) {
    UnwatchWithEvent(r.event, stream->master);
    CloseHandle(*it);
    w.erase(it);
  } else if (watch && it == w.end() && WatchWithEvent(r.event, stream->master)) {
    w.push_back(ReferenceEvent(r.event));
  }
}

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
  if (stream->toHostWaiting.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> telling(stream->leaseLock);
    if (!SendToHost(*stream, 0)) stream->ended = true;
  }
  // A stream the host wants back is let go at once: the request goes to the host, which serves
  // it from the port the number names now once the last thread using the stream dropped it.
  if (stream->ended.load(std::memory_order_relaxed)) {
    DropStream(c, comNum, stream);
    return false;
  }
  auto* reply = static_cast<unsigned char*>(out);
  switch (code) {
    case IOCTL_VIRCOM_WRITTEN_COUNT: {
      const long waiting = WaitingBytes(*stream);
      if (waiting < 0) break;
      const auto count = static_cast<std::uint32_t>(std::min<long>(waiting, UINT32_MAX));
      std::memcpy(reply, &comNum, 4);
      std::memcpy(reply + 4, &count, 4);
      if (bytesReturned) *bytesReturned = 8;
      *result = 0;
      return true;
    }
    case IOCTL_VIRCOM_READ: {
      const std::uint32_t room = std::min<std::uint32_t>(second, outSize - 8);
      std::uint32_t got = 0;
      bool more = false;
      if (!ReadStream(*stream, reply + 8, room, &got, &more)) break;
      std::memcpy(reply, &comNum, 4);
      std::memcpy(reply + 4, &got, 4);
      // The NT driver counts the header in; the 9x one counts the data alone.
      if (bytesReturned) *bytesReturned = c->vxd ? got : 8 + got;
      // What a read may have left behind is announced again, as the host does for its own reads:
      // the master's watch wakes a reader only for bytes that arrive later.
      if (more) SignalDataEvent(c, comNum);
      *result = 0;
      return true;
    }
    case IOCTL_VIRCOM_WRITE: {
      const long n = WriteStream(*stream, static_cast<const std::uint8_t*>(in) + 8, second);
      if (n < 0) break;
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

PortStream::~PortStream() {
  {
    std::lock_guard<std::mutex> watches(watchLock);
    for (HANDLE event : watchers) {
      UnwatchWithEvent(event, master);
      CloseHandle(event);
    }
  }
  if (lease >= 0) {
    // The host goes on from the line announced last, and takes back what was read and not handed
    // out (the rest of a notice or an escape), ahead of what is still in the master. It waits a
    // while for a host that is slow to read them; a message is never cut.
    std::lock_guard<std::mutex> telling(leaseLock);
    velto::wire::AppendLeaseLine(&toHost, {view.baud, static_cast<std::uint32_t>(view.cflagBits)});
    if (!coded.Empty()) {
      std::vector<std::uint8_t> back(coded.Size());
      coded.Read(back.data(), back.size());
      velto::wire::AppendLeaseUnread(&toHost, back.data(), back.size());
    }
    velto::channel::SendToHost(*this, velto::channel::kLetGoWaitMs);
  }
  for (int f : {fd, master, lease})
    if (f >= 0) ::close(f);
}

void EnablePortStreams(DRIVER_HANDLE handle, bool on) {
  if (!handle) return;
  handle->streamsOn.store(on);
  if (on) return;
  std::lock_guard<std::shared_mutex> streams(handle->streamLock);
  handle->streams.clear();
}

void ForgetPortStream(DRIVER_HANDLE handle, std::uint32_t comNum) {
  if (!handle) return;
  std::lock_guard<std::shared_mutex> streams(handle->streamLock);
  handle->streams.erase(comNum);
  handle->refusedUntil.erase(comNum);
}
