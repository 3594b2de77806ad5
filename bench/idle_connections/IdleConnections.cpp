// The real Quintaro, transmitting, under a descriptor limit of 1024, while 1,500 connections that
// never identify themselves are held open against its listener (a port scanner, a broken device,
// a flood). Prints, beside the goals:
//   - Quintaro's open descriptors and CPU while they are held (goal: under 5% of one core);
//   - how many of them it has closed, and the log lines it wrote about them;
//   - whether a real device that connects meanwhile is accepted and bridged: an application on
//     its virtual COM port writes a byte and reads the device's echo (goal: it is).
// Not a test: prints figures.
// Usage: bench_idle_connections [--idle N (1500)] [--limit N (1024)] [--seconds S (10)]
#include "ManagerHarness.h"
#include "SimDevice.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace bridge_e2e;
using Clock = std::chrono::steady_clock;

namespace {

int Descriptors(long pid) {
  int count = 0;
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(path.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++count;
    closedir(d);
  }
  return count;
}

// The share of one core Quintaro took over the next seconds.
double CpuShare(const ManagerSystem& sys, int seconds) {
  const double before = sys.CpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return (sys.CpuSeconds() - before) / wall;
}

int IdleConnection(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// How many of the connections the other side has closed (end of file or reset).
int ClosedByPeer(const std::vector<int>& fds) {
  int closed = 0;
  for (int fd : fds) {
    char b;
    const ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
  }
  return closed;
}

int Option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int idle = Option(argc, argv, "--idle", 1500);
  const int limit = Option(argc, argv, "--limit", 1024);
  const int seconds = Option(argc, argv, "--seconds", 10);

  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < static_cast<rlim_t>(idle + 256)) {
    std::fprintf(stderr, "the hard descriptor limit (%llu) is below the %d connections held\n",
                 static_cast<unsigned long long>(own.rlim_max), idle);
    return 1;
  }

  ManagerSystem sys;
  if (!sys.Ready()) {
    std::fprintf(stderr, "%s\n", sys.Why().c_str());
    return 1;
  }
  sys.comMap.emplace_back("02.7B.D3.00.09.00+1", 5);
  // Quintaro (and the driver host it starts) inherit the tight limit; this process takes its own
  // back for the idle connections.
  rlimit tight = own;
  tight.rlim_cur = static_cast<rlim_t>(limit);
  setrlimit(RLIMIT_NOFILE, &tight);
  const bool started = sys.Start();
  rlimit wide = own;
  wide.rlim_cur = own.rlim_max;
  setrlimit(RLIMIT_NOFILE, &wide);
  if (!started || !sys.WaitLog("start transmitting successfully!", 60000)) {
    std::fprintf(stderr, "Quintaro did not start\n%s\n", sys.LogText().c_str());
    return 1;
  }
  const long pid = sys.Pid();
  std::printf("Quintaro under a limit of %d descriptors, listening on 127.0.0.1:%d\n", limit, sys.localPort);
  const int descriptorsBefore = Descriptors(pid);
  const double idleCpu = CpuShare(sys, 2);
  std::printf("  before:  %d descriptors, CPU %.1f%% of one core\n", descriptorsBefore, 100 * idleCpu);

  const auto floodStart = Clock::now();
  std::vector<int> held;
  int refused = 0;
  for (int i = 0; i < idle; ++i) {
    const int fd = IdleConnection(sys.localPort);
    if (fd < 0)
      ++refused;
    else
      held.push_back(fd);
  }
  const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
  std::printf("  %zu idle connections made in %.1f s (%d refused by the kernel)\n", held.size(), floodSeconds, refused);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double heldCpu = CpuShare(sys, seconds);
  const int descriptorsHeld = Descriptors(pid);
  std::printf("  while held: %d descriptors (limit %d), CPU %.1f%% of one core over %d s   goal: under 5%%  %s\n",
              descriptorsHeld, limit, 100 * heldCpu, seconds, heldCpu < 0.05 ? "met" : "MISSED");
  std::printf("  closed by Quintaro so far: %d of %zu\n", ClosedByPeer(held), held.size());

  // A real device dials in while the idle connections are still held.
  velto::sim::SimConfig c;
  c.mode = velto::sim::SimMode::Client;
  c.port = static_cast<uint16_t>(sys.localPort);
  c.mac = {0x02, 0x7B, 0xD3, 0x00, 0x09, 0x00};
  c.channels = {1};
  c.echo = true;
  c.recordBytes = false;
  velto::sim::SimDevice device(c);
  const auto dial = Clock::now();
  bool echoed = false;
  double echoMs = 0;
  if (device.Start()) {
    PtyApp app(sys.ComPath(5));
    while (app.Open() && !echoed && Clock::now() - dial < std::chrono::seconds(60)) {
      app.Write({0x42});
      echoed = app.Read(1, 200) == Bytes{0x42};
    }
    echoMs = std::chrono::duration<double, std::milli>(Clock::now() - dial).count();
  }
  std::printf("  a real device dialled in meanwhile: %s   goal: accepted  %s\n",
              echoed ? ("bridged, first echo after " + std::to_string(static_cast<int>(echoMs)) + " ms").c_str()
                     : "NOT bridged within 60 s",
              echoed ? "met" : "MISSED");
  std::printf("  descriptors now: %d; idle connections closed by Quintaro: %d of %zu\n", Descriptors(pid),
              ClosedByPeer(held), held.size());

  int lines = 0;
  for (const auto& line : sys.Log()) {
    if (line.find("Ombrelis:") == std::string::npos) continue;
    if (++lines <= 5) std::printf("  log: %s\n", line.c_str());
  }
  std::printf("  log lines about connections: %d\n", lines);

  for (int fd : held) close(fd);
  device.Stop();
  sys.Stop();
  return echoed && heldCpu < 0.05 ? 0 : 2;
}
