#include "SettingClient.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <random>

#include "CaseInsensitive.h"
#include "FileUtil.h"
#include "IniAccount.h"
#include "StoredFile.h"
#include "TellOnce.h"
#include "Setting.h"

namespace velto::setting {

namespace {

std::atomic<uint32_t> g_sequence{[] {
  std::random_device rd;
  return static_cast<uint32_t>(rd());
}()};

class UdpSocket {
 public:
  UdpSocket() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpSocket() {
    if (m_fd >= 0) close(m_fd);
  }
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

sockaddr_in ToSockaddr(const Target& t) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(t.port);
  inet_pton(AF_INET, t.host.c_str(), &a.sin_addr);
  return a;
}

// 255.255.255.255 or the broadcast address of one of this machine's interfaces.
bool IsBroadcast(const in_addr& address) {
  if (address.s_addr == htonl(INADDR_BROADCAST)) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if ((i->ifa_flags & IFF_BROADCAST) == 0 || i->ifa_broadaddr == nullptr || i->ifa_broadaddr->sa_family != AF_INET)
      continue;
    found = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr == address.s_addr;
  }
  freeifaddrs(list);
  return found;
}

// Whom a reply may come from: each target's own address and port; for a broadcast target, any
// device on that port (its reply carries the device's own address). Anything else on this machine
// or the network could otherwise answer in a device's name.
class ReplySources {
 public:
  explicit ReplySources(const std::vector<Target>& targets) {
    for (const Target& t : targets) {
      const sockaddr_in a = ToSockaddr(t);
      m_sources.push_back({a.sin_addr.s_addr, a.sin_port, IsBroadcast(a.sin_addr)});
    }
  }
  bool Accepts(const sockaddr_in& from) const {
    for (const Source& s : m_sources) {
      if (from.sin_port == s.port && (s.anyAddress || from.sin_addr.s_addr == s.address)) return true;
    }
    return false;
  }

 private:
  struct Source {
    in_addr_t address;
    in_port_t port;
    bool anyAddress;
  };
  std::vector<Source> m_sources;
};

}  // namespace

std::string LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::optional<std::string> ReadLibraryFile(const std::string& name) {
  const std::string path = LibraryFolder() + name;
  // A catalogue of every model is a few KiB.
  velto::StoredRead read = velto::ReadStoredFile(path, velto::StoredKind::SettingCatalog);
  if (read.status == velto::StoredRead::Unreadable) {
    static velto::TellOnce told;
    if (told.First(path, read.reason))
      std::fprintf(stderr, "%s cannot be read (%s); the library goes on without it.\n", path.c_str(),
                   read.reason.c_str());
  }
  if (!read.ok()) return std::nullopt;
  return std::move(read.data);
}

std::vector<Target> CurrentTargets() {
  if (const char* env = std::getenv("VELTO_SETTING_HOSTS"); env != nullptr && *env != '\0') return ParseTargets(env);
  if (const std::optional<std::string> text = ReadLibraryFile("setting.ini")) {
    if (auto hosts = velto::ini::GetValue(*text, "Targets", "Hosts")) return ParseTargets(*hosts);
  }
  return {{"127.0.0.1", static_cast<uint16_t>(SETTING_DEFAULT_PORT)}};
}

bool Exchange(Header request, const Bytes& payload, int timeoutMs, const std::function<bool(const Answer&)>& onAnswer) {
  const std::vector<Target> targets = CurrentTargets();
  if (targets.empty()) return false;
  UdpSocket sock;
  if (sock.fd() < 0) return false;
  const int one = 1;
  // A user may name a broadcast address in setting.ini; tests and the demo stay on loopback.
  setsockopt(sock.fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  // With one target the socket is connected: a host without the service answers with an ICMP
  // error that ends the wait at once instead of at the time-out.
  const bool connected = targets.size() == 1;
  if (connected) {
    const sockaddr_in to = ToSockaddr(targets.front());
    if (connect(sock.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
  }

  request.answer = false;
  request.sequence = g_sequence.fetch_add(1);
  const Bytes datagram = EncodeDatagram(request, payload.data(), payload.size());
  bool sentAny = false;
  for (const Target& t : targets) {
    const sockaddr_in to = ToSockaddr(t);
    const ssize_t n = connected ? send(sock.fd(), datagram.data(), datagram.size(), 0)
                                : sendto(sock.fd(), datagram.data(), datagram.size(), 0,
                                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n == static_cast<ssize_t>(datagram.size())) sentAny = true;
  }
  if (!sentAny) return false;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  const ReplySources sources(targets);
  Bytes buffer(kMaxDatagram);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    pollfd p{sock.fd(), POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return true;
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    // MSG_TRUNC: the datagram's whole length, so that one longer than any reply is refused rather
    // than read cut short.
    const ssize_t n =
        recvfrom(sock.fd(), buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == ECONNREFUSED && connected) return true;  // nobody listens there
      continue;
    }
    if (static_cast<size_t>(n) > buffer.size() || fromSize != sizeof from || from.sin_family != AF_INET ||
        !sources.Accepts(from))
      continue;
    const auto header = DecodeHeader(buffer.data(), static_cast<size_t>(n));
    if (!header || !header->answer || header->op != request.op || header->sequence != request.sequence) continue;
    if (!request.mac.empty() && !velto::EqualNoCase(header->mac, request.mac)) continue;
    Answer answer{*header, Bytes(buffer.begin() + kHeaderSize, buffer.begin() + n)};
    if (!onAnswer(answer)) return true;
  }
}

}  // namespace velto::setting
