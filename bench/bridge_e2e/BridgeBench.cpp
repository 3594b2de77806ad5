// The bridge end to end beside socat, in one run: an application on N virtual COM ports writes,
// the simulated devices echo, the application reads every byte back and checks it, in order.
// socat bridging a pty to a plain TCP echo server carries the same bytes in the same run.
//   - throughput both ways for 1 and 8 ports, bridge and socat, and their ratio;
//   - the 1-byte round trip on one port (median and p99), bridge and socat, and their ratios;
//   - 64 ports each fed at 921600 baud (92160 bytes/s per port, both ways): whether every byte
//     came back in time, and the CPU that Quintaro and the driver host took (/proc/PID/stat).
// Not a test: prints figures.
// Usage: bench_bridge_e2e [--mb N per port (4)] [--ports 1,8] [--rounds N (1000)]
//                         [--line-ports N (64)] [--line-seconds S (10)]
#include "ManagerHarness.h"
#include "SimDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace bridge_e2e;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// About one byte in five is 0xFA, so the escapes of both directions are well exercised.
Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  unsigned x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = (x >> 24) % 5 == 0 ? 0xFA : static_cast<uint8_t>(x >> 16);
  }
  return b;
}

struct Latency {
  double median = -1, p99 = -1;
};

struct Figures {
  double mbPerSec = 0;   // application bytes written and read back, per second, all ports
  Latency rtt;           // one byte on the first port
  bool inOrder = false;  // every byte came back, in order
  std::string busiest;   // the bridge's busiest threads during the throughput run, with their CPU
};

// Every application writes its bytes and reads them back; false on a mismatch or time-out.
bool Pump(std::vector<std::unique_ptr<PtyApp>>& apps, std::size_t bytesPerPort, double& seconds) {
  std::atomic<bool> ok{true};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    threads.emplace_back([&, i] {
      const Bytes data = Pattern(bytesPerPort, static_cast<unsigned>(i + 1));
      Bytes back;
      std::thread reader([&] { back = apps[i]->Read(bytesPerPort, 120000); });
      if (!apps[i]->Write(data)) ok = false;
      reader.join();
      if (back != data) ok = false;
    });
  }
  for (auto& t : threads) t.join();
  seconds = Seconds(Clock::now() - start);
  return ok;
}

Latency RoundTrip(PtyApp& app, int rounds) {
  std::vector<double> v;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    const uint8_t b = static_cast<uint8_t>(i);
    if (!app.Write({b})) return {};
    const Bytes back = app.Read(1, 2000);
    if (back.size() != 1 || back[0] != b) return {};
    v.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// CPU seconds a process has used so far; -1 when it cannot be read.
double CpuSeconds(long pid) { return CpuSecondsIn("/proc/" + std::to_string(pid) + "/stat"); }

// CPU seconds of each thread of a process, by thread id, with the thread's name.
std::map<long, std::pair<std::string, double>> ThreadCpu(long pid) {
  std::map<long, std::pair<std::string, double>> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    const double seconds = CpuSecondsIn(entry.path() / "stat");
    if (seconds >= 0) out[std::stol(entry.path().filename().string())] = {name, seconds};
  }
  return out;
}

// "Quintaro 97%, host busenum.sys 61%, ...": the four busiest threads between two samples.
std::string BusiestThreads(const std::map<long, std::pair<std::string, double>>& before,
                           const std::map<long, std::pair<std::string, double>>& after, double seconds) {
  std::vector<std::pair<double, std::string>> load;
  for (const auto& [tid, v] : after) {
    const auto it = before.find(tid);
    load.emplace_back((v.second - (it == before.end() ? 0.0 : it->second.second)) / seconds, v.first);
  }
  std::sort(load.rbegin(), load.rend());
  std::string text;
  for (std::size_t i = 0; i < load.size() && i < 4; ++i) {
    char part[64];
    std::snprintf(part, sizeof part, "%s%s %.0f%%", i ? ", " : "", load[i].second.c_str(), 100 * load[i].first);
    text += part;
  }
  return text;
}

long HostPid(const ManagerSystem& sys) {
  long pid = -1;
  std::ifstream in(sys.Root() + "/run/driver.pid");
  in >> pid;
  return pid;
}

