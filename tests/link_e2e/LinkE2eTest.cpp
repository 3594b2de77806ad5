// End-to-end: the link library on the Qt main loop against simulated device servers on
// 127.0.0.1. The library runs on this thread; every wait pumps the loop and is bounded.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <gtest/gtest.h>

#include "Ombrelis.h"
#include "SimDevice.h"

using namespace velto::sim;

namespace {

// ---- what the library reports through its callbacks -------------------------------------

enum class Cb { Connected, Closed, Error, Config, Data, Switch };

struct CbEvent {
  Cb kind;
  int id = 0;
  int a = 0;  // Error: code; Data: channel; Switch: line
  int b = 0;  // Switch: value
  Bytes bytes = {};
};

struct Recorder {
  std::mutex mutex;
  std::vector<CbEvent> events;
  std::thread::id mainThread;
  int faults = 0;                            // callbacks off the loading thread, or with an impossible length
  std::function<void(const CbEvent&)> hook;  // runs inside the callback, after recording

  void Reset() {
    std::lock_guard lock(mutex);
    events.clear();
    faults = 0;
    hook = nullptr;
  }
  void Add(CbEvent e, bool sane) {
    {
      std::lock_guard lock(mutex);
      if (!sane || std::this_thread::get_id() != mainThread) ++faults;
      events.push_back(e);
    }
    if (hook) hook(e);
  }
  std::vector<CbEvent> Of(Cb kind, int id = 0) {
    std::lock_guard lock(mutex);
    std::vector<CbEvent> out;
    for (auto& e : events)
      if (e.kind == kind && (id == 0 || e.id == id)) out.push_back(e);
    return out;
  }
  size_t Count(Cb kind, int id = 0) { return Of(kind, id).size(); }
  Bytes Data(int id, int channel) {
    Bytes out;
    for (auto& e : Of(Cb::Data, id))
      if (e.a == channel) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
  }
  size_t DataSize(int id) {
    size_t n = 0;
    for (auto& e : Of(Cb::Data, id)) n += e.bytes.size();
    return n;
  }
  std::vector<CbEvent> All() {
    std::lock_guard lock(mutex);
    return events;
  }
};

Recorder g_rec;

void OnConnected(int id) { g_rec.Add({Cb::Connected, id}, id != 0); }
void OnClosed(int id) { g_rec.Add({Cb::Closed, id}, id != 0); }
void OnError(int id, int error) { g_rec.Add({Cb::Error, id, error}, id != 0); }
void OnConfig(int id, const BYTE* block, int length) {
  bool sane = block && length == 512;
  g_rec.Add({Cb::Config, id, length, 0, sane ? Bytes(block, block + length) : Bytes{}}, sane);
}
void OnData(int id, int channel, const BYTE* data, int length) {
  bool sane = data && length > 0 && channel >= 1 && channel <= 8;
  g_rec.Add({Cb::Data, id, channel, 0, sane ? Bytes(data, data + length) : Bytes{}}, sane);
}
void OnSwitch(int id, int line, int value) { g_rec.Add({Cb::Switch, id, line, value}, true); }

// ---- waiting with the loop pumped ---------------------------------------------------------

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;  // wakes the loop so that state changed by other threads is seen promptly
  tick.start(5);
  while (!pred()) {
    if (clock.elapsed() > timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// ---- process facts ------------------------------------------------------------------------

std::vector<int> OpenFds() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  return fds;
}

// Listening TCP ports of this process: how a test learns the ephemeral port the library took.
std::set<uint16_t> ListeningPorts() {
  std::set<uint16_t> ports;
  for (int fd : OpenFds()) {
    struct stat st;
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_in addr{};
    socklen_t alen = sizeof addr;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0 || addr.sin_family != AF_INET) continue;
    ports.insert(ntohs(addr.sin_port));
  }
  return ports;
}

// A 127.0.0.1 port that nothing listens on. It stays bound (without listening) for the rest of the
// process, so no other process can take it and no connect can pick it as its own source port.
uint16_t ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

MacAddress Mac(uint8_t last) { return {0x00, 0x11, 0x22, 0x33, 0x44, last}; }

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = (rng() % 6 == 0) ? 0xFA : static_cast<uint8_t>(rng());
  return out;
}

// ---- fixture ------------------------------------------------------------------------------

