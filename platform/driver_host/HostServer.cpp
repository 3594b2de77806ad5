#include "HostServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DriverChannel.h"
#include "DriverHost.h"
#include "DriverWire.h"

namespace velto::driverhost {

namespace {

std::atomic<bool> g_stop{false};

// A change of line settings with no write after it has no event on the master; the slave's
// wake-up tells of it at once, and where that cannot be seen it is announced within this time.
constexpr std::chrono::milliseconds kSettingsTick{20};
// Housekeeping (the system root, removed ports, renumbered streams).
constexpr std::chrono::milliseconds kHousekeepingTick{1000};

constexpr std::size_t kReceiveChunk = 65536;

struct Client {
  std::uint64_t id = 0;  // what the host knows the client's registrations by
  int fd = -1;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  std::size_t outSent = 0;
  int outFds[3] = {-1, -1, -1};  // travel with the first byte of the queued reply, then closed here
  std::deque<int> fds;           // descriptors received, in order, for requests that carry one
  std::size_t events = 0;        // event registrations made and not taken back
  bool dead = false;

  ~Client() {
    for (int f : outFds)
      if (f >= 0) ::close(f);
    for (int f : fds) ::close(f);
    if (fd >= 0) ::close(fd);
  }
};

void ReceiveFrom(Client& c) {
  std::uint8_t buf[kReceiveChunk];
  iovec iov{buf, sizeof buf};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(c.fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) c.dead = true;
    return;
  }
  if (n == 0) {
    c.dead = true;
    return;
  }
  // Descriptors the control buffer could not hold were closed by the kernel: the requests that
  // carry one would take the wrong descriptors from here on.
  if (msg.msg_flags & MSG_CTRUNC) c.dead = true;
  for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
    std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int f;
      std::memcpy(&f, CMSG_DATA(h) + i * sizeof(int), sizeof f);
      c.fds.push_back(f);
    }
  }
  c.in.insert(c.in.end(), buf, buf + n);
}

// Sends with the reply's descriptors attached to its first byte.
ssize_t SendWithFds(Client& c) {
  const int count = c.outFds[2] >= 0 ? 3 : c.outFds[1] >= 0 ? 2 : 1;
  const ssize_t n = wire::SendWithDescriptors(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, c.outFds, count,
                                              MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n > 0) {
    for (int& f : c.outFds) {
      if (f >= 0) ::close(f);
      f = -1;
    }
  }
  return n;
}

void FlushTo(Client& c) {
  while (c.outSent < c.out.size()) {
    ssize_t n = c.outFds[0] >= 0
                    ? SendWithFds(c)
                    : ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) c.dead = true;
      return;
    }
    c.outSent += static_cast<std::size_t>(n);
  }
  c.out.clear();
  c.outSent = 0;
}

// Complete requests waiting in the client's buffer (counting stops at a header that is not ours).
std::size_t PendingRequests(const Client& c) {
  std::size_t count = 0, at = 0;
  wire::RequestHeader h;
  while (wire::DecodeRequestHeader(c.in.data() + at, c.in.size() - at, &h) == wire::Decoded::Complete &&
         c.in.size() - at - sizeof h >= h.inSize) {
    at += sizeof h + h.inSize;
    ++count;
  }
  return count;
}

std::size_t QueuedBytes(const Client& c) { return c.in.size() + (c.out.size() - c.outSent); }

// Ends a client that holds more than its share; the ports and the other clients go on.
void EnforceClientBounds(Client& c) {
  if (c.in.size() > kClientQueuedBytes || c.fds.size() > kClientPassedFds ||
      PendingRequests(c) > kClientPendingRequests)
    c.dead = true;
}

bool IsRegistration(std::uint32_t code) { return code == IOCTL_VIRCOM_REG_EVENT || code == IOCTL_VIRCOM_REG_SET_EVENT; }
bool IsUnregistration(std::uint32_t code) {
  return code == IOCTL_VIRCOM_UNREG_EVENT || code == IOCTL_VIRCOM_UNREG_SET_EVENT;
}

