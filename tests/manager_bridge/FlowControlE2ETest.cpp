// Flow control through the real Quintaro, driver host and simulated devices: a side that stops
// reading holds back only its own peer, the manager's memory stays flat, and nothing is lost.
#include "BridgeE2EFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace bridge_e2e;
using velto::sim::PcEvent;
using velto::sim::PcEventKind;
using velto::sim::SimConfig;
using velto::sim::SimDevice;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kMemoryGrowthLimitKb = 100 * 1024;

// Byte i of a numbered stream: one byte in eight is 0xFA, so the escapes are exercised too.
uint8_t PatternByte(uint64_t i, uint64_t seed) {
  const uint64_t x = (i + seed * 0x100000000ull) * 0x9E3779B97F4A7C15ull;
  return (x >> 61) == 0 ? 0xFA : static_cast<uint8_t>(x >> 40);
}

Bytes Pattern(uint64_t from, std::size_t n, uint64_t seed) {
  Bytes b(n);
  for (std::size_t k = 0; k < n; ++k) b[k] = PatternByte(from + k, seed);
  return b;
}

// Checks the device's received channel data against the pattern as it arrives (nothing kept).
struct StreamCheck {
  std::atomic<uint64_t> count{0};
  std::atomic<bool> wrong{false};
  uint64_t seed = 0;
  void Feed(const Bytes& bytes) {
    uint64_t at = count.load();
    for (uint8_t b : bytes) {
      if (b != PatternByte(at, seed)) wrong = true;
      ++at;
    }
    count = at;
  }
};

// The manager's resident memory, sampled; the highest seen.
struct MemoryWatch {
  explicit MemoryWatch(ManagerSystem& sys) : m_sys(sys), start(sys.ResidentKb()), peak(start) {}
  void Sample() { peak = std::max(peak, m_sys.ResidentKb()); }
  long Growth() const { return peak - start; }
  ManagerSystem& m_sys;
  long start, peak;
};

// Waits (sampling memory every 50 ms) until done() or the time is up.
bool WaitWhileSampling(MemoryWatch& memory, const std::function<bool()>& done, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    memory.Sample();
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  memory.Sample();
  return true;
}

// A server that takes a connection and closes it: the manager dials it on every tick of its
// 1-second reconnect timer, so the accepts show that the window thread's timers keep running.
class TickListener {
 public:
  TickListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ::close(c);
        std::lock_guard lock(m_lock);
        m_accepts.push_back(Clock::now());
      }
    });
  }
  ~TickListener() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  int Port() const { return m_port; }
  // The longest pause between two accepts inside [from, to], counting from `from` and up to `to`.
  std::chrono::milliseconds LongestGap(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(m_lock);
    Clock::time_point last = from;
    Clock::duration longest{};
    for (auto t : m_accepts) {
      if (t < from || t > to) continue;
      longest = std::max(longest, t - last);
      last = t;
    }
    longest = std::max(longest, to - last);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
  }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<Clock::time_point> m_accepts;
};

class FlowControlE2E : public BridgeE2E {
 protected:
  void SetUp() override {
    BridgeE2E::SetUp();
    // The sanitizer keeps freed memory in a quarantine of 256 MB, which would count as growth
    // here: a small one keeps the memory bound meaningful in that build too (a plain build
    // ignores the setting).
    const char* asan = std::getenv("ASAN_OPTIONS");
    sys.environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=4");
  }
  std::shared_ptr<velto::sim::SimLink> ReadyLink(SimDevice& device, uint8_t channel) {
    auto link = device.WaitLink(channel, 1, 15000);
    if (link && !link->WaitUntil([&] { return link->Count(PcEventKind::ComPara) >= 1; }, 15000)) return nullptr;
    return link;
  }
};