// Which thread limits a figure: the CPU of every thread of the manager, the driver host and this
// process (the simulated devices and the applications run here).
std::map<long, std::pair<std::string, double>> BridgeThreads(const ManagerSystem& sys) {
  auto all = ThreadCpu(sys.Pid());
  for (auto& [tid, v] : ThreadCpu(HostPid(sys))) all[tid] = {"host " + v.first, v.second};
  for (auto& [tid, v] : ThreadCpu(::getpid())) all[tid] = {"bench " + v.first, v.second};
  return all;
}

// Quintaro with one simulated echoing device per eight ports, and an application on each port
// whose first byte has come back (every link bound and attached).
struct BridgeSetup {
  ManagerSystem sys;
  std::vector<std::unique_ptr<velto::sim::SimDevice>> sims;
  std::vector<std::unique_ptr<PtyApp>> apps;
  std::string failure;

  // perDevice: the channels of one simulated device (8: an eight-port server; 1: one device,
  // with its own I/O thread, per port, as the echo server of the socat runs has a thread per
  // connection).
  // Ports map to COM firstCom onwards.
  explicit BridgeSetup(int ports, int perDevice = 8, int firstCom = 5) {
    if (!sys.Ready()) {
      failure = sys.Why();
      return;
    }
    const int devices = (ports + perDevice - 1) / perDevice;
    for (int p = 0; p < ports; ++p) {
      char key[40];
      std::snprintf(key, sizeof key, "02.7B.D3.00.01.%02X+%d", p / perDevice, p % perDevice + 1);
      sys.comMap.emplace_back(key, firstCom + p);
    }
    if (!sys.Start() || !sys.WaitLog("start transmitting successfully!", 60000)) {
      failure = "Quintaro did not start\n" + sys.LogText();
      return;
    }
    for (int d = 0; d < devices; ++d) {
      velto::sim::SimConfig c;
      c.mode = velto::sim::SimMode::Client;
      c.port = static_cast<uint16_t>(sys.localPort);
      c.mac = {0x02, 0x7B, 0xD3, 0x00, 0x01, static_cast<uint8_t>(d)};
      c.channels.clear();
      for (int ch = 1; ch <= perDevice && d * perDevice + ch <= ports; ++ch)
        c.channels.push_back(static_cast<uint8_t>(ch));
      c.echo = true;
      c.recordBytes = false;
      sims.push_back(std::make_unique<velto::sim::SimDevice>(c));
      if (!sims.back()->Start()) {
        failure = "a simulated device did not start";
        return;
      }
    }
    for (int p = 0; p < ports; ++p) {
      apps.push_back(std::make_unique<PtyApp>(sys.ComPath(firstCom + p)));
      if (!apps.back()->Open()) {
        failure = "COM" + std::to_string(firstCom + p) + " did not open";
        return;
      }
    }
    for (std::size_t p = 0; p < apps.size(); ++p) {
      bool echoed = false;
      for (int i = 0; i < 100 && !echoed; ++i) {
        apps[p]->Write({0x00});
        echoed = apps[p]->Read(1, 100).size() == 1;
      }
      if (!echoed) {
        // Which side lost it: the device's links of the port's channel and what they received.
        const auto& sim = *sims[p / static_cast<std::size_t>(perDevice)];
        const auto channel = static_cast<uint8_t>(p % static_cast<std::size_t>(perDevice) + 1);
        std::string links;
        for (const auto& link : sim.Links()) {
          if (link->Channel() != channel) continue;
          links += " [" + std::string(LinkEndName(link->End())) + ", " + std::to_string(link->DataCount()) +
                   " data bytes in]";
        }
        failure = "COM" + std::to_string(5 + p) + " never echoed; the device's links of channel " +
                  std::to_string(channel) + ":" + (links.empty() ? " none" : links);
        return;
      }
      apps[p]->Read(1 << 20, 200);  // late echoes of the retries
    }
  }
  ~BridgeSetup() {
    apps.clear();
    for (auto& s : sims) s->Stop();
    sys.Stop();
  }
  bool Ok() const { return failure.empty(); }
};

Figures RunBridge(int ports, std::size_t bytesPerPort, int rounds) {
  Figures f;
  BridgeSetup b(ports, 1);
  if (!b.Ok()) {
    std::fprintf(stderr, "bridge, %d ports: %s\n", ports, b.failure.c_str());
    return f;
  }
  if (rounds > 0) f.rtt = RoundTrip(*b.apps[0], rounds);
  double seconds = 0;
  const auto before = BridgeThreads(b.sys);
  f.inOrder = Pump(b.apps, bytesPerPort, seconds);
  f.busiest = BusiestThreads(before, BridgeThreads(b.sys), seconds);
  f.mbPerSec = 2.0 * static_cast<double>(bytesPerPort) * ports / seconds / 1e6;
  return f;
}