// Answers every complete request in the client's buffer (stops while a reply is still queued).
void ServeRequests(DriverHost& host, Client& c) {
  std::size_t at = 0;
  while (!c.dead && c.out.empty()) {
    wire::RequestHeader h;
    const wire::Decoded d = wire::DecodeRequestHeader(c.in.data() + at, c.in.size() - at, &h);
    if (d == wire::Decoded::Refused) {
      c.dead = true;  // not our client, or a broken one
      break;
    }
    if (d == wire::Decoded::NeedMore || c.in.size() - at - sizeof h < h.inSize) break;
    int fd = -1;
    if (h.flags & wire::kFlagEvent) {
      if (c.fds.empty()) {
        c.dead = true;
        break;
      }
      fd = c.fds.front();
      c.fds.pop_front();
    }
    if (IsRegistration(h.code) && (c.events >= kClientEvents || host.RegisteredEvents() >= kTotalEvents)) {
      if (fd >= 0) ::close(fd);
      c.dead = true;
      break;
    }
    Reply r = host.Handle(c.id, h.code, c.in.data() + at + sizeof h, h.inSize, h.outSize, fd);
    if (r.error == 0 && IsRegistration(h.code)) ++c.events;
    if (r.error == 0 && IsUnregistration(h.code) && c.events > 0) --c.events;
    at += sizeof h + h.inSize;
    const wire::ReplyHeader rh{r.error, r.information, static_cast<std::uint32_t>(r.payload.size())};
    c.out.resize(sizeof rh + r.payload.size());
    wire::EncodeReplyHeader(rh, c.out.data());
    if (!r.payload.empty()) std::memcpy(c.out.data() + sizeof rh, r.payload.data(), r.payload.size());
    c.outSent = 0;
    c.outFds[0] = r.passFd;
    c.outFds[1] = r.passFd2;
    c.outFds[2] = r.passFd3;
    FlushTo(c);
  }
  if (at) c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
}

bool RootGone(int rootFd) {
  struct stat st {};
  return ::fstat(rootFd, &st) != 0 || st.st_nlink == 0;
}

// The descriptors the loop waits on, in one epoll set, so that a wake-up costs what is ready and
// not a poll of every port's pty. The set is brought in line with the clients and ports once per
// turn, in user space and without allocating: entries are indexed by descriptor number. A
// descriptor is known by its number and its owner, since a closed one leaves the set by itself
// and its number may come back for another owner.
class WaitSet {
 public:
  enum class Kind { None, Listener, Client, Port, Slave, Stream, Lease };

  WaitSet() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~WaitSet() {
    if (m_epoll >= 0) ::close(m_epoll);
  }
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;
  bool Ok() const { return m_epoll >= 0; }

  // Starts a turn: every descriptor not watched again before Wait is dropped.
  void BeginTurn() { ++m_turn; }
  // serial tells apart descriptors that one owner opened one after another under one number.
  void Watch(int fd, std::uint32_t events, Kind kind, void* owner, std::uint64_t serial = 0) {
    if (fd < 0) return;
    if (static_cast<std::size_t>(fd) >= m_watched.size()) m_watched.resize(static_cast<std::size_t>(fd) + 16);
    Watched& w = m_watched[static_cast<std::size_t>(fd)];
    if (w.serial != serial || w.kind != kind) {
      // Another descriptor under a known number: it starts afresh in the set.
      ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
      w = Watched{};
    }
    if (w.owner != owner || w.events != events || w.kind == Kind::None) {
      epoll_event ev{};
      ev.events = events;
      ev.data.fd = fd;
      if (w.owner == owner && w.kind != Kind::None) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
      } else if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
      }
      w.owner = owner;
      w.events = events;
      w.kind = kind;
      w.serial = serial;
    }
    w.turn = m_turn;
  }
  int Wait(epoll_event* ready, int max, int ms) {
    for (std::size_t fd = 0; fd < m_watched.size(); ++fd) {
      Watched& w = m_watched[fd];
      if (w.kind == Kind::None || w.turn == m_turn) continue;
      ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, static_cast<int>(fd), nullptr);  // fails harmlessly once closed
      w = Watched{};
    }
    return ::epoll_wait(m_epoll, ready, max, ms);
  }
  // What a ready descriptor stands for in this turn.
  Kind KindOf(int fd) const { return Known(fd) ? m_watched[static_cast<std::size_t>(fd)].kind : Kind::None; }
  void* OwnerOf(int fd) const { return Known(fd) ? m_watched[static_cast<std::size_t>(fd)].owner : nullptr; }

 private:
  struct Watched {
    void* owner = nullptr;
    std::uint32_t events = 0;
    Kind kind = Kind::None;
    std::uint64_t turn = 0;
    std::uint64_t serial = 0;
  };
  bool Known(int fd) const { return fd >= 0 && static_cast<std::size_t>(fd) < m_watched.size(); }

  int m_epoll;
  std::uint64_t m_turn = 0;
  std::vector<Watched> m_watched;
};