class LinkE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec.mainThread = std::this_thread::get_id();
    CloseAllConnect();
    StopListen();
    SetSocket(0);
    g_rec.Reset();
    ASSERT_EQ(SetCallback(OnConnected, OnClosed, OnError, OnConfig, OnData, OnSwitch), 1);
    ASSERT_TRUE(Listen());
  }

  void TearDown() override {
    g_rec.hook = nullptr;
    CloseAllConnect();
    StopListen();
    SetSocket(0);
    m_devices.clear();
    EXPECT_EQ(g_rec.faults, 0) << "a callback ran off the loading thread or with a bad length";
  }

  bool Listen() {
    m_port = 0;
    std::set<uint16_t> before = ListeningPorts();
    if (StartListen("127.0.0.1", 0) != 1) return false;
    for (uint16_t p : ListeningPorts())
      if (!before.count(p)) m_port = p;
    return m_port != 0;
  }

  // A device of one channel that connects to the library's listener.
  SimConfig Client(uint8_t channel, MacAddress mac) {
    SimConfig c;
    c.mode = SimMode::Client;
    c.host = "127.0.0.1";
    c.port = m_port;
    c.channels = {channel};
    c.mac = mac;
    c.model = 0x0104;
    return c;
  }

  SimDevice& Start(SimConfig c) {
    m_devices.push_back(std::make_unique<SimDevice>(std::move(c)));
    EXPECT_TRUE(m_devices.back()->Start()) << m_devices.back()->LastError();
    return *m_devices.back();
  }

  // Waits for the n-th connected callback and returns its id (0 on time-out).
  int Connected(size_t n = 1) {
    if (!PumpUntil([&] { return g_rec.Count(Cb::Connected) >= n; })) return 0;
    return g_rec.Of(Cb::Connected)[n - 1].id;
  }

  uint16_t m_port = 0;
  std::vector<std::unique_ptr<SimDevice>> m_devices;
};

// ---- identification -----------------------------------------------------------------------

TEST_F(LinkE2e, IdentificationReportsChannelMacModelAndKnownSwitchLines) {
  SimConfig c = Client(3, {0x00, 0x11, 0x22, 0x33, 0x44, 0x5A});
  c.model = 0x1234;
  c.switches = {
      {1, 0, 1},  // output, value 1: reported
      {2, 1, 0},  // input, value 0: reported
      {5, 0, 3},  // direction known, value not: not reported
      {7, 3, 1},  // value known, direction not: not reported
  };
  SimDevice& dev = Start(c);
  int id = Connected();
  ASSERT_NE(id, 0);
  PumpFor(50);

  EXPECT_EQ(g_rec.Count(Cb::Connected), 1u);
  EXPECT_EQ(GetCOM(id), 3);
  EXPECT_EQ(GetModel(id), 0x1234);
  BYTE mac[6];
  ASSERT_EQ(GetMAC(id, mac, 6), 6);
  char text[20];
  ASSERT_EQ(mac_ntoa(mac, 6, text, sizeof text), 17);
  EXPECT_STREQ(text, "00.11.22.33.44.5A");
  EXPECT_EQ(static_cast<DWORD>(GetPeerIP(id)), 0x7F000001u);
  EXPECT_EQ(GetPeerPort(id), dev.Link(3)->LocalPort());
  EXPECT_EQ(GetLocalPort(id), m_port);

  // Known lines are reported once each, in ascending order, after the connected callback.
  auto all = g_rec.All();
  std::vector<std::pair<int, int>> switches;
  for (auto& e : all)
    if (e.kind == Cb::Switch) switches.emplace_back(e.a, e.b);
  EXPECT_EQ(switches, (std::vector<std::pair<int, int>>{{1, 1}, {2, 0}}));
  EXPECT_EQ(all.front().kind, Cb::Connected);
  EXPECT_EQ(GetSwitchDirection(id, 5), 0);
  EXPECT_EQ(GetSwitchValue(id, 5), 3);
  EXPECT_EQ(GetSwitchValue(id, 7), 1);
  EXPECT_EQ(GetSwitchDirection(id, 7), 3);

  // After identification a value change is reported at once; line numbers 0 and 129 are
  // consumed without effect and do not disturb what follows.
  Bytes frames = EncodeSwitchValue(0, 1);
  for (const Bytes& f : {EncodeSwitchValue(129, 1), EncodeSwitchDirection(0, 1), EncodeSwitchValue(2, 1)})
    frames.insert(frames.end(), f.begin(), f.end());
  dev.Link(3)->SendRaw(frames);
  ASSERT_TRUE(PumpUntil([&] { return g_rec.Count(Cb::Switch) == 3; }));
  PumpFor(50);
  EXPECT_EQ(g_rec.Count(Cb::Switch), 3u);
  EXPECT_EQ(g_rec.Of(Cb::Switch).back().a, 2);
  EXPECT_EQ(g_rec.Of(Cb::Switch).back().b, 1);
  EXPECT_EQ(g_rec.Count(Cb::Error), 0u);
}

// ---- data both ways -----------------------------------------------------------------------

