// Bytes per second through the link library on 127.0.0.1, for 1 and 8 links, beside a plain TCP
// send/receive of the same bytes measured in the same run. The devices are lean plain sockets
// (they identify themselves, then only read or write), so the figure is the library's:
//   PC -> device: SendToCOM on a second thread until every device has read the whole escaped
//                 stream, checked byte for byte;
//   device -> PC: the devices write the escaped stream until the data callbacks have seen all of
//                 it, checked byte for byte and in order.
// Beside each figure: the CPU time of the window thread (the one that pumps the library's events)
// per MB; for PC -> device that of the thread calling SendToCOM, for device -> PC the data
// callbacks per MB.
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
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Ombrelis.h"

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<size_t> g_dataBytes{0};
std::size_t g_dataCallbacks = 0;
std::vector<int> g_ids;
int g_errors = 0;

void OnConnected(int id) { g_ids.push_back(id); }
void OnClosed(int) {}
void OnError(int, int) { ++g_errors; }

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

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double PerMB(double amount, size_t bytes) { return bytes ? amount / (static_cast<double>(bytes) / 1e6) : 0; }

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
        if (w > 0)
          sent[i] += static_cast<size_t>(w);
        else
          sent[i] = perLink;  // give up on that connection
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
  // Window-thread CPU milliseconds per MB; data callbacks per MB.
  double toDeviceCpu = 0, fromDeviceCpu = 0, senderCpu = 0, callbacksPerMB = 0;
  bool ok = true;
};

// What each link's data callbacks must deliver, and how far they have got.
struct Expected {
  const Bytes* data = nullptr;
  std::size_t at = 0;
  bool inOrder = true;
};
std::map<int, Expected> g_expected;

void CheckData(int id, int, const BYTE* data, int length) {
  g_dataBytes += static_cast<size_t>(length);
  ++g_dataCallbacks;
  auto it = g_expected.find(id);
  if (it == g_expected.end() || !it->second.data) return;
  Expected& e = it->second;
  const auto n = static_cast<std::size_t>(length);
  if (e.at + n > e.data->size() || std::memcmp(e.data->data() + e.at, data, n) != 0) e.inOrder = false;
  e.at += n;
}

Bytes Escaped(const Bytes& data) {
  Bytes out;
  out.reserve(data.size() + data.size() / 128);
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == 0xFA) out.push_back(0x00);
  }
  return out;
}

int ConnectDevice(uint16_t port, uint8_t channel, uint8_t macLast) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(s);
    return -1;
  }
  const uint8_t hello[] = {0xFA, 0x01, channel, 0xFA, 0x02, 0x02, 0, 0, 0, 0, macLast, 0xFA, 0xFF};
  send(s, hello, sizeof hello, MSG_NOSIGNAL);
  return s;
}