// The loop's state between turns: the clients, the two wait sets and the ticks.
class Server {
 public:
  Server(DriverHost& host, int listenFd) : m_host(host), m_listenFd(listenFd), m_ready(128) {
    m_lastTick = m_lastSettingsTick = std::chrono::steady_clock::now();
  }
  bool Ok() const { return m_waits.Ok() && m_lentSlaves.Ok(); }

  // One turn: the wait set brought in line with the clients and ports, a wait until something is
  // ready or a tick is due, and what is ready served. False when the wait failed.
  bool Turn() {
    WatchAll();
    const int n = m_waits.Wait(m_ready.data(), static_cast<int>(m_ready.size()), WaitMs());
    if (n < 0 && errno != EINTR) return false;
    m_totalQueued = 0;
    for (const Client& c : m_clients) m_totalQueued += QueuedBytes(c);
    for (int i = 0; i < n; ++i) OnReady(m_ready[static_cast<std::size_t>(i)]);
    if (n > 0) {
      m_clients.remove_if([this](const Client& c) {
        if (c.dead) m_host.DropClient(c.id);
        return c.dead;
      });
    }
    SettingsTick();
    return true;
  }

  // True once a second, for housekeeping.
  bool HousekeepingDue() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastTick < kHousekeepingTick) return false;
    m_lastTick = now;
    return true;
  }

 private:
  using Kind = WaitSet::Kind;

  void WatchAll() {
    m_waits.BeginTurn();
    m_lentSlaves.BeginTurn();
    m_waits.Watch(m_listenFd, EPOLLIN, Kind::Listener, &m_listenFd);
    for (auto& c : m_clients) m_waits.Watch(c.fd, c.out.empty() ? EPOLLIN : EPOLLOUT, Kind::Client, &c);
    for (auto& [index, port] : m_host.Ports()) WatchPort(*port);
  }

  void WatchPort(VirtualPort& port) {
    // A full stream is not drained: the application's writes block until the reader catches up.
    // A leased master is its client's to read. Bytes for an application that is not reading wait
    // for the pty to take more, and until then nothing more is taken from the data stream: its
    // writer is held back instead.
    const bool lent = port.HasDataStream();
    const std::uint32_t master = (lent || port.Stream().Full() ? 0u : std::uint32_t{EPOLLIN}) |
                                 (port.HasBytesForApplication() ? EPOLLOUT : 0u);
    if (master) m_waits.Watch(port.MasterFd(), master, Kind::Port, &port);
    // The slaves of lent ports are looked at on the short tick only: their reader wakes them on
    // every read, and it announces the changes that come with data itself. Only a change made
    // without data needs the host, and it waits at most one tick.
    (lent ? m_lentSlaves : m_waits).Watch(port.SlaveFd(), EPOLLOUT | EPOLLET, Kind::Slave, &port);
    if (!lent) return;
    const std::uint32_t stream = (port.HasBytesForApplication() ? 0u : std::uint32_t{EPOLLIN}) |
                                 (port.Stream().Empty() || port.Releasing() ? 0u : std::uint32_t{EPOLLOUT});
    if (stream) m_waits.Watch(port.DataStreamFd(), stream, Kind::Stream, &port, port.DataStreamSerial());
    m_waits.Watch(port.LeaseFd(), EPOLLIN, Kind::Lease, &port, port.DataStreamSerial());
  }

  // Idle ports cost no wake-ups: the loop sleeps until the next housekeeping tick unless some
  // port needs the short one.
  int WaitMs() const {
    const auto now = std::chrono::steady_clock::now();
    const auto next = m_host.WantsSettingsTick() ? m_lastSettingsTick + kSettingsTick : m_lastTick + kHousekeepingTick;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(wait + 1, 0, kHousekeepingTick.count()));
  }

  void OnReady(const epoll_event& e) {
    const int fd = e.data.fd;
    const std::uint32_t re = e.events;
    void* owner = m_waits.OwnerOf(fd);
    switch (m_waits.KindOf(fd)) {
      case Kind::Listener: Accept(); break;
      case Kind::Client: OnClient(*static_cast<Client*>(owner), re); break;
      case Kind::Port: {
        auto& port = *static_cast<VirtualPort*>(owner);
        if (re & EPOLLOUT) m_host.OnMasterWritable(port);
        if (re & (EPOLLIN | EPOLLHUP | EPOLLERR)) m_host.OnMasterReadable(port);
        break;
      }
      case Kind::Slave: m_host.OnSlaveWoken(*static_cast<VirtualPort*>(owner)); break;
      case Kind::Stream: {
        auto& port = *static_cast<VirtualPort*>(owner);
        // The stream may have been closed by an earlier entry of this turn (its number reused).
        if (port.DataStreamFd() == fd)
          m_host.OnStreamReady(port, (re & EPOLLOUT) != 0, (re & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0);
        break;
      }
      case Kind::Lease: {
        auto& port = *static_cast<VirtualPort*>(owner);
        if (port.LeaseFd() == fd) m_host.OnLeaseReadable(port);
        break;
      }
      case Kind::None: break;
    }
  }

  void Accept() {
    const int cfd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (cfd < 0) return;
    if (m_clients.size() >= kMaxClients) {
      // One client more than the host serves is told why and closed at once.
      std::uint8_t refusal[sizeof(wire::ReplyHeader)];
      wire::EncodeReplyHeader({wire::kErrorTooManyClients, 0, 0}, refusal);
      [[maybe_unused]] ssize_t n = ::send(cfd, refusal, sizeof refusal, MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(cfd);
      return;
    }
    Client& c = m_clients.emplace_back();
    c.fd = cfd;
    c.id = ++m_lastClientId;
  }

  void OnClient(Client& c, std::uint32_t re) {
    if (re & EPOLLOUT) FlushTo(c);
    if (re & EPOLLIN) {
      const std::size_t before = QueuedBytes(c);
      ReceiveFrom(c);
      m_totalQueued = m_totalQueued - before + QueuedBytes(c);
      EnforceClientBounds(c);
      // The client whose bytes went over the host's total is the one ended.
      if (m_totalQueued > kTotalQueuedBytes) c.dead = true;
    } else if (re & (EPOLLHUP | EPOLLERR)) {
      c.dead = true;
    }
    const std::size_t before = QueuedBytes(c);
    ServeRequests(m_host, c);
    m_totalQueued = m_totalQueued - before + QueuedBytes(c);
  }

  // A change of line settings with no write after it has no event on the master; the slave's
  // wake-up tells of it, for a lent port on this tick.
  void SettingsTick() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastSettingsTick < kSettingsTick) return;
    m_lastSettingsTick = now;
    const int woken = m_lentSlaves.Wait(m_ready.data(), static_cast<int>(m_ready.size()), 0);
    for (int i = 0; i < woken; ++i) {
      const int fd = m_ready[static_cast<std::size_t>(i)].data.fd;
      if (m_lentSlaves.KindOf(fd) == Kind::Slave) m_host.OnSlaveWoken(*static_cast<VirtualPort*>(m_lentSlaves.OwnerOf(fd)));
    }
    m_host.CheckSettings();
  }

  DriverHost& m_host;
  int m_listenFd;
  std::list<Client> m_clients;
  std::uint64_t m_lastClientId = 0;
  std::size_t m_totalQueued = 0;  // request and reply bytes all clients hold, during a turn
  WaitSet m_waits;
  WaitSet m_lentSlaves;
  std::vector<epoll_event> m_ready;
  std::chrono::steady_clock::time_point m_lastTick, m_lastSettingsTick;
};

}  // namespace

void Stop() { g_stop = true; }

int ServeForever(DriverHost& host, int listenFd, const std::string& rootPath) {
  const int rootFd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Server server(host, listenFd);
  while (!g_stop && server.Ok()) {
    if (!server.Turn()) break;
    if (server.HousekeepingDue()) {
      if (rootFd >= 0 && RootGone(rootFd)) break;  // the system it served is gone
      host.Reconcile();
    }
  }
  if (rootFd >= 0) ::close(rootFd);
  return 0;
}

}  // namespace velto::driverhost