TEST_F(LinkE2e, SendToComFramesDataForTheLinksChannelWithFaEscaped) {
  SimDevice& dev = Start(Client(2, Mac(1)));
  int id = Connected();
  ASSERT_NE(id, 0);
  auto link = dev.Link(2);

  const BYTE data[] = {0x01, 0xFA, 0x02};
  EXPECT_EQ(SendToCOM(id, 0, data, 3), 1);  // the frame carries the link's channel either way
  EXPECT_EQ(SendToCOM(id, 9, data, 3), 0);
  EXPECT_EQ(SendToCOM(id, 2, data, 0), 0);
  EXPECT_EQ(SendToCOM(id, 2, nullptr, 3), 0);
  ASSERT_TRUE(PumpUntil([&] { return link->DataCount() >= 3; }));
  PumpFor(50);
  EXPECT_TRUE(Contains(link->Received(), {0xFA, 0x01, 0x02, 0x01, 0xFA, 0x00, 0x02}));
  EXPECT_EQ(link->DataReceived(), Bytes(data, data + 3));

  // Device to PC: 0xFA arrives unescaped.
  link->SendData({0x41, 0xFA, 0x42});
  ASSERT_TRUE(PumpUntil([&] { return g_rec.DataSize(id) >= 3; }));
  EXPECT_EQ(g_rec.Data(id, 2), (Bytes{0x41, 0xFA, 0x42}));
}

TEST_F(LinkE2e, BulkDataSentFromAnotherThreadIsEchoedIntact) {
  SimConfig c = Client(4, Mac(2));
  c.echo = true;
  SimDevice& dev = Start(c);
  int id = Connected();
  ASSERT_NE(id, 0);

  // Enough to fill many 1000-byte send chunks and 2048-byte receives, a sixth of it 0xFA.
  const Bytes payload = RandomBytes(60000, 7);
  std::atomic<bool> sendFailed{false};
  std::thread sender([&] {
    for (size_t off = 0; off < payload.size(); off += 777) {
      int n = static_cast<int>(std::min<size_t>(777, payload.size() - off));
      if (SendToCOM(id, 4, payload.data() + off, n) != 1) sendFailed = true;
    }
  });
  bool done = PumpUntil([&] { return g_rec.DataSize(id) >= payload.size(); }, 10000);
  sender.join();
  ASSERT_FALSE(sendFailed);
  ASSERT_TRUE(done) << "echoed " << g_rec.DataSize(id) << " of " << payload.size();
  EXPECT_EQ(dev.Link(4)->DataReceived(), payload);
  EXPECT_EQ(g_rec.Data(id, 4), payload);
  EXPECT_EQ(g_rec.Count(Cb::Error), 0u);
}

TEST_F(LinkE2e, FrameSplitAtEveryBytePositionDecodesTheSame) {
  SimDevice& dev = Start(Client(1, Mac(3)));
  int id = Connected();
  ASSERT_NE(id, 0);
  auto link = dev.Link(1);

  // Data with escapes, a device keepalive and a channel switch; it ends on FA 00 so the last
  // split leaves a lone 0xFA at the end of a receive.
  const Bytes frame = {0xFA, 0x01, 0x03, 0x41, 0xFA, 0x00, 0x42, 0xFA, 0xFA, 0x43, 0xFA, 0x01, 0x05, 0x44, 0xFA, 0x00};
  const Bytes want3 = {0x41, 0xFA, 0x42, 0x43}, want5 = {0x44, 0xFA};
  for (size_t split = 1; split < frame.size(); ++split) {
    SCOPED_TRACE("split after byte " + std::to_string(split));
    size_t before3 = g_rec.Data(id, 3).size(), before5 = g_rec.Data(id, 5).size();
    link->SendRaw(Bytes(frame.begin(), frame.begin() + split));
    link->SendRaw(Bytes(frame.begin() + split, frame.end()), 15);
    ASSERT_TRUE(PumpUntil([&] { return g_rec.Data(id, 5).size() >= before5 + 2; }));
    Bytes got3 = g_rec.Data(id, 3), got5 = g_rec.Data(id, 5);
    EXPECT_EQ(Bytes(got3.begin() + before3, got3.end()), want3);
    EXPECT_EQ(Bytes(got5.begin() + before5, got5.end()), want5);
  }
  EXPECT_EQ(g_rec.Count(Cb::Error), 0u);
}

// ---- link lifetime ------------------------------------------------------------------------