Result RunLinks(size_t links, uint16_t port, size_t totalBytes) {
  Result result;
  const size_t perLink = totalBytes / links;
  std::mt19937 rng(1);
  Bytes payload(perLink);
  for (auto& b : payload) b = static_cast<uint8_t>(rng());  // 0xFA about once in 256 bytes

  g_ids.clear();
  std::vector<int> fds;
  for (size_t i = 0; i < links; ++i) {
    const int fd = ConnectDevice(port, static_cast<uint8_t>(i % 8 + 1), static_cast<uint8_t>(i + 1));
    if (fd < 0) {
      result.ok = false;
      return result;
    }
    fds.push_back(fd);
    // One identification at a time, so that ids and devices pair up in order.
    if (!PumpUntil([&] { return g_ids.size() == i + 1; }, 5000)) {
      std::fprintf(stderr, "link %zu did not come up\n", i + 1);
      result.ok = false;
      CloseAllConnect();
      for (int f : fds) close(f);
      return result;
    }
  }

  // PC -> device: the wire stream each device must read, frame by frame.
  const size_t piece = 4096;
  std::vector<Bytes> wire(links);
  for (size_t i = 0; i < links; ++i) {
    for (size_t off = 0; off < perLink; off += piece) {
      const size_t n = std::min(piece, perLink - off);
      wire[i].insert(wire[i].end(), {0xFA, 0x01, static_cast<uint8_t>(i % 8 + 1)});
      const Bytes e = Escaped(Bytes(payload.begin() + off, payload.begin() + off + n));
      wire[i].insert(wire[i].end(), e.begin(), e.end());
    }
  }
  std::vector<int> ids = g_ids;
  std::atomic<bool> readersOk{true};
  auto start = Clock::now();
  double cpuStart = ThreadSeconds();
  std::vector<std::thread> readers;
  for (size_t i = 0; i < links; ++i) {
    readers.emplace_back([&, i] {
      std::vector<uint8_t> buf(1 << 16);
      size_t at = 0;
      while (at < wire[i].size()) {
        pollfd p{fds[i], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        const ssize_t n = recv(fds[i], buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (at + n > wire[i].size() || std::memcmp(wire[i].data() + at, buf.data(), static_cast<size_t>(n)) != 0)
          readersOk = false;
        at += static_cast<size_t>(n);
      }
      if (at != wire[i].size()) readersOk = false;
    });
  }
  std::atomic<bool> readersDone{false};
  std::thread sender([&] {
    const double senderStart = ThreadSeconds();
    for (size_t off = 0; off < perLink; off += piece)
      for (size_t i = 0; i < links; ++i) {
        size_t n = std::min(piece, perLink - off);
        SendToCOM(ids[i], 1, payload.data() + off, static_cast<int>(n));
      }
    result.senderCpu = PerMB((ThreadSeconds() - senderStart) * 1e3, perLink * links);
  });
  std::thread joiner([&] {
    for (auto& r : readers) r.join();
    readersDone = true;
  });
  PumpUntil([&] { return readersDone.load(); }, 120000);
  result.toDevice = MBps(perLink * links, std::chrono::duration<double>(Clock::now() - start).count());
  result.toDeviceCpu = PerMB((ThreadSeconds() - cpuStart) * 1e3, perLink * links);
  joiner.join();
  sender.join();
  result.ok &= readersOk.load();

  // Device -> PC: each device writes its escaped stream; the callbacks check it.
  const Bytes escaped = Escaped(payload);
  g_expected.clear();
  for (int id : ids) g_expected[id] = Expected{&payload, 0, true};
  g_dataBytes = 0;
  g_dataCallbacks = 0;
  start = Clock::now();
  cpuStart = ThreadSeconds();
  std::vector<std::thread> writers;
  for (size_t i = 0; i < links; ++i) {
    writers.emplace_back([&, i] {
      for (size_t off = 0; off < escaped.size();) {
        const ssize_t n =
            send(fds[i], escaped.data() + off, std::min<size_t>(65536, escaped.size() - off), MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
      }
    });
  }
  result.ok &= PumpUntil([&] { return g_dataBytes >= perLink * links; }, 120000);
  result.fromDevice = MBps(g_dataBytes, std::chrono::duration<double>(Clock::now() - start).count());
  result.fromDeviceCpu = PerMB((ThreadSeconds() - cpuStart) * 1e3, g_dataBytes);
  result.callbacksPerMB = PerMB(static_cast<double>(g_dataCallbacks), g_dataBytes);
  for (auto& w : writers) w.join();
  for (auto& [id, e] : g_expected) result.ok &= e.inOrder && e.at == payload.size();
  g_expected.clear();

  CloseAllConnect();
  for (int f : fds) close(f);
  result.plain = PlainTcp(links, payload, perLink);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  size_t megabytes = 32;
  std::vector<size_t> linkCounts = {1, 8};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mb"))
      megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--links")) {
      linkCounts.clear();
      for (char* p = argv[i + 1]; *p;) {
        linkCounts.push_back(std::strtoul(p, &p, 10));
        if (*p == ',') ++p;
      }
    }
  }
  SetCallback(OnConnected, OnClosed, OnError, nullptr, CheckData, nullptr);
  std::set<uint16_t> before = ListeningPorts();
  if (StartListen("127.0.0.1", 0) != 1) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  uint16_t port = 0;
  for (uint16_t p : ListeningPorts())
    if (!before.count(p)) port = p;

  std::printf("link throughput, %zu MB per run, 127.0.0.1\n", megabytes);
  std::printf("%-6s %-16s %12s %14s %7s %16s %16s %14s\n", "links", "direction", "link MB/s", "plain TCP MB/s",
              "ratio", "window ms CPU/MB", "sender ms CPU/MB", "callbacks/MB");
  bool ok = true;
  for (size_t links : linkCounts) {
    if (links < 1 || links > 64) continue;
    Result r = RunLinks(links, port, megabytes << 20);
    ok &= r.ok;
    std::printf("%-6zu %-16s %12.1f %14.1f %7.2f %16.3f %16.3f %14s\n", links, "PC -> device", r.toDevice, r.plain,
                r.plain > 0 ? r.toDevice / r.plain : 0, r.toDeviceCpu, r.senderCpu, "-");
    std::printf("%-6zu %-16s %12.1f %14.1f %7.2f %16.3f %16s %14.1f\n", links, "device -> PC", r.fromDevice, r.plain,
                r.plain > 0 ? r.fromDevice / r.plain : 0, r.fromDeviceCpu, "-", r.callbacksPerMB);
    std::fflush(stdout);
  }
  if (g_errors) std::printf("%d link errors reported\n", g_errors);
  std::printf("every byte arrived, in order: %s\n", ok ? "yes" : "NO");
  StopListen();
  return ok && !g_errors ? 0 : 1;
}