TEST_F(FlowControlE2E, DeviceThatStopsReadingHoldsTheApplicationBackAndGets64MegabytesInOrder) {
  constexpr std::size_t kTotal = 64u << 20;
  sys.comMap = {{"02.7B.D3.00.00.01+1", 5}};
  StartManager();
  PtyApp app(sys.ComPath(5));
  ASSERT_TRUE(app.Open());
  StreamCheck check;
  check.seed = 1;
  SimConfig c = ClientDevice(sys.localPort, kMacA, {1});
  c.recordBytes = false;
  c.onEvent = [&](uint8_t, const PcEvent& e) {
    if (e.kind == PcEventKind::Data) check.Feed(e.bytes);
  };
  SimDevice device(c);
  ASSERT_TRUE(device.Start());
  auto link = ReadyLink(device, 1);
  ASSERT_TRUE(link);
  link->SetReading(false);
  MemoryWatch memory(sys);
  ASSERT_GT(memory.start, 0);

  // The application writes all 64 MB as fast as the port takes them (non-blocking: EAGAIN and
  // a wait for room when the port is full).
  std::atomic<std::size_t> written{0};
  std::atomic<int> refusals{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (written < kTotal && !stop) {
      const std::size_t base = written;
      const Bytes chunk = Pattern(base, std::min<std::size_t>(64 * 1024, kTotal - base), 1);
      std::size_t off = 0;
      while (off < chunk.size() && !stop) {
        const ssize_t n = ::write(app.Fd(), chunk.data() + off, chunk.size() - off);
        if (n > 0) {
          off += static_cast<std::size_t>(n);
          written += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          ++refusals;
          pollfd p{app.Fd(), POLLOUT, 0};
          ::poll(&p, 1, 50);
        } else {
          stop = true;
        }
      }
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      if (t.joinable()) t.join();
    }
  } joinWriter{stop, writer};

  // Held: the writes stop making progress for two seconds well before the end.
  std::size_t last = written;
  auto lastMove = Clock::now();
  ASSERT_TRUE(WaitWhileSampling(
      memory,
      [&] {
        if (written != last) {
          last = written;
          lastMove = Clock::now();
        }
        return Clock::now() - lastMove > std::chrono::seconds(2);
      },
      60000))
      << "the application was never held back: " << written;
  EXPECT_LT(written.load(), kTotal / 4);
  EXPECT_GT(refusals.load(), 0);
  EXPECT_LT(memory.Growth(), kMemoryGrowthLimitKb);

  link->SetReading(true);
  EXPECT_TRUE(WaitWhileSampling(
      memory, [&] { return check.count >= kTotal || check.wrong; }, 180000))
      << check.count << " of " << kTotal;
  EXPECT_EQ(written.load(), kTotal);
  EXPECT_EQ(check.count.load(), kTotal);
  EXPECT_FALSE(check.wrong.load()) << "bytes out of order or changed";
  EXPECT_LT(memory.Growth(), kMemoryGrowthLimitKb) << memory.start << " KiB at start, peak " << memory.peak;
}

TEST_F(FlowControlE2E, ApplicationThatDoesNotReadHoldsBackOnlyItsOwnDevice) {
  constexpr std::size_t kTotal = 16u << 20;
  TickListener ticks;
  sys.comMap = {{"02.7B.D3.00.00.01+1", 5}, {"02.7B.D3.00.00.01+2", 6}};
  sys.servers = {"127.0.0.1:" + std::to_string(ticks.Port())};
  sys.reconnectMs = 1000;
  StartManager();
  PtyApp slow(sys.ComPath(5));
  PtyApp busy(sys.ComPath(6));
  ASSERT_TRUE(slow.Open() && busy.Open());
  SimConfig c = ClientDevice(sys.localPort, kMacA, {1, 2});
  c.echo = true;  // port 2's round trips
  c.recordBytes = false;
  SimDevice device(c);
  ASSERT_TRUE(device.Start());
  auto flood = ReadyLink(device, 1);
  auto echo = ReadyLink(device, 2);
  ASSERT_TRUE(flood && echo);
  MemoryWatch memory(sys);

  for (std::size_t off = 0; off < kTotal; off += 64 * 1024)
    flood->SendData(Pattern(off, std::min<std::size_t>(64 * 1024, kTotal - off), 2));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the port's queue fills, the link pauses

  const auto from = Clock::now();
  std::vector<long> roundTripsMs;
  for (int i = 0; i < 40; ++i) {
    const Bytes ping = Pattern(static_cast<uint64_t>(i) * 16, 16, 3);
    const auto sent = Clock::now();
    ASSERT_TRUE(busy.Write(ping));
    const Bytes back = busy.Read(ping.size(), 10000);
    roundTripsMs.push_back(
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count()));
    ASSERT_EQ(back, ping) << "round trip " << i;
    if (roundTripsMs.back() >= 1000) break;  // stalled: no need to measure forty of them
    memory.Sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto to = Clock::now();
  EXPECT_FALSE(flood->SendQueueEmpty()) << "the device was not held back";
  std::sort(roundTripsMs.begin(), roundTripsMs.end());
  EXPECT_LT(roundTripsMs[roundTripsMs.size() / 2], 50) << "median round trip";
  EXPECT_LT(roundTripsMs.back(), 1000) << "slowest round trip";
  EXPECT_LT(ticks.LongestGap(from, to).count(), 2500) << "the 1-second timer stalled";

  // The application reads at last: all 16 MB, in order.
  const Bytes got = slow.Read(kTotal, 120000);
  memory.Sample();
  ASSERT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == Pattern(0, kTotal, 2)) << "bytes out of order or changed";
  EXPECT_LT(memory.Growth(), kMemoryGrowthLimitKb);
}

}  // namespace