// Plain TCP echo server on 127.0.0.1 for the socat baseline.
class EchoServer {
 public:
  EchoServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(m_fd, 128);
    m_thread = std::thread([this] {
      for (;;) {
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0) return;
        m_clients.emplace_back([c] {
          char buf[65536];
          for (;;) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t d = 0; d < n;) {
              const ssize_t w = ::write(c, buf + d, static_cast<std::size_t>(n - d));
              if (w <= 0) break;
              d += w;
            }
          }
          ::close(c);
        });
      }
    });
  }
  ~EchoServer() {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_thread.join();
    for (auto& t : m_clients) t.join();
  }
  int port = 0;

 private:
  int m_fd = -1;
  std::thread m_thread;
  std::vector<std::thread> m_clients;
};

Figures RunSocat(int ports, std::size_t bytesPerPort, int rounds) {
  Figures f;
  char tmpl[] = "/tmp/vbs-XXXXXX";
  if (!::mkdtemp(tmpl)) return f;
  const std::string dir = tmpl;
  std::vector<pid_t> pids;
  {
    EchoServer echo;
    for (int p = 0; p < ports; ++p) {
      const std::string link = dir + "/pty" + std::to_string(p);
      std::string a1 = "pty,raw,echo=0,link=" + link;
      std::string a2 = "tcp:127.0.0.1:" + std::to_string(echo.port);
      char socat[] = "/usr/bin/socat";
      char* argv[] = {socat, a1.data(), a2.data(), nullptr};
      pid_t pid;
      if (posix_spawn(&pid, socat, nullptr, nullptr, argv, environ) == 0) pids.push_back(pid);
    }
    std::vector<std::unique_ptr<PtyApp>> apps;
    for (int p = 0; p < ports; ++p) {
      const std::string link = dir + "/pty" + std::to_string(p);
      for (int i = 0; i < 200 && ::access(link.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      apps.push_back(std::make_unique<PtyApp>(link));
    }
    if (std::all_of(apps.begin(), apps.end(), [](auto& a) { return a->Open(); })) {
      if (rounds > 0) f.rtt = RoundTrip(*apps[0], rounds);
      double seconds = 0;
      f.inOrder = Pump(apps, bytesPerPort, seconds);
      f.mbPerSec = 2.0 * static_cast<double>(bytesPerPort) * ports / seconds / 1e6;
    }
    apps.clear();
    for (pid_t pid : pids) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::filesystem::remove_all(dir);
  return f;
}

struct LineRate {
  bool setUp = false;
  std::size_t written = 0, back = 0;
  bool inOrder = true;
  double maxLatencyMs = 0, p99LatencyMs = 0;
  double quintaroCpu = -1, hostCpu = -1;  // share of one core over the feed
  std::string busiest;                    // the bridge's busiest threads over the feed
};

// Every port is fed at the line's byte rate for the given time while the echoes are read and
// checked; a byte is in time when it is back within one second of being written.
LineRate RunLineRate(int ports, double feedSeconds, int baud) {
  LineRate r;
  BridgeSetup b(ports);
  if (!b.Ok()) {
    std::fprintf(stderr, "bridge, %d ports at line rate: %s\n", ports, b.failure.c_str());
    return r;
  }
  r.setUp = true;
  const double bytesPerSecond = baud / 10.0;  // 8 data bits, start and stop bit
  const auto total = static_cast<std::size_t>(bytesPerSecond * feedSeconds);
  struct Port {
    Bytes data;
    std::size_t written = 0, read = 0;
    std::deque<std::pair<std::size_t, Clock::time_point>> marks;  // end offset, when written
  };
  std::vector<Port> state(static_cast<std::size_t>(ports));
  for (int p = 0; p < ports; ++p) state[p].data = Pattern(total, static_cast<unsigned>(p + 101));
  std::vector<double> latencies;
  std::vector<pollfd> fds;
  for (auto& a : b.apps) fds.push_back({a->Fd(), POLLIN, 0});
  uint8_t buf[65536];

  auto readAll = [&] {
    const auto now = Clock::now();
    for (int p = 0; p < ports; ++p) {
      Port& s = state[p];
      for (;;) {
        const ssize_t n = ::read(fds[p].fd, buf, sizeof buf);
        if (n <= 0) break;
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), s.written - s.read);
        if (take < static_cast<std::size_t>(n) || std::memcmp(buf, s.data.data() + s.read, take) != 0)
          r.inOrder = false;
        s.read += take;
        r.back += take;
        while (!s.marks.empty() && s.marks.front().first <= s.read) {
          latencies.push_back(std::chrono::duration<double, std::milli>(now - s.marks.front().second).count());
          s.marks.pop_front();
        }
      }
    }
  };

  const long quintaro = b.sys.Pid(), host = HostPid(b.sys);
  const double q0 = CpuSeconds(quintaro), h0 = CpuSeconds(host);
  const auto threadsBefore = BridgeThreads(b.sys);
  const auto start = Clock::now();
  const auto tick = std::chrono::milliseconds(5);
  auto next = start;
  while (next - start < std::chrono::duration<double>(feedSeconds)) {
    next += tick;
    const double due = std::min(1.0, Seconds(next - start) / feedSeconds);
    for (int p = 0; p < ports; ++p) {
      Port& s = state[p];
      const auto want = static_cast<std::size_t>(due * static_cast<double>(total));
      while (s.written < want) {
        const ssize_t n = ::write(fds[p].fd, s.data.data() + s.written, want - s.written);
        if (n <= 0) break;  // the port takes no more now: it falls behind, which the latency shows
        s.written += static_cast<std::size_t>(n);
        s.marks.emplace_back(s.written, Clock::now());
      }
    }
    while (Clock::now() < next) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(left, 0))) > 0) readAll();
    }
    readAll();
  }
  const double wall = Seconds(Clock::now() - start);
  const double q1 = CpuSeconds(quintaro), h1 = CpuSeconds(host);
  r.busiest = BusiestThreads(threadsBefore, BridgeThreads(b.sys), wall);
  for (const Port& s : state) r.written += s.written;
  // What is still on its way: up to five more seconds.
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (r.back < r.written && Clock::now() < end) {
    if (::poll(fds.data(), fds.size(), 50) > 0) readAll();
  }
  for (const Port& s : state)
    if (!s.marks.empty() || s.written < total) r.maxLatencyMs = 1e9;  // never came back, or never went
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    r.maxLatencyMs = std::max(r.maxLatencyMs, latencies.back());
    r.p99LatencyMs = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  if (q0 >= 0 && q1 >= 0) r.quintaroCpu = (q1 - q0) / wall;
  if (h0 >= 0 && h1 >= 0) r.hostCpu = (h1 - h0) / wall;
  r.written = total * static_cast<std::size_t>(ports);
  return r;
}