// A duplicate is the same MAC on the same channel: a device that comes back on a channel
// evicts its stale link there, while its other channels (same MAC) stay open.
TEST_F(LinkE2e, DuplicateMacAndChannelClosesOnlyTheOlderLinkOfThatChannel) {
  SimConfig two = Client(1, Mac(4));
  two.channels = {1, 2};
  SimDevice& first = Start(two);
  ASSERT_TRUE(PumpUntil([&] { return g_rec.Count(Cb::Connected) == 2; }));
  PumpFor(50);
  EXPECT_EQ(g_rec.Count(Cb::Closed), 0u) << "a sibling channel of the same device was closed";
  int older1 = 0, older2 = 0;
  for (auto& e : g_rec.Of(Cb::Connected)) (GetCOM(e.id) == 1 ? older1 : older2) = e.id;
  ASSERT_NE(older1, 0);
  ASSERT_NE(older2, 0);

  SimDevice& second = Start(Client(2, Mac(4)));
  int newer = Connected(3);
  ASSERT_NE(newer, 0);
  PumpUntil([&] { return !first.Link(2)->Connected(); }, 1000);
  PumpFor(50);

  auto all = g_rec.All();
  auto closedAt = std::find_if(all.begin(), all.end(), [&](auto& e) { return e.kind == Cb::Closed && e.id == older2; });
  auto connectedAt =
      std::find_if(all.begin(), all.end(), [&](auto& e) { return e.kind == Cb::Connected && e.id == newer; });
  ASSERT_NE(closedAt, all.end());
  EXPECT_LT(closedAt - all.begin(), connectedAt - all.begin());
  EXPECT_EQ(g_rec.Count(Cb::Closed, older2), 1u);
  EXPECT_EQ(g_rec.Count(Cb::Closed), 1u);
  EXPECT_EQ(first.Link(2)->End(), LinkEnd::PeerClosed);
  EXPECT_TRUE(first.Link(1)->Connected());
  EXPECT_TRUE(second.Link(2)->Connected());
  EXPECT_EQ(GetCOM(older1), 1);
  EXPECT_EQ(GetCOM(newer), 2);
  EXPECT_EQ(CloseConnect(older2), 0);  // gone from the table
}

// Closing a link from inside its own callback defers the close; it must complete as soon as
// that event has been dispatched, without waiting for some later library call. More bytes
// follow in the same pass, so the decoder goes on after the callback (ASan sees a link freed
// under it). CloseAllConnect from inside a callback must not free the link under it either.
TEST_F(LinkE2e, CloseFromInsideACallbackCompletesRightAfterThatEvent) {
  struct Case {
    const char* name;
    Cb trigger;
    Bytes send;
    bool closeAll;
  };
  const Case cases[] = {
      {"data callback", Cb::Data, {0xFA, 0x01, 0x03, 0x31, 0xFA, 0x01, 0x05, 0x32, 0xFA, 0x07, 1, 2}, false},
      {"error callback", Cb::Error, {0xFA, 0x01, 0x03, 0x58, 0xFA, 0x05}, false},
      {"switch callback", Cb::Switch, {0xFA, 0x04, 0x01, 0x01, 0xFA, 0x04, 0x01, 0x00, 0x41}, false},
      {"CloseAllConnect in the data callback",
       Cb::Data,
       {0xFA, 0x01, 0x03, 0x31, 0xFA, 0x01, 0x05, 0x32, 0xFA, 0x07, 1, 2},
       true},
  };
  uint8_t macByte = 0x10;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SimConfig c = Client(3, Mac(macByte++));
    c.switches = {{1, 0, 0}};
    SimDevice& dev = Start(c);
    int id = Connected(g_rec.Count(Cb::Connected) + 1);
    ASSERT_NE(id, 0);
    ASSERT_EQ(GetCOM(id), 3);

    int result = -1, comInside = -1;
    size_t closedInside = 99;
    g_rec.hook = [&](const CbEvent& e) {
      if (e.kind != tc.trigger || e.id != id || result != -1) return;
      result = tc.closeAll ? CloseAllConnect() : CloseConnect(id);
      comInside = GetCOM(id);  // 1: no longer in the table
      closedInside = g_rec.Count(Cb::Closed, id);
    };
    dev.Link(3)->SendRaw(tc.send);
    // Only the loop runs from here on: no library call may be needed to finish the close.
    ASSERT_TRUE(PumpUntil([&] { return g_rec.Count(Cb::Closed, id) > 0; }, 2000));
    ASSERT_TRUE(PumpUntil([&] { return !dev.Link(3)->Connected(); }, 2000));
    g_rec.hook = nullptr;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(comInside, 1);
    if (!tc.closeAll) {
      EXPECT_EQ(closedInside, 0u) << "closed while its own callback still ran";
    }
    PumpFor(30);
    EXPECT_EQ(g_rec.Count(Cb::Closed, id), 1u);
    EXPECT_EQ(dev.Link(3)->End(), LinkEnd::PeerClosed);
  }
}

