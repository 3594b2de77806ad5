// Port streams: the data requests of a port answered from the port's pty master, which the host
// lends to the stream's reader, with the replies the host would give; and the handle's table of
// its streams.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <shared_mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>

#include "DriverConnection.h"
#include "DriverWire.h"
#include "WinEvent.h"

namespace velto::channel {

namespace {

namespace dh = velto::driverhost;

bool IsDataRequest(DWORD code) {
  return code == IOCTL_VIRCOM_READ || code == IOCTL_VIRCOM_WRITE || code == IOCTL_VIRCOM_WRITTEN_COUNT;
}

constexpr std::chrono::milliseconds kSocketLookEvery{20};

// A notice's bytes with its FA 01 mark.
std::size_t NoticeRoom(bool win9x) { return 2 + (win9x ? dh::kNoticeSize9x : dh::kNoticeSizeNt); }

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
  std::uint8_t line[8] = {};
  DWORD n = 0;
  const DWORD error = Exchange(c->fd, IOCTL_VELTO_OPEN_STREAM, &comNum, 4, line, sizeof line, &n, -1, &broken, passed);
  if (broken) {
    ::close(c->fd);
    c->fd = -1;
  }
  auto stream = std::make_shared<PortStream>();
  stream->fd = passed[0];
  stream->lease = passed[1];
  stream->master = passed[2];
  stream->win9x = c->vxd;
  std::uint32_t bits = 0;
  std::memcpy(&stream->view.baud, line, 4);
  std::memcpy(&bits, line + 4, 4);
  stream->view.cflagBits = static_cast<tcflag_t>(bits);
  if (error != 0 || n < sizeof line || passed[0] < 0 || passed[1] < 0 || passed[2] < 0) {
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

void TellHost(const PortStream& s, const std::uint8_t* message, std::size_t size) {
  [[maybe_unused]] ssize_t n = ::send(s.lease, message, size, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// A status packet of the master carries no data; a stopped output is the host's to know, since
// then only its tick can see a settings change.
void TakeStatus(PortStream& s, std::uint8_t status) {
  if (!(status & (TIOCPKT_STOP | TIOCPKT_START))) return;
  const bool stopped = (status & TIOCPKT_STOP) != 0;
  if (stopped == s.outputStopped) return;
  s.outputStopped = stopped;
  const std::uint8_t message[2] = {velto::wire::kLeaseOutput, stopped ? std::uint8_t{1} : std::uint8_t{0}};
  TellHost(s, message, sizeof message);
}

// Reads the master into the coded bytes, at most `most` of the application's bytes, with a notice
// ahead of them when the line changed: the line is looked at after the read, as the host does,
// so a change made before any of these bytes was written goes first. True when more waits in the
// master.
bool ReadMaster(PortStream& s, std::size_t most) {
  std::uint8_t buf[1 + 65536];
  const std::size_t want = 1 + std::min<std::size_t>(std::max<std::size_t>(most, 1), sizeof buf - 1);
  ssize_t n;
  for (;;) {
    n = ::read(s.master, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || buf[0] == TIOCPKT_DATA) break;
    // A status packet (flow control, a flush) comes alone, ahead of the data behind it.
    TakeStatus(s, buf[0]);
  }
  dh::PtyLineView view;
  if (dh::ReadPtyLine(s.master, &view) && !(view == s.view)) {
    s.view = view;
    std::uint8_t notice[dh::kNoticeSizeNt];
    s.coded.AppendNotice(notice, dh::MakeNotice(dh::SettingsFromPty(view), s.win9x, notice));
  }
  if (n <= 0) return false;
  if (buf[0] == TIOCPKT_DATA && n > 1) s.coded.AppendData(buf + 1, static_cast<std::size_t>(n - 1));
  if (static_cast<std::size_t>(n) < want) return false;
  // A read that filled what it asked for (often exactly what the count said) may have left more.
  int left = 0;
  return ::ioctl(s.master, FIONREAD, &left) != 0 || left > 0;
}

// The read request: what the host held at the open first, then the master. *more tells that
// bytes may be left (the data event is fired again for them). False when the stream ended.
bool ReadStream(PortStream& s, std::uint8_t* out, std::uint32_t room, std::uint32_t* got, bool* more) {
  *got = 0;
  *more = false;
  if (room == 0) return SocketBytes(s.fd) >= 0;
  std::lock_guard<std::mutex> reading(s.readLock);
  // Once the socket was found empty (what the host held at the open is read), it brings only the
  // test control's notices and the host's wish to have the port back: a look now and then will do.
  const auto now = std::chrono::steady_clock::now();
  if (!s.socketReadEmpty || now - s.socketLookedAt >= kSocketLookEvery) {
    s.socketLookedAt = now;
    ssize_t n;
    do n = ::recv(s.fd, out, room, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    if (n > 0) {
      *got = static_cast<std::uint32_t>(n);
      *more = true;  // the socket or the master may hold more
      return true;
    }
    s.socketReadEmpty = true;
  }
  // What found no room last time goes first (the second bytes of escapes, a notice), then the
  // master, for as many of the application's bytes as there is room.
  std::size_t done = s.coded.Read(out, room);
  bool filled = false;
  if (s.coded.Empty() && done < room) {
    filled = ReadMaster(s, room - done);
    done += s.coded.Read(out + done, room - done);
  }
  *got = static_cast<std::uint32_t>(done);
  *more = filled || !s.coded.Empty();
  return true;
}

// Whether the host has written to the pty all that was sent over the socket (what it said last
// over the lease).
bool HostWroteAll(PortStream& s) {
  std::uint8_t buf[9 * 16];
  for (;;) {
    const ssize_t n = ::recv(s.lease, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The host sends nothing else, and each message whole (9 bytes are far below the buffer).
    for (ssize_t at = 0; at + 9 <= n; at += 9) {
      std::uint64_t written = 0;
      std::memcpy(&written, buf + at + 1, 8);
      if (buf[at] == velto::wire::kLeaseWritten && written == s.sentToHost) s.hostHolds = false;
    }
  }
  return !s.hostHolds;
}

// The write request: straight to the application; what the pty does not take at once goes to
// the host, which writes it as the pty takes it, and the later writes follow it there until the
// host has written it all. -1 when the stream broke.
long WriteStream(PortStream& s, const std::uint8_t* data, std::uint32_t size) {
  std::lock_guard<std::mutex> writing(s.writeLock);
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
  // With bytes to read, the read itself takes the socket's first and finds a change of the line
  // (a notice that finds no room then goes with the next read).
  if (inMaster > 0 || !s.coded.Empty()) return inMaster + static_cast<long>(s.coded.Size());
  const long socket = SocketBytes(s.fd);
  if (socket < 0) return -1;
  dh::PtyLineView view;
  const bool changed = dh::ReadPtyLine(s.master, &view) && !(view == s.view);
  return socket + (changed ? static_cast<long>(NoticeRoom(s.win9x)) : 0);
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
    // out (a notice that found no room), ahead of what is still in the master.
    std::uint8_t line[9] = {velto::wire::kLeaseLine};
    const auto bits = static_cast<std::uint32_t>(view.cflagBits);
    std::memcpy(line + 1, &view.baud, 4);
    std::memcpy(line + 5, &bits, 4);
    velto::channel::TellHost(*this, line, sizeof line);
    if (!coded.Empty()) {
      std::vector<std::uint8_t> back(5 + coded.Size());
      back[0] = velto::wire::kLeaseUnread;
      const auto size = static_cast<std::uint32_t>(coded.Size());
      std::memcpy(back.data() + 1, &size, 4);
      coded.Read(back.data() + 5, size);
      velto::channel::TellHost(*this, back.data(), back.size());
    }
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