// The CPU that mapped ports cost while nothing moves: Quintaro and the driver host over a quiet
// stretch, as shares of one core (-1 when the set-up failed).
std::pair<double, double> RunIdle(int ports, double seconds) {
  // 255 ports take every COM number from COM1.
  BridgeSetup b(ports, 8, ports > 250 ? 1 : 5);
  if (!b.Ok()) {
    std::fprintf(stderr, "bridge, %d idle ports: %s\n", ports, b.failure.c_str());
    return {-1, -1};
  }
  const long quintaro = b.sys.Pid(), host = HostPid(b.sys);
  const double q0 = CpuSeconds(quintaro), h0 = CpuSeconds(host);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = Seconds(Clock::now() - start);
  const double q1 = CpuSeconds(quintaro), h1 = CpuSeconds(host);
  if (q0 < 0 || q1 < 0 || h0 < 0 || h1 < 0) return {-1, -1};
  return {(q1 - q0) / wall, (h1 - h0) / wall};
}

std::vector<int> ParseList(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    out.push_back(static_cast<int>(std::strtol(p, &end, 10)));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p) break;
  }
  return out;
}

const char* YesNo(bool b) { return b ? "yes" : "NO"; }

}  // namespace

int main(int argc, char** argv) {
  double mb = 4.0;
  std::vector<int> portCounts = {1, 8};
  int rounds = 1000, linePorts = 64, idlePorts = 255;
  double lineSeconds = 10, idleSeconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mb"))
      mb = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--ports"))
      portCounts = ParseList(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--rounds"))
      rounds = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--line-ports"))
      linePorts = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--line-seconds"))
      lineSeconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--idle-ports"))
      idlePorts = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--idle-seconds"))
      idleSeconds = std::atof(argv[i + 1]);
  }
  const auto bytesPerPort = static_cast<std::size_t>(mb * (1 << 20));
  bool allInOrder = true;

  std::printf("throughput, both ways at once, %.1f MB per port each way (socat: one process per port)\n", mb);
  std::printf("%-6s %12s %12s %8s %8s %10s\n", "ports", "bridge MB/s", "socat MB/s", "ratio", "goal", "in order");
  Figures rtt[2];
  for (int ports : portCounts) {
    if (ports < 1 || ports > 64) continue;
    const int r = ports == 1 ? rounds : 0;
    const Figures b = RunBridge(ports, bytesPerPort, r);
    const Figures s = RunSocat(ports, bytesPerPort, r);
    if (ports == 1) {
      rtt[0] = b;
      rtt[1] = s;
    }
    allInOrder &= b.inOrder && s.inOrder;
    const char* goal = ports == 1 ? ">= 1.0" : ports == 8 ? ">= 0.8" : "-";
    std::printf("%-6d %12.2f %12.2f %8.2f %8s %10s\n", ports, b.mbPerSec, s.mbPerSec,
                s.mbPerSec > 0 ? b.mbPerSec / s.mbPerSec : 0.0, goal,
                b.inOrder && s.inOrder ? "yes" : (b.inOrder ? "NO (socat)" : "NO (bridge)"));
    if (!b.busiest.empty()) std::printf("       busiest bridge threads: %s\n", b.busiest.c_str());
    std::fflush(stdout);
  }
  if (rtt[0].rtt.median > 0 && rtt[1].rtt.median > 0) {
    std::printf("\n1-byte round trip on one port, %d rounds (us)\n", rounds);
    std::printf("%-8s %12s %12s %8s %8s\n", "", "bridge", "socat", "ratio", "goal");
    std::printf("%-8s %12.0f %12.0f %8.2f %8s\n", "median", rtt[0].rtt.median, rtt[1].rtt.median,
                rtt[0].rtt.median / rtt[1].rtt.median, "<= 1.3");
    std::printf("%-8s %12.0f %12.0f %8.2f %8s\n", "p99", rtt[0].rtt.p99, rtt[1].rtt.p99,
                rtt[0].rtt.p99 / rtt[1].rtt.p99, "<= 2.0");
    std::fflush(stdout);
  }
  if (linePorts > 0 && lineSeconds > 0) {
    constexpr int kBaud = 921600;
    const LineRate l = RunLineRate(linePorts, lineSeconds, kBaud);
    std::printf("\n%d ports at %d baud (%.0f bytes/s per port both ways) for %.0f s\n", linePorts, kBaud, kBaud / 10.0,
                lineSeconds);
    if (!l.setUp) {
      std::printf("  set-up failed\n");
      allInOrder = false;
    } else {
      const bool inTime = l.back == l.written && l.maxLatencyMs <= 1000;
      std::printf("  bytes back: %zu of %zu, in order: %s, echo latency p99 %.0f ms, max %.0f ms\n", l.back, l.written,
                  YesNo(l.inOrder && l.back == l.written), l.p99LatencyMs,
                  l.maxLatencyMs >= 1e9 ? -1.0 : l.maxLatencyMs);
      std::printf("  every byte back in time (within 1 s): %s\n", YesNo(inTime));
      std::printf("  CPU: Quintaro %.1f%% + driver host %.1f%% = %.1f%% of one core (goal: under 20%%)\n",
                  100 * l.quintaroCpu, 100 * l.hostCpu, 100 * (l.quintaroCpu + l.hostCpu));
      std::printf("  busiest threads: %s\n", l.busiest.c_str());
      allInOrder &= l.inOrder && l.back == l.written;
    }
  }
  if (idlePorts > 0 && idleSeconds > 0) {
    const auto [quintaro, host] = RunIdle(idlePorts, idleSeconds);
    std::printf("\n%d mapped ports idle for %.0f s: ", idlePorts, idleSeconds);
    if (quintaro < 0)
      std::printf("set-up failed\n");
    else
      std::printf("Quintaro %.2f%% + driver host %.2f%% = %.2f%% of one core (goal: under 1%%)\n", 100 * quintaro,
                  100 * host, 100 * (quintaro + host));
  }
  std::printf("\nevery byte arrived, in order, in every figure: %s\n", YesNo(allInOrder));
  return allInOrder ? 0 : 1;
}