// The worst case of the above: a link closes itself in its connected callback, then the same
// receive changes its MAC and identifies again, so the duplicate step calls CloseConnect (whose
// sweep frees waiting deferred links) while that link's own pass still runs.
TEST_F(LinkE2e, ALinkClosedInItsOwnPassIsNotFreedUnderItsDecoder) {
  Start(Client(1, Mac(0x31)));
  int other = Connected();
  ASSERT_NE(other, 0);

  SimConfig c = Client(1, Mac(0x30));
  c.announce = false;
  SimDevice& dev = Start(c);
  auto link = dev.WaitLink(1, 1, 10000);
  ASSERT_TRUE(link);
  int self = 0;
  g_rec.hook = [&](const CbEvent& e) {
    if (e.kind == Cb::Connected && e.id != other && self == 0) {
      self = e.id;
      CloseConnect(self);
    }
  };
  Bytes pass = EncodeSelectChannel(1);
  for (const Bytes& part :
       {EncodeMac(Mac(0x30)), EncodeIdentify(), EncodeMac(Mac(0x31)), EncodeIdentify(), Bytes{0x41, 0x42}})
    pass.insert(pass.end(), part.begin(), part.end());
  link->SendRaw(pass);
  ASSERT_TRUE(PumpUntil([&] { return self != 0 && g_rec.Count(Cb::Closed, self) > 0; }, 2000));
  ASSERT_TRUE(PumpUntil([&] { return !link->Connected(); }, 2000));
  g_rec.hook = nullptr;
  PumpFor(30);
  EXPECT_EQ(g_rec.Count(Cb::Closed, self), 1u);
  EXPECT_EQ(g_rec.Count(Cb::Connected, self), 1u) << "a closed link identified again";
}

// A reader thread keeps sending while the device resets the link and the loop removes it:
// sends are refused from then on, nothing touches a freed link (ASan), nothing hangs.
TEST_F(LinkE2e, SendingFromAnotherThreadWhileTheLinkGoesAway) {
  SimDevice& dev = Start(Client(1, Mac(0x32)));
  int id = Connected();
  ASSERT_NE(id, 0);
  std::atomic<bool> refused{false}, stop{false};
  std::thread sender([&] {
    const BYTE data[64] = {0xFA};
    while (!stop && !refused)
      if (SendToCOM(id, 1, data, sizeof data) == 0) refused = true;
  });
  PumpFor(30);
  dev.Link(1)->Reset();
  bool closed = PumpUntil([&] { return g_rec.Count(Cb::Closed, id) == 1; });
  bool sawRefusal = PumpUntil([&] { return refused.load(); }, 1000);
  stop = true;
  sender.join();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(sawRefusal);
}

// Listening again on the same port right after a stop works, also while a connection the PC
// closed is still in TIME_WAIT on that port.
TEST_F(LinkE2e, ListeningAgainOnTheSamePortWorksAtOnce) {
  SimDevice& dev = Start(Client(1, Mac(0x33)));
  int id = Connected();
  ASSERT_NE(id, 0);
  ASSERT_EQ(CloseConnect(id), 1);
  ASSERT_TRUE(PumpUntil([&] { return !dev.Link(1)->Connected(); }));
  ASSERT_EQ(StopListen(), 1);
  ASSERT_EQ(StartListen("127.0.0.1", m_port), 1);
  ASSERT_TRUE(dev.Restart());
  EXPECT_NE(Connected(2), 0);
}

// A device that drops or resets its link: the library reports the end and removes the link,
// and a restarted device comes back under a new id.
TEST_F(LinkE2e, DeviceDropOrResetClosesTheLinkAndARestartReconnects) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    g_rec.Reset();
    SimDevice& dev = Start(Client(2, Mac(reset ? 0x21 : 0x20)));
    int id = Connected();
    ASSERT_NE(id, 0);
    if (reset)
      dev.Link(2)->Reset();
    else
      dev.Link(2)->Close();
    ASSERT_TRUE(PumpUntil([&] { return g_rec.Count(Cb::Closed, id) == 1; }));
    EXPECT_EQ(GetCOM(id), 1);
    EXPECT_EQ(CloseConnect(id), 0);

    ASSERT_TRUE(dev.Restart());
    int again = Connected(2);
    ASSERT_NE(again, 0);
    EXPECT_NE(again, id);
    EXPECT_EQ(GetCOM(again), 2);
    PumpFor(30);
    EXPECT_EQ(g_rec.Count(Cb::Closed, id), 1u);
  }
}

TEST_F(LinkE2e, ServerModeOpenConnectReusesTheLinkAndResetsOnClose) {
  SimConfig c = Client(2, Mac(5));
  c.mode = SimMode::Server;
  c.port = 0;
  SimDevice& dev = Start(c);
  uint16_t port = dev.ListenPort(2);
  ASSERT_NE(port, 0);

  ASSERT_EQ(OpenConnect("127.0.0.1", port, nullptr, 0), 1);
  int id = Connected();
  ASSERT_NE(id, 0);
  EXPECT_EQ(GetPeerPort(id), port);
  EXPECT_EQ(GetCOM(id), 2);

  // The manager redials every server entry with local port 0: that must not open a second
  // connection, which would then evict the working one as a duplicate.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(OpenConnect("127.0.0.1", port, nullptr, 0), 1);
  PumpFor(150);
  EXPECT_EQ(dev.LinkCount(2), 1u);
  EXPECT_EQ(g_rec.Count(Cb::Closed), 0u);
  EXPECT_EQ(g_rec.Count(Cb::Connected), 1u);

  // A link the PC opened is reset when it is closed.
  EXPECT_EQ(CloseConnect(id), 1);
  EXPECT_EQ(g_rec.Count(Cb::Closed, id), 1u);
  ASSERT_TRUE(PumpUntil([&] { return !dev.Link(2)->Connected(); }));
  EXPECT_EQ(dev.Link(2)->End(), LinkEnd::PeerReset);
}

