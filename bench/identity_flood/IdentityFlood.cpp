// A device that keeps changing who it is, against the real Quintaro and driver host: one link
// that never reads says it is device A, then B, then A again, and so on (FA 02 mac FA FF, 10 bytes
// a change), while a witness device sends a byte every 20 ms to the application on its own port.
// Rows: A+1 on COM5, B+1 on COM6, the witness on COM7; the configuration service of all three is
// a simulated one on 127.0.0.1 that answers and counts the questions.
// Prints:
//   - how long Quintaro took to handle the changes (until a byte sent after them reached COM5);
//   - the witness's byte delay (device to application; median, p99, most) when all is quiet, while
//     the same device first sends plain data for 5 s as fast as it is taken (what the witness
//     usually meets beside a busy device), and during the flood;
//   - Quintaro's resident memory before, at its peak and after, and its CPU during the flood;
//   - the configuration questions Quintaro sent, and the line-settings frames and bytes the
//     flooding device found waiting for it when it finally read.
// Not a test: prints figures.
// Usage: bench_identity_flood [--changes N (2000000)]
#include "ManagerHarness.h"
#include "SimDevice.h"
#include "SimSettingService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace bridge_e2e;
using Clock = std::chrono::steady_clock;
using velto::sim::MacAddress;

namespace {

const MacAddress kMacA = {0x02, 0x7B, 0xD3, 0x00, 0x0A, 0x01};
const MacAddress kMacB = {0x02, 0x7B, 0xD3, 0x00, 0x0A, 0x02};
const MacAddress kMacWitness = {0x02, 0x7B, 0xD3, 0x00, 0x0A, 0x03};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string MacText(const MacAddress& m) {
  char text[20];
  std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X.%02X.%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

// A device link that reads nothing unless asked: its receive buffer is kept small, so what the
// PC sends waits in the PC.
int FloodLink(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Delays {
  double median = -1, p99 = -1, most = -1;
  std::size_t count = 0;
};

Delays Summarize(std::vector<double> v) {
  Delays d;
  d.count = v.size();
  if (v.empty()) return d;
  std::sort(v.begin(), v.end());
  d.median = v[v.size() / 2];
  d.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  d.most = v.back();
  return d;
}

// The witness sends a byte every 20 ms; the application on its port reads them. Each byte's delay
// is counted in the phase that was current when it was sent.
class Witness {
 public:
  Witness(velto::sim::SimLink& link, PtyApp& app) : m_link(link), m_app(app) {}
  void Start() {
    m_sender = std::thread([this] { Send(); });
    m_reader = std::thread([this] { Read(); });
  }
  void Stop() {
    m_stop = true;
    m_sender.join();
    m_reader.join();
  }
  void SetPhase(int phase) { m_phase = phase; }
  Delays Of(int phase) {
    std::lock_guard lock(m_mutex);
    std::vector<double> v;
    for (std::size_t i = 0; i < m_delays.size(); ++i)
      if (m_phases[i] == phase) v.push_back(m_delays[i]);
    return Summarize(v);
  }
  std::size_t Unanswered() {
    std::lock_guard lock(m_mutex);
    return m_sent.size() - m_delays.size();
  }

 private:
  void Send() {
    while (!m_stop) {
      {
        std::lock_guard lock(m_mutex);
        m_sent.push_back(Clock::now());
        m_sentPhase.push_back(m_phase);
      }
      m_link.SendData({static_cast<uint8_t>(m_sent.size())});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void Read() {
    // Bytes arrive in the order they were sent: the k-th byte read is the k-th sent.
    while (!m_stop) {
      const Bytes got = m_app.Read(1, 100);
      if (got.empty()) continue;
      const auto now = Clock::now();
      std::lock_guard lock(m_mutex);
      if (m_delays.size() >= m_sent.size()) continue;
      m_delays.push_back(Ms(now - m_sent[m_delays.size()]));
      m_phases.push_back(m_sentPhase[m_phases.size()]);
    }
  }

  velto::sim::SimLink& m_link;
  PtyApp& m_app;
  std::thread m_sender, m_reader;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_phase{0};
  std::mutex m_mutex;
  std::vector<Clock::time_point> m_sent;
  std::vector<int> m_sentPhase;
  std::vector<double> m_delays;
  std::vector<int> m_phases;
};

// Quintaro's resident memory, sampled until stopped: the peak.
class MemoryWatch {
 public:
  explicit MemoryWatch(ManagerSystem& sys) : m_sys(sys) {
    m_thread = std::thread([this] {
      while (!m_stop) {
        m_peak = std::max(m_peak.load(), m_sys.ResidentKb());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  long Stop() {
    m_stop = true;
    m_thread.join();
    return m_peak;
  }

 private:
  ManagerSystem& m_sys;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_peak{0};
};

void PrintDelays(const char* what, const Delays& d) {
  std::printf("  %s: %zu bytes, median %.1f ms, p99 %.1f ms, most %.1f ms\n", what, d.count, d.median, d.p99, d.most);
}

}  // namespace

int main(int argc, char** argv) {
  long changes = 2000000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--changes") == 0 && i + 1 < argc) changes = std::atol(argv[++i]);
  }
  changes += changes % 2;  // it ends as A

  velto::sim::SimSettingService service("127.0.0.1", 0);
  for (const MacAddress& mac : {kMacA, kMacB, kMacWitness}) {
    velto::sim::SimSettingDevice d;
    d.mac = MacText(mac);
    d.model = 0x0102;
    service.AddDevice(d);
  }
  if (!service.Start()) {
    std::fprintf(stderr, "the configuration service did not start: %s\n", service.LastError().c_str());
    return 1;
  }

  ManagerSystem sys;
  if (!sys.Ready()) {
    std::fprintf(stderr, "%s\n", sys.Why().c_str());
    return 1;
  }
  sys.comMap = {{MacText(kMacA) + "+1", 5}, {MacText(kMacB) + "+1", 6}, {MacText(kMacWitness) + "+1", 7}};
  sys.environment.push_back("VELTO_SETTING_HOSTS=127.0.0.1:" + std::to_string(service.Port()));
  if (!sys.Start() || !sys.WaitLog("start transmitting successfully!", 60000)) {
    std::fprintf(stderr, "Quintaro did not start\n%s\n", sys.LogText().c_str());
    return 1;
  }
  const long pid = sys.Pid();
  PtyApp app5(sys.ComPath(5)), app7(sys.ComPath(7));
  if (!app5.Open() || !app7.Open()) {
    std::fprintf(stderr, "the virtual ports did not open\n");
    return 1;
  }

  velto::sim::SimConfig wc;
  wc.mode = velto::sim::SimMode::Client;
  wc.port = static_cast<uint16_t>(sys.localPort);
  wc.mac = kMacWitness;
  wc.model = 0x0102;
  wc.channels = {1};
  velto::sim::SimDevice witnessDevice(wc);
  auto witnessLink = witnessDevice.Start() ? witnessDevice.WaitLink(1, 1, 15000) : nullptr;
  if (!witnessLink) {
    std::fprintf(stderr, "the witness device did not connect\n");
    return 1;
  }

  const int flood = FloodLink(sys.localPort);
  using namespace velto::sim;
  if (flood < 0 || !SendAll(flood, Join({EncodeSelectChannel(1), EncodeModel(0x0102), EncodeMac(kMacA),
                                         EncodeIdentify(), EncodeChannelData(1, {'s'})}))) {
    std::fprintf(stderr, "the flooding device did not connect\n");
    return 1;
  }
  if (app5.Read(1, 15000) != Bytes{'s'}) {
    std::fprintf(stderr, "the flooding device was not bridged to COM5\n");
    return 1;
  }

  std::printf("Quintaro (pid %ld) on 127.0.0.1:%d; one device changes between two identities %ld times (%.1f MB)\n",
              pid, sys.localPort, changes, static_cast<double>(changes) * 10 / 1e6);
  std::fflush(stdout);
  Witness witness(*witnessLink, app7);
  witness.Start();
  std::this_thread::sleep_for(std::chrono::seconds(3));

  // Plain data first, as fast as Quintaro and the application on COM5 take it, for five seconds:
  // what the witness usually meets beside a busy device.
  witness.SetPhase(1);
  std::atomic<bool> streaming{true};
  std::thread streamer([&] {
    Bytes data(64 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 250);
    const Bytes frame = EncodeChannelData(1, data);
    while (streaming && SendAll(flood, frame)) {
    }
  });
  const auto streamStart = Clock::now();
  std::size_t streamed = 0;
  while (Clock::now() - streamStart < std::chrono::seconds(5)) streamed += app5.Read(64 * 1024, 100).size();
  streaming = false;
  for (Bytes got; !(got = app5.Read(64 * 1024, 500)).empty();) streamed += got.size();
  streamer.join();
  const double streamSeconds = Ms(Clock::now() - streamStart) / 1000;
  witness.SetPhase(0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long rssBefore = sys.ResidentKb();
  const int asksBefore = service.Counts().info;
  const double cpuBefore = sys.CpuSeconds();

  MemoryWatch memory(sys);
  witness.SetPhase(2);
  const auto floodStart = Clock::now();
  std::thread flooder([&] {
    const Bytes toB = Join({EncodeMac(kMacB), EncodeIdentify()});
    const Bytes toA = Join({EncodeMac(kMacA), EncodeIdentify()});
    Bytes block;
    while (block.size() < 64 * 1024) block = Join({block, toB, toA});
    const long perBlock = static_cast<long>(block.size() / 10);
    for (long sent = 0; sent < changes; sent += perBlock) {
      const long n = std::min(perBlock, changes - sent);
      if (!SendAll(flood, Bytes(block.begin(), block.begin() + n * 10))) return;
    }
    SendAll(flood, EncodeChannelData(1, {'z'}));
  });
  const bool handled = app5.Read(1, 900000) == Bytes{'z'};
  const auto floodEnd = Clock::now();
  witness.SetPhase(3);
  flooder.join();
  const double cpuDuring = sys.CpuSeconds() - cpuBefore;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long rssPeak = memory.Stop();
  const int asks = service.Counts().info - asksBefore;

  // The flooding device reads at last: what was waiting for it.
  std::size_t bytesWaiting = 0;
  std::size_t comParas = 0;
  PcStreamDecoder decoder;
  std::vector<PcEvent> events;
  std::vector<uint8_t> buffer(64 * 1024);
  const auto readStart = Clock::now();
  for (;;) {
    pollfd p{flood, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) break;
    const ssize_t n = ::recv(flood, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    bytesWaiting += static_cast<std::size_t>(n);
    events.clear();
    decoder.Feed(buffer.data(), static_cast<std::size_t>(n), events);
    for (const PcEvent& e : events) comParas += e.kind == PcEventKind::ComPara ? 1 : 0;
  }
  const double readSeconds = std::chrono::duration<double>(Clock::now() - readStart).count() - 1;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  witness.Stop();
  const long rssAfter = sys.ResidentKb();

  std::printf("  changes handled: %s after %.1f s; Quintaro's CPU meanwhile %.1f s\n", handled ? "all" : "NOT all",
              Ms(floodEnd - floodStart) / 1000, cpuDuring);
  std::printf("  plain data first: %.1f MB reached COM5 in %.1f s\n", static_cast<double>(streamed) / 1e6,
              streamSeconds);
  PrintDelays("witness, quiet", witness.Of(0));
  PrintDelays("witness beside the plain data", witness.Of(1));
  PrintDelays("witness during the flood", witness.Of(2));
  std::printf("  witness bytes never delivered: %zu\n", witness.Unanswered());
  std::printf("  Quintaro's memory: %.1f MB before, %.1f MB at the peak, %.1f MB after\n", rssBefore / 1024.0,
              rssPeak / 1024.0, rssAfter / 1024.0);
  std::printf("  configuration questions sent: %d\n", asks);
  std::printf("  waiting for the flooding device: %zu bytes with %zu line-settings frames (read in %.1f s)\n",
              bytesWaiting, comParas, readSeconds);

  ::close(flood);
  witnessDevice.Stop();
  service.Stop();
  sys.Stop();
  return handled ? 0 : 2;
}
