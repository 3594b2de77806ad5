#include "HostServer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <poll.h>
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

// A change of line settings with no write after it has no event on the master; it is announced
// within this time.
constexpr std::chrono::milliseconds kSettingsTick{20};

constexpr std::size_t kMaxRequest = sizeof(wire::RequestHeader) + kMaxDriverTransfer + 64;

struct Client {
  int fd = -1;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  std::size_t outSent = 0;
  std::deque<int> fds;  // descriptors received, in order, for requests that carry one
  bool dead = false;

  ~Client() {
    for (int f : fds) ::close(f);
    if (fd >= 0) ::close(fd);
  }
};

void ReceiveFrom(Client& c) {
  std::uint8_t buf[65536];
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

void FlushTo(Client& c) {
  while (c.outSent < c.out.size()) {
    ssize_t n = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_DONTWAIT | MSG_NOSIGNAL);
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

// Answers every complete request in the client's buffer (stops while a reply is still queued).
void ServeRequests(DriverHost& host, Client& c) {
  std::size_t at = 0;
  while (!c.dead && c.out.empty() && c.in.size() - at >= sizeof(wire::RequestHeader)) {
    wire::RequestHeader h;
    std::memcpy(&h, c.in.data() + at, sizeof h);
    if (h.magic != wire::kRequestMagic || h.inSize > kMaxRequest || h.outSize > kMaxRequest) {
      c.dead = true;  // not our client, or a broken one
      break;
    }
    if (c.in.size() - at < sizeof h + h.inSize) break;
    int fd = -1;
    if (h.flags & wire::kFlagEvent) {
      if (c.fds.empty()) {
        c.dead = true;
        break;
      }
      fd = c.fds.front();
      c.fds.pop_front();
    }
    Reply r = host.Handle(h.code, c.in.data() + at + sizeof h, h.inSize, h.outSize, fd);
    at += sizeof h + h.inSize;
    wire::ReplyHeader rh{r.error, r.information, static_cast<std::uint32_t>(r.payload.size())};
    c.out.resize(sizeof rh + r.payload.size());
    std::memcpy(c.out.data(), &rh, sizeof rh);
    if (!r.payload.empty()) std::memcpy(c.out.data() + sizeof rh, r.payload.data(), r.payload.size());
    c.outSent = 0;
    FlushTo(c);
  }
  if (at) c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
}

bool RootGone(int rootFd) {
  struct stat st{};
  return ::fstat(rootFd, &st) != 0 || st.st_nlink == 0;
}

}  // namespace

void Stop() { g_stop = true; }

int ServeForever(DriverHost& host, int listenFd, const std::string& rootPath) {
  int rootFd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::list<Client> clients;
  auto lastTick = std::chrono::steady_clock::now();
  auto lastSettingsTick = lastTick;
  std::vector<pollfd> fds;
  std::vector<VirtualPort*> polledPorts;
  std::vector<Client*> polledClients;

  while (!g_stop) {
    fds.clear();
    polledPorts.clear();
    polledClients.clear();
    fds.push_back({listenFd, POLLIN, 0});
    for (auto& c : clients) {
      short events = c.out.empty() ? POLLIN : POLLOUT;
      fds.push_back({c.fd, events, 0});
      polledClients.push_back(&c);
    }
    for (auto& [index, port] : host.Ports()) {
      // A full stream is not drained: the application's writes block until the reader catches up.
      if (port->Stream().Full()) continue;
      fds.push_back({port->MasterFd(), POLLIN, 0});
      polledPorts.push_back(port.get());
    }
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(kSettingsTick.count()));
    if (n < 0 && errno != EINTR) break;

    if (n > 0) {
      std::size_t i = 0;
      if (fds[i++].revents & POLLIN) {
        int cfd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (cfd >= 0) clients.emplace_back().fd = cfd;
      }
      for (Client* c : polledClients) {
        short re = fds[i++].revents;
        if (re & POLLOUT) FlushTo(*c);
        if (re & POLLIN) ReceiveFrom(*c);
        else if (re & (POLLHUP | POLLERR)) c->dead = true;
        ServeRequests(host, *c);
      }
      for (VirtualPort* p : polledPorts) {
        if (fds[i++].revents & (POLLIN | POLLHUP | POLLERR)) host.OnMasterReadable(*p);
      }
      clients.remove_if([](const Client& c) { return c.dead; });
    }

    const auto now = std::chrono::steady_clock::now();
    if (now - lastSettingsTick >= kSettingsTick) {
      lastSettingsTick = now;
      host.CheckSettings();
    }
    if (now - lastTick >= std::chrono::seconds(1)) {
      lastTick = now;
      if (rootFd >= 0 && RootGone(rootFd)) break;  // the system it served is gone
      host.Reconcile();
    }
  }
  if (rootFd >= 0) ::close(rootFd);
  return 0;
}

}  // namespace velto::driverhost
