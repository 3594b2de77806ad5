// Bytes per second through the link library against simulated devices on 127.0.0.1, for 1 and
// 8 links, beside a plain TCP send/receive of the same bytes measured in the same run:
//   PC -> device: SendToCOM on a second thread until every device has decoded all the data;
//   device -> PC: the devices send until the data callbacks have seen all of it.
// Usage: bench_link_throughput [--mb N] [--links 1,8]
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Ombrelis.h"
#include "SimDevice.h"

using namespace velto::sim;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<size_t> g_dataBytes{0};
std::vector<int> g_ids;
int g_errors = 0;

void OnConnected(int id) { g_ids.push_back(id); }
void OnClosed(int) {}
void OnError(int, int) { ++g_errors; }
void OnData(int, int, const BYTE*, int length) { g_dataBytes += static_cast<size_t>(length); }

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  tick.start(2);
  while (!pred()) {
    if (clock.elapsed() > timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

std::set<uint16_t> ListeningPorts() {
  std::set<uint16_t> ports;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    struct stat st;
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_in addr{};
    socklen_t alen = sizeof addr;
    if (e->d_name[0] == '.' || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) == 0 && addr.sin_family == AF_INET)
      ports.insert(ntohs(addr.sin_port));
  }
  closedir(dir);
  return ports;
}

double MBps(size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

// Plain TCP over loopback: one thread writes the bytes round-robin over n connections, this
// thread reads them with poll. The same shape as the link runs, without the protocol.
double PlainTcp(size_t links, const Bytes& payload, size_t perLink) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 16);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> senders, receivers;
  int one = 1;
  for (size_t i = 0; i < links; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    senders.push_back(s);
    receivers.push_back(accept(listener, nullptr, nullptr));
  }
  close(listener);

  auto start = Clock::now();
  std::thread writer([&] {
    std::vector<size_t> sent(links, 0);
    const size_t piece = 4096;
    bool more = true;
    while (more) {
      more = false;
      for (size_t i = 0; i < links; ++i) {
        if (sent[i] >= perLink) continue;
        size_t n = std::min(piece, perLink - sent[i]);
        ssize_t w = send(senders[i], payload.data() + (sent[i] % (payload.size() - piece)), n, MSG_NOSIGNAL);
        if (w > 0) sent[i] += static_cast<size_t>(w);
        else sent[i] = perLink;  // give up on that connection
        more = true;
      }
    }
  });
  size_t total = 0, want = perLink * links;
  std::vector<pollfd> fds;
  for (int r : receivers) fds.push_back({r, POLLIN, 0});
  std::vector<char> buffer(65536);
  while (total < want) {
    if (poll(fds.data(), fds.size(), 5000) <= 0) break;
    for (auto& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      ssize_t r = recv(p.fd, buffer.data(), buffer.size(), 0);
      if (r > 0) total += static_cast<size_t>(r);
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  for (int s : senders) close(s);
  for (int r : receivers) close(r);
  return MBps(total, seconds);
}

struct Result {
  double toDevice = 0, fromDevice = 0, plain = 0;
  bool ok = true;
};

Result RunLinks(size_t links, uint16_t port, size_t totalBytes) {
  Result result;
  const size_t perLink = totalBytes / links;
  std::mt19937 rng(1);
  Bytes payload(1 << 20);
  for (auto& b : payload) b = static_cast<uint8_t>(rng());  // 0xFA about once in 256 bytes

  g_ids.clear();
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (size_t i = 0; i < links; ++i) {
    SimConfig c;
    c.port = port;
    c.channels = {static_cast<uint8_t>(i % 8 + 1)};
    c.mac = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(i + 1)};
    c.recordBytes = false;
    devices.push_back(std::make_unique<SimDevice>(c));
    devices.back()->Start();
  }
  if (!PumpUntil([&] { return g_ids.size() == links; }, 5000)) {
    std::fprintf(stderr, "only %zu of %zu links came up\n", g_ids.size(), links);
    result.ok = false;
    CloseAllConnect();
    return result;
  }
  auto received = [&] {
    size_t n = 0;
    for (auto& d : devices) n += d->Link(d->Config().channels[0])->DataCount();
    return n;
  };

  // PC -> device.
  std::vector<int> ids = g_ids;
  auto start = Clock::now();
  std::thread sender([&] {
    const size_t piece = 4096;
    for (size_t off = 0; off < perLink; off += piece)
      for (size_t i = 0; i < links; ++i) {
        size_t n = std::min(piece, perLink - off);
        SendToCOM(ids[i], 1, payload.data() + off % (payload.size() - piece), static_cast<int>(n));
      }
  });
  result.ok &= PumpUntil([&] { return received() >= perLink * links; }, 120000);
  result.toDevice = MBps(received(), std::chrono::duration<double>(Clock::now() - start).count());
  sender.join();

  // Device -> PC.
  g_dataBytes = 0;
  start = Clock::now();
  const size_t piece = 64 * 1024;
  for (size_t off = 0; off < perLink; off += piece)
    for (auto& d : devices) {
      size_t n = std::min(piece, perLink - off);
      size_t at = off % (payload.size() - piece);
      d->Link(d->Config().channels[0])->SendData(Bytes(payload.begin() + at, payload.begin() + at + n));
    }
  result.ok &= PumpUntil([&] { return g_dataBytes >= perLink * links; }, 120000);
  result.fromDevice = MBps(g_dataBytes, std::chrono::duration<double>(Clock::now() - start).count());

  CloseAllConnect();
  devices.clear();
  result.plain = PlainTcp(links, payload, perLink);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  size_t megabytes = 32;
  std::vector<size_t> linkCounts = {1, 8};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mb")) megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--links")) {
      linkCounts.clear();
      for (char* p = argv[i + 1]; *p;) {
        linkCounts.push_back(std::strtoul(p, &p, 10));
        if (*p == ',') ++p;
      }
    }
  }
  SetCallback(OnConnected, OnClosed, OnError, nullptr, OnData, nullptr);
  std::set<uint16_t> before = ListeningPorts();
  if (StartListen("127.0.0.1", 0) != 1) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  uint16_t port = 0;
  for (uint16_t p : ListeningPorts())
    if (!before.count(p)) port = p;

  std::printf("link throughput, %zu MB per run, 127.0.0.1\n", megabytes);
  std::printf("%-6s %-16s %12s %14s %7s\n", "links", "direction", "link MB/s", "plain TCP MB/s", "ratio");
  bool ok = true;
  for (size_t links : linkCounts) {
    if (links < 1 || links > 64) continue;
    Result r = RunLinks(links, port, megabytes << 20);
    ok &= r.ok;
    std::printf("%-6zu %-16s %12.1f %14.1f %7.2f\n", links, "PC -> device", r.toDevice, r.plain,
                r.plain > 0 ? r.toDevice / r.plain : 0);
    std::printf("%-6zu %-16s %12.1f %14.1f %7.2f\n", links, "device -> PC", r.fromDevice, r.plain,
                r.plain > 0 ? r.fromDevice / r.plain : 0);
    std::fflush(stdout);
  }
  if (g_errors) std::printf("%d link errors reported\n", g_errors);
  StopListen();
  return ok && !g_errors ? 0 : 1;
}
