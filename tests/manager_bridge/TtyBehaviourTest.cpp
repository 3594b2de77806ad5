// A virtual COM port is a tty like any other: the same input-mode cases (canonical reads, icrnl,
// XON/XOFF) and the loopback behaviour a serial library relies on (a write time-out while the
// device holds output with XOFF, reading a line) run on a bridged port (the real Quintaro, the
// driver host and an echoing simulated device) and on a plain pty whose master echoes, and must
// give the same results.
#include "ManagerHarness.h"
#include "SimDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

using namespace bridge_e2e;
using Clock = std::chrono::steady_clock;

namespace {

// Generous: the bridged loopback crosses two processes and TCP, maybe on a loaded machine.
constexpr int kArriveMs = 15000;
// How long something that must not happen is given to happen anyway.
constexpr int kQuietMs = 1000;

constexpr unsigned char kXon = 0x11;
constexpr unsigned char kXoff = 0x13;

// A plain pty whose master sends back whatever arrives, as a device on a loopback plug would.
class EchoPty {
 public:
  EchoPty() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0) return;
    m_slavePath = name;
    // Keeps the slave's settings alive between the application's opens.
    m_keep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    m_pump = std::thread([this] {
      unsigned char buf[4096];
      while (!m_stop) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) (void)!::write(m_master, buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~EchoPty() {
    m_stop = true;
    if (m_pump.joinable()) m_pump.join();
    if (m_keep >= 0) ::close(m_keep);
    if (m_master >= 0) ::close(m_master);
  }
  const std::string& SlavePath() const { return m_slavePath; }

 private:
  int m_master = -1;
  int m_keep = -1;
  std::string m_slavePath;
  std::atomic<bool> m_stop{false};
  std::thread m_pump;
};

// An application on the port, with the line library calls of a serial program.
class TtyApp {
 public:
  explicit TtyApp(const std::string& path) { m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }
  ~TtyApp() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Open() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }

  // Raw 8N1 plus the given input and local flags.
  bool Configure(tcflag_t iflag, tcflag_t lflag) {
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_iflag |= iflag;
    t.c_lflag |= lflag;
    t.c_cc[VERASE] = 0x7F;
    t.c_cc[VSTART] = kXon;
    t.c_cc[VSTOP] = kXoff;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(m_fd, TCSANOW, &t) == 0 && ::tcflush(m_fd, TCIOFLUSH) == 0;
  }

  // As a serial library writes with a write time-out: waits for room, writes what fits; the
  // count written when the time ran out first.
  std::size_t Write(const std::string& data, int timeoutMs) {
    std::size_t done = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < data.size()) {
      const ssize_t n = ::write(m_fd, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{m_fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
    return done;
  }

  // One read() call once the port is readable: in canonical mode, one line. Empty after the time-out.
  std::string ReadOnce(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return {};
    char buf[4096];
    const ssize_t n = ::read(m_fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  // Reads byte by byte up to and with '\n', as a line reader with a read time-out does.
  std::string ReadLine(int timeoutMs) {
    std::string line;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.empty() || line.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char c;
      if (::read(m_fd, &c, 1) == 1) line.push_back(c);
    }
    return line;
  }

  bool Readable(int waitMs) {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0;
  }
  bool Writable(int waitMs) {
    pollfd p{m_fd, POLLOUT, 0};
    return ::poll(&p, 1, waitMs) > 0 && (p.revents & POLLOUT);
  }
  // Waits until the port's output is held (no room to write) or the time-out passes.
  bool WaitHeld(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      if (!Writable(0)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int m_fd = -1;
};

// What the cases gave on one port; the two ports must agree on every field.
struct Outcome {
  std::string canonicalBeforeNewline;  // what a canonical read gave before the line ended
  std::string canonicalLine;           // "ab", DEL, "c\n" sent
  std::string icrnlLines;              // "abc\rdef\r" sent, two canonical reads
  bool heldByXoff = false;             // output stopped once the XOFF came back
  int writeWhileHeld = 0;              // errno of a non-blocking write while held
  bool resumedByXon = false;           // output running again after XON went out and came back
  std::string afterXon;                // what came back after that
  std::size_t timedOutWrite = 0;       // bytes a write with a 500 ms time-out got out while held
  std::string lines;                   // two lines read back by a line reader
  std::string trace;                   // where a case stopped early

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{before newline '" << o.canonicalBeforeNewline << "', line '" << o.canonicalLine << "', icrnl '"
            << o.icrnlLines << "', held " << o.heldByXoff << ", errno " << o.writeWhileHeld << ", resumed "
            << o.resumedByXon << ", after '" << o.afterXon << "', timed-out write " << o.timedOutWrite << ", lines '"
            << o.lines << "', trace '" << o.trace << "'}";
}

Outcome RunCases(const std::string& path) {
  Outcome o;
  TtyApp app(path);
  if (!app.Open()) {
    o.trace = "open";
    return o;
  }

  // Canonical: nothing is readable before the newline; the erase character edits the line; the
  // whole line comes in one read.
  if (!app.Configure(0, ICANON)) o.trace += " canon-set";
  app.Write(std::string("ab\x7f", 3), kArriveMs);
  if (app.Readable(kQuietMs)) o.canonicalBeforeNewline = app.ReadOnce(0);
  app.Write("c\n", kArriveMs);
  o.canonicalLine = app.ReadOnce(kArriveMs);

  // icrnl (with the rest of a sane line discipline, no echo): a carriage return ends a line as
  // a newline.
  if (!app.Configure(ICRNL, ICANON)) o.trace += " icrnl-set";
  app.Write("abc\rdef\r", kArriveMs);
  o.icrnlLines = app.ReadOnce(kArriveMs);
  o.icrnlLines += app.ReadOnce(kArriveMs);

  // XON/XOFF: the XOFF that comes back holds the application's output; an XON sent by the
  // kernel (input flow on) comes back and frees it. Neither reaches the application.
  if (!app.Configure(IXON, 0)) o.trace += " ixon-set";
  app.Write(std::string(1, static_cast<char>(kXoff)), kArriveMs);
  o.heldByXoff = app.WaitHeld(kArriveMs);
  if (o.heldByXoff) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const char x = 'x';
    o.writeWhileHeld = ::write(app.Fd(), &x, 1) < 0 ? errno : 0;
    o.timedOutWrite = app.Write("held", 500);
    ::tcflow(app.Fd(), TCION);
    o.resumedByXon = app.Writable(kArriveMs);
  }
  app.Write("yz", kArriveMs);
  while (o.afterXon.size() < 2) {
    const std::string got = app.ReadOnce(kArriveMs);
    if (got.empty()) break;
    o.afterXon += got;
  }

  // A line reader on the loopback, with a write time-out that is never reached.
  if (!app.Configure(0, 0)) o.trace += " raw-set";
  if (app.Write("first line\nsecond", 5000) != 17) o.trace += " write";
  o.lines = app.ReadLine(kArriveMs);
  app.Write(" line\n", 5000);
  o.lines += app.ReadLine(kArriveMs);
  return o;
}

Outcome Expected() {
  Outcome o;
  o.canonicalLine = "ac\n";
  o.icrnlLines = "abc\ndef\n";
  o.heldByXoff = true;
  o.writeWhileHeld = EAGAIN;
  o.resumedByXon = true;
  o.afterXon = "yz";
  o.timedOutWrite = 0;
  o.lines = "first line\nsecond line\n";
  return o;
}

TEST(TtyBehaviour, PlainPtyLoopback) {
  EchoPty pty;
  ASSERT_FALSE(pty.SlavePath().empty());
  EXPECT_EQ(RunCases(pty.SlavePath()), Expected());
}

TEST(TtyBehaviour, BridgedVirtualPortBehavesAsThePlainPty) {
  ManagerSystem sys;
  ASSERT_TRUE(sys.Ready()) << sys.Why();
  sys.comMap = {{"02.7B.D3.00.00.01+1", 5}};
  ASSERT_TRUE(sys.Start());
  ASSERT_TRUE(sys.WaitLog("start transmitting successfully!", 30000)) << sys.LogText();

  velto::sim::SimConfig c;
  c.mode = velto::sim::SimMode::Client;
  c.port = static_cast<uint16_t>(sys.localPort);
  c.mac = {0x02, 0x7B, 0xD3, 0x00, 0x00, 0x01};
  c.model = 0x0102;
  c.echo = true;
  velto::sim::SimDevice device(c);
  ASSERT_TRUE(device.Start()) << device.LastError();
  auto link = device.WaitLink(1, 1, kArriveMs);
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->WaitUntil([&] { return link->Count(velto::sim::PcEventKind::ComPara) >= 1; }, kArriveMs));

  // The cases change input and local modes only: the device hears of no line settings change.
  const std::size_t notices = link->Count(velto::sim::PcEventKind::ComPara);
  Outcome bridged = RunCases(sys.ComPath(5));
  EXPECT_EQ(link->Count(velto::sim::PcEventKind::ComPara), notices);
  EchoPty pty;
  EXPECT_EQ(bridged, RunCases(pty.SlavePath()));
  EXPECT_EQ(bridged, Expected());
  // The device saw the flow characters as data, as a device on a real line would.
  const Bytes sent = link->DataReceived();
  EXPECT_NE(std::find(sent.begin(), sent.end(), kXoff), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), kXon), sent.end());

  EXPECT_EQ(sys.Stop(), 0);
  const std::string log = sys.LogText();
  EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
  EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
}

}  // namespace