TEST_F(LinkE2e, FailedOpenConnectsLeaveNoDescriptorBehind) {
  uint16_t port = ClosedPort();
  // One redial at a time, as the manager's timer does: a second call while the first still
  // connects would only reuse that link.
  auto dial = [&](int n) {
    int failedLater = 0;
    for (int i = 0; i < n; ++i) {
      size_t closed = g_rec.Count(Cb::Closed);
      if (OpenConnect("127.0.0.1", port, "127.0.0.1", 0) != 1) continue;  // refused at once
      ++failedLater;
      if (!PumpUntil([&] { return g_rec.Count(Cb::Closed) > closed; }, 2000)) return -1;
    }
    return failedLater;
  };
  ASSERT_GE(dial(5), 0);  // warms up whatever the loop and the library create once
  const size_t fdsBefore = OpenFds().size();

  EXPECT_GE(dial(200), 0) << "a failed connection was never closed";
  PumpFor(50);
  EXPECT_EQ(OpenFds().size(), fdsBefore);
  EXPECT_EQ(g_rec.Count(Cb::Connected), 0u);

  // Failed links were removed, so nothing is left for CloseAllConnect to close.
  size_t closedNow = g_rec.Count(Cb::Closed);
  CloseAllConnect();
  EXPECT_EQ(g_rec.Count(Cb::Closed), closedNow);
}

// ---- settings, configuration, reset -------------------------------------------------------

TEST_F(LinkE2e, SetComParaPutsTheBlockWithTheLinksChannelOnTheWire) {
  SimDevice& dev = Start(Client(4, Mac(6)));
  int id = Connected();
  ASSERT_NE(id, 0);
  auto link = dev.Link(4);

  BYTE block[10] = {0x09, 0x80, 0x25, 0x00, 0x00, 0x08, 0x00, 0x01, 0xFA, 0x00};
  EXPECT_EQ(SetCOMPara(id, 7, block, 9), 0);
  EXPECT_EQ(SetCOMPara(id, 7, block, 10), 1);
  EXPECT_EQ(block[0], 4);  // the caller's block carries the link's channel afterwards
  ASSERT_TRUE(PumpUntil([&] { return link->Count(PcEventKind::ComPara) >= 1; }));
  PumpFor(50);
  auto paras = link->EventsOf(PcEventKind::ComPara);
  ASSERT_EQ(paras.size(), 1u);
  EXPECT_EQ(paras[0].bytes, Bytes(block, block + 10));
  EXPECT_TRUE(Contains(link->Received(), [&] {
    Bytes wire = {0xFA, 0x10};
    wire.insert(wire.end(), block, block + 10);  // not escaped
    return wire;
  }()));
}

TEST_F(LinkE2e, ConfigurationBlockSplitReadAndWrittenAndReset) {
  SimConfig c = Client(1, Mac(7));
  c.configSplit = {300, 212};
  c.configPauseMs = 60;
  SimDevice& dev = Start(c);
  int id = Connected();
  ASSERT_NE(id, 0);
  auto link = dev.Link(1);
  const Bytes& block = dev.Config().configBlock;
  ASSERT_TRUE(Contains(block, {0xFA}));

  // The device's own answer, in two pieces with a pause.
  ASSERT_EQ(RequestConfigData(id), 1);
  ASSERT_TRUE(PumpUntil([&] { return g_rec.Count(Cb::Config) >= 1; }));
  EXPECT_EQ(link->Count(PcEventKind::ConfigRequest), 1u);
  EXPECT_EQ(g_rec.Of(Cb::Config)[0].bytes, block);

  // Channel data in front of a block that is still incomplete is delivered at once; the block
  // waits for its rest and then comes once.
  Bytes first = EncodeChannelData(1, {0x51});
  Bytes header = EncodeConfigBlockHeader();
  first.insert(first.end(), header.begin(), header.end());
  first.insert(first.end(), block.begin(), block.begin() + 300);
  link->SendRaw(first);
  ASSERT_TRUE(PumpUntil([&] { return g_rec.DataSize(id) >= 1; }));
  PumpFor(30);
  EXPECT_EQ(g_rec.Data(id, 1), Bytes{0x51});
  EXPECT_EQ(g_rec.Count(Cb::Config), 1u) << "a block was reported before all of it arrived";
  link->SendRaw(Bytes(block.begin() + 300, block.end()));
  ASSERT_TRUE(PumpUntil([&] { return g_rec.Count(Cb::Config) >= 2; }));
  PumpFor(30);
  ASSERT_EQ(g_rec.Count(Cb::Config), 2u);
  EXPECT_EQ(g_rec.Of(Cb::Config)[1].bytes, block);
  EXPECT_EQ(g_rec.Count(Cb::Error), 0u);

  // Written back unescaped, then a reset.
  Bytes changed = block;
  changed[10] = 0xFA;
  ASSERT_EQ(SetConfigData(id, changed.data(), static_cast<int>(changed.size())), 1);
  EXPECT_EQ(SetConfigData(id, changed.data(), 0), 0);
  ASSERT_EQ(ResetBoard(id), 1);
  ASSERT_TRUE(PumpUntil([&] { return link->Count(PcEventKind::Reset) == 1; }));
  auto writes = link->EventsOf(PcEventKind::ConfigData);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, changed);
}

