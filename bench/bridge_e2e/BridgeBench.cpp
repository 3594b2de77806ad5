// End-to-end throughput and round-trip latency of the bridge: an application on N virtual COM
// ports writes, the simulated devices echo, the application reads the bytes back. Beside it, the
// same bytes through socat bridging a pty to a plain TCP echo server, in the same run.
// Not a test: prints figures and ratios. Usage: bench_bridge_e2e [megabytes per port, default 4]
#include "ManagerHarness.h"
#include "SimDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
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
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace bridge_e2e;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double mbPerSec = 0;     // application bytes written and read back, per second, all ports
  double rttMicros = 0;    // median round trip of one byte on the first port
  bool ok = false;
};

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  unsigned x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = (x >> 24) % 5 == 0 ? 0xFA : static_cast<uint8_t>(x >> 16);
  }
  return b;
}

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
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return ok;
}

double MedianRtt(PtyApp& app, int rounds) {
  std::vector<double> v;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    if (!app.Write({static_cast<uint8_t>(i)})) return -1;
    if (app.Read(1, 2000).size() != 1) return -1;
    v.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Figures RunBridge(int ports, std::size_t bytesPerPort) {
  Figures f;
  ManagerSystem sys;
  if (!sys.Ready()) {
    std::fprintf(stderr, "bridge: %s\n", sys.Why().c_str());
    return f;
  }
  const int devices = (ports + 7) / 8;
  for (int p = 0; p < ports; ++p) {
    char key[40];
    std::snprintf(key, sizeof key, "02.7B.D3.00.01.%02X+%d", p / 8, p % 8 + 1);
    sys.comMap.emplace_back(key, 5 + p);
  }
  if (!sys.Start() || !sys.WaitLog("start transmitting successfully!", 60000)) {
    std::fprintf(stderr, "bridge: Quintaro did not start\n%s\n", sys.LogText().c_str());
    return f;
  }
  std::vector<std::unique_ptr<velto::sim::SimDevice>> sims;
  for (int d = 0; d < devices; ++d) {
    velto::sim::SimConfig c;
    c.mode = velto::sim::SimMode::Client;
    c.port = static_cast<uint16_t>(sys.localPort);
    c.mac = {0x02, 0x7B, 0xD3, 0x00, 0x01, static_cast<uint8_t>(d)};
    c.channels.clear();
    for (int ch = 1; ch <= 8 && d * 8 + ch <= ports; ++ch) c.channels.push_back(static_cast<uint8_t>(ch));
    c.echo = true;
    c.recordBytes = false;
    sims.push_back(std::make_unique<velto::sim::SimDevice>(c));
    if (!sims.back()->Start()) return f;
  }
  std::vector<std::unique_ptr<PtyApp>> apps;
  for (int p = 0; p < ports; ++p) {
    apps.push_back(std::make_unique<PtyApp>(sys.ComPath(5 + p)));
    if (!apps.back()->Open()) return f;
  }
  // Every link bound and attached: one byte round trip per port.
  for (auto& a : apps) {
    bool echoed = false;
    for (int i = 0; i < 100 && !echoed; ++i) {
      a->Write({0x00});
      echoed = a->Read(1, 100).size() == 1;
    }
    if (!echoed) return f;
    a->Read(1 << 20, 200);  // late echoes of the retries
  }
  f.rttMicros = MedianRtt(*apps[0], 200);
  double seconds = 0;
  f.ok = Pump(apps, bytesPerPort, seconds);
  f.mbPerSec = 2.0 * static_cast<double>(bytesPerPort) * ports / seconds / 1e6;
  for (auto& s : sims) s->Stop();
  sys.Stop();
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

Figures RunSocat(int ports, std::size_t bytesPerPort) {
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
    bool open = std::all_of(apps.begin(), apps.end(), [](auto& a) { return a->Open(); });
    if (open) {
      f.rttMicros = MedianRtt(*apps[0], 200);
      double seconds = 0;
      f.ok = Pump(apps, bytesPerPort, seconds);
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

}  // namespace

int main(int argc, char** argv) {
  const double mb = argc > 1 ? std::atof(argv[1]) : 4.0;
  const auto bytesPerPort = static_cast<std::size_t>(mb * (1 << 20));
  std::printf("%-6s %14s %14s %8s %14s %14s %8s\n", "ports", "bridge MB/s", "socat MB/s", "ratio",
              "bridge rtt us", "socat rtt us", "ratio");
  for (int ports : {1, 8, 64}) {
    const std::size_t perPort = ports == 64 ? bytesPerPort / 8 : bytesPerPort;
    const Figures b = RunBridge(ports, perPort);
    const Figures s = RunSocat(ports, perPort);
    std::printf("%-6d %14.2f %14.2f %8.2f %14.0f %14.0f %8.2f%s\n", ports, b.mbPerSec, s.mbPerSec,
                s.mbPerSec > 0 ? b.mbPerSec / s.mbPerSec : 0.0, b.rttMicros, s.rttMicros,
                s.rttMicros > 0 ? b.rttMicros / s.rttMicros : 0.0,
                b.ok && s.ok ? "" : "  (a run failed or lost bytes)");
    std::fflush(stdout);
  }
  return 0;
}