// A bad command or an overflow report discards the whole decoding pass; the link stays.
TEST_F(LinkE2e, ProtocolErrorAndOverflowDiscardThePassAndKeepTheLink) {
  struct Case {
    const char* name;
    Bytes send;
    int error;
  };
  const Case cases[] = {
      {"unknown command", {0xFA, 0x01, 0x03, 0x58, 0xFA, 0x05}, 1000},
      {"overflow", {0xFA, 0x01, 0x01, 0x41, 0x42, 0xFA, 0xF1}, 1001},
      {"channel 9", {0xFA, 0x01, 0x09, 0x41}, 1000},
      {"channel 0", {0xFA, 0x01, 0x00, 0x41}, 1000},
  };
  SimDevice& dev = Start(Client(2, Mac(8)));
  int id = Connected();
  ASSERT_NE(id, 0);
  auto link = dev.Link(2);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    g_rec.Reset();
    link->SendRaw(tc.send);
    ASSERT_TRUE(PumpUntil([&] { return g_rec.Count(Cb::Error) >= 1; }));
    link->SendData({0x5A});  // its own pass, after the error was handled
    ASSERT_TRUE(PumpUntil([&] { return g_rec.DataSize(id) >= 1; }));
    PumpFor(30);
    auto errors = g_rec.Of(Cb::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, id);
    EXPECT_EQ(errors[0].a, tc.error);
    auto data = g_rec.Of(Cb::Data);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].a, 2);
    EXPECT_EQ(data[0].bytes, Bytes{0x5A});
    EXPECT_EQ(g_rec.Count(Cb::Closed), 0u);
  }
}

TEST_F(LinkE2e, SwitchSetOnlyOnOutputLines) {
  SimConfig c = Client(1, Mac(9));
  c.switches = {{1, 0, 0}, {2, 1, 0}, {3, 2, 0}};
  SimDevice& dev = Start(c);
  int id = Connected();
  ASSERT_NE(id, 0);
  auto link = dev.Link(1);

  EXPECT_EQ(SetSwitchValue(id, 1, 1), 1);
  EXPECT_EQ(GetSwitchValue(id, 1), 1);
  struct Refused {
    int line, value;
  };
  for (Refused r : {Refused{2, 1}, Refused{3, 1}, Refused{4, 1}, Refused{1, 2}, Refused{0, 1}, Refused{129, 1}}) {
    EXPECT_EQ(SetSwitchValue(id, r.line, r.value), 0) << "line " << r.line << " value " << r.value;
  }
  EXPECT_EQ(GetSwitchValue(id, 2), 0);
  EXPECT_EQ(SetSwitchValue(id, 1, 0), 1);  // a marker behind the refused calls
  ASSERT_TRUE(PumpUntil([&] { return link->Count(PcEventKind::SwitchSet) >= 2; }));
  PumpFor(50);
  auto sets = link->EventsOf(PcEventKind::SwitchSet);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].line, 1);
  EXPECT_EQ(sets[0].value, 1);
  EXPECT_EQ(sets[1].line, 1);
  EXPECT_EQ(sets[1].value, 0);
  EXPECT_EQ(g_rec.Count(Cb::Switch), 2u);  // lines 1 and 2 at identification (line 3 has direction 2), no echo of sets
}

// ---- modes and timers ---------------------------------------------------------------------

TEST_F(LinkE2e, RawModeCarriesBytesUnchangedAsChannelOne) {
  ASSERT_EQ(SetSocket(1), 1);
  ASSERT_EQ(IsSocket(), 1);
  SimConfig c = Client(5, Mac(10));
  c.raw = true;
  SimDevice& dev = Start(c);
  int id = Connected();  // no identification in raw mode: the TCP connection is enough
  ASSERT_NE(id, 0);
  auto link = dev.WaitLink(5, 1, 10000);  // the library may accept before the device sees it
  ASSERT_TRUE(link);

  const Bytes in = {0xFA, 0x01, 0x02, 0x41, 0xFA};
  link->SendRaw(in);
  ASSERT_TRUE(PumpUntil([&] { return g_rec.DataSize(id) >= in.size(); }));
  EXPECT_EQ(g_rec.Data(id, 1), in);

  const BYTE out[] = {0xFA, 0x01, 0x02};
  EXPECT_EQ(SendToCOM(id, 5, out, 3), 1);
  ASSERT_TRUE(PumpUntil([&] { return link->ReceivedCount() >= 3; }));
  PumpFor(300);  // longer than a keepalive period: none may be sent in raw mode
  EXPECT_EQ(link->Received(), Bytes(out, out + 3));

  BYTE block[10] = {};
  EXPECT_EQ(RequestConfigData(id), 0);
  EXPECT_EQ(ResetBoard(id), 0);
  EXPECT_EQ(SetCOMPara(id, 1, block, 10), 0);
  EXPECT_EQ(GetMAC(id, block, 10), 0);
  EXPECT_EQ(GetCOM(id), 1);

  // Leaving raw mode closes every link.
  EXPECT_EQ(SetSocket(0), 1);
  EXPECT_EQ(g_rec.Count(Cb::Closed, id), 1u);
}

TEST_F(LinkE2e, KeepAliveReachesEveryLinkIdentifiedOrNot) {
  SimDevice& a = Start(Client(1, Mac(11)));
  SimConfig quiet = Client(2, Mac(12));
  quiet.identify = false;
  SimDevice& b = Start(quiet);
  SimConfig server = Client(3, Mac(13));
  server.mode = SimMode::Server;
  server.port = 0;
  SimDevice& c = Start(server);
  ASSERT_EQ(OpenConnect("127.0.0.1", c.ListenPort(3), nullptr, 0), 1);
  ASSERT_TRUE(PumpUntil([&] { return g_rec.Count(Cb::Connected) == 2; }));

  // The device that never identifies gives no callback: wait for it on its own side.
  auto links = {a.WaitLink(1, 1, 10000), b.WaitLink(2, 1, 10000), c.WaitLink(3, 1, 10000)};
  for (auto& l : links) ASSERT_TRUE(l);
  bool all = PumpUntil(
      [&] {
        for (auto& l : links)
          if (l->Count(PcEventKind::KeepAlive) < 2) return false;
        return true;
      },
      10000);
  for (auto& l : links) EXPECT_GE(l->Count(PcEventKind::KeepAlive), 2u) << "channel " << int(l->Channel());
  EXPECT_TRUE(all);
}

TEST_F(LinkE2e, ReceiveDataReadsTheBuiltInSinkInArrivalOrder) {
  // Callbacks can only change while nothing listens and no link exists.
  EXPECT_EQ(SetCallback(OnConnected, OnClosed, OnError, OnConfig, nullptr, OnSwitch), 0);
  ASSERT_EQ(StopListen(), 1);
  ASSERT_EQ(SetCallback(OnConnected, OnClosed, OnError, OnConfig, nullptr, OnSwitch), 1);
  ASSERT_TRUE(Listen());

  SimDevice& dev = Start(Client(2, Mac(14)));
  int id = Connected();
  ASSERT_NE(id, 0);
  auto link = dev.Link(2);

  // Four bytes of channel 2, then six of channel 3: one sink, arrival order.
  link->SendRaw(EncodeChannelData(2, {1, 2, 3, 0xFA}));
  link->SendRaw(EncodeChannelData(3, {5, 6, 7, 8, 9, 10}), 20);
  BYTE buf[16] = {};
  EXPECT_EQ(ReceiveData(id, buf, 10, 2000), 10);
  EXPECT_EQ(Bytes(buf, buf + 10), (Bytes{1, 2, 3, 0xFA, 5, 6, 7, 8, 9, 10}));

  // Fewer bytes held than asked for, no time to wait: what is there.
  link->SendData({0x61, 0x62, 0x63});
  PumpFor(150);
  EXPECT_EQ(ReceiveData(id, buf, 10, 0), 3);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0x61, 0x62, 0x63}));

  // Nothing arrives: the time-out ends the wait.
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(ReceiveData(id, buf, 4, 200), 0);
  EXPECT_GE(clock.elapsed(), 150);
  EXPECT_LT(clock.elapsed(), 2000);

  // The link goes away while ReceiveData waits: 0, not a wait to the end.
  link->Close();
  clock.restart();
  EXPECT_EQ(ReceiveData(id, buf, 4, 3000), 0);
  EXPECT_LT(clock.elapsed(), 2500);
  EXPECT_EQ(g_rec.Count(Cb::Data), 0u);
}

}  // namespace
