// The exported functions over real links on 127.0.0.1: a plain socket plays the device server.
#include "AllocFailure.h"
#include "LinkTable.h"
#include "Ombrelis.h"
#include "ZuIdentityWait.h"
#include "HexBytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

using namespace testsupport;

namespace {

using velto_test::Hex;
using velto_test::HexText;

// Every callback as one line, in order; the tests read it as the behaviour.
struct Events {
  std::vector<std::string> log;
  std::map<int, std::vector<BYTE>> data;  // per link, every channel
  std::function<void(int)> onConnected;
  std::function<void(int, int, const BYTE*, int)> onData;
  std::function<void(int, int)> onError;

  int Count(const std::string& line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }
  int CountPrefix(const std::string& prefix) const {
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
};
Events g_events;

void OnConnected(int id) {
  g_events.log.push_back("connected " + std::to_string(id));
  if (g_events.onConnected) g_events.onConnected(id);
}
void OnClosed(int id) { g_events.log.push_back("closed " + std::to_string(id)); }
void OnError(int id, int error) {
  g_events.log.push_back("error " + std::to_string(id) + " " + std::to_string(error));
  if (g_events.onError) g_events.onError(id, error);
}
void OnConfig(int id, const BYTE* block, int length) {
  g_events.log.push_back("config " + std::to_string(id) + " " + std::to_string(length));
}
void OnData(int id, int channel, const BYTE* data, int length) {
  g_events.log.push_back("data " + std::to_string(id) + " ch" + std::to_string(channel) + " n" +
                         std::to_string(length));
  if (length > 0) g_events.data[id].insert(g_events.data[id].end(), data, data + length);
  if (g_events.onData) g_events.onData(id, channel, data, length);
}
void OnSwitch(int id, int line, int value) {
  g_events.log.push_back("switch " + std::to_string(id) + " " + std::to_string(line) + "=" + std::to_string(value));
}

int ListenPort() { return PortOf(g_listenSocket.m_hSocket); }

size_t LinkCount() {
  std::lock_guard lock(g_linkTableLock);
  return g_connectMap.size();
}

const std::string kMac = "FA 02 00 11 22 33 44 5A";

class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    StopListen();
    CloseAllConnect();
    SetSocket(0);
    g_events = Events{};
    ASSERT_EQ(SetCallback(OnConnected, OnClosed, OnError, OnConfig, OnData, OnSwitch), 1);
  }
  void TearDown() override {
    StopListen();
    CloseAllConnect();
    SetSocket(0);
    for (int fd : m_fds) close(fd);
    g_events = Events{};
  }

  // A device that connects to the listening PC and announces itself; its link's id.
  int Device(const std::string& announce, int* fdOut = nullptr, int receiveBuffer = 0) {
    if (!g_bListening) {
      EXPECT_EQ(StartListen("127.0.0.1", 0), 1);
    }
    const int fd = ConnectTo(ListenPort(), receiveBuffer);
    EXPECT_GE(fd, 0);
    m_fds.push_back(fd);
    if (fdOut) *fdOut = fd;
    const int before = g_events.CountPrefix("connected ");
    SendAll(fd, Hex(announce + " FA FF"));
    EXPECT_TRUE(PumpUntil([&] { return g_events.CountPrefix("connected ") > before; }));
    for (auto it = g_events.log.rbegin(); it != g_events.log.rend(); ++it)
      if (it->rfind("connected ", 0) == 0) return std::stoi(it->substr(10));
    return 0;
  }

  // n connections to the listener, closed when the test ends.
  std::vector<int> Dial(int n) {
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
      fds.push_back(ConnectTo(ListenPort()));
      EXPECT_GE(fds.back(), 0);
      m_fds.push_back(fds.back());
    }
    return fds;
  }

  std::vector<int> m_fds;
};

TEST_F(Link, IdentifiedDeviceReportsItselfAndDataCrossesBothWaysEscaped) {
  int fd;
  const int id =
      Device("FA 01 02 " + kMac + " FA 07 34 12 FA 03 05 00 FA 04 05 01 FA 03 06 01 FA 04 06 00 FA 04 07 01", &fd);
  ASSERT_NE(id, 0);
  EXPECT_EQ(g_events.log,
            (std::vector<std::string>{"connected " + std::to_string(id), "switch " + std::to_string(id) + " 5=1",
                                      "switch " + std::to_string(id) + " 6=0"}));
  EXPECT_EQ(GetCOM(id), 2);
  EXPECT_EQ(GetModel(id), 0x1234);
  BYTE mac[6];
  ASSERT_EQ(GetMAC(id, mac, 6), 6);
  char text[20];
  ASSERT_EQ(mac_ntoa(mac, 6, text, sizeof text), 17);
  EXPECT_STREQ(text, "00.11.22.33.44.5A");
  EXPECT_EQ(static_cast<DWORD>(GetPeerIP(id)), 0x7F000001u);
  EXPECT_EQ(GetLocalPort(id), ListenPort());
  EXPECT_EQ(static_cast<DWORD>(GetLocalIP(id)), 0x7F000001u);
  EXPECT_GT(GetPeerPort(id), 0);

  SendAll(fd, Hex("FA 01 02 41 FA 00"));
  ASSERT_TRUE(PumpUntil([&] { return g_events.data[id].size() == 2; }));
  EXPECT_EQ(g_events.data[id], Hex("41 FA"));

  // The frame carries the announced channel whatever the caller names.
  const auto payload = Hex("01 FA 02");
  EXPECT_EQ(SendToCOM(id, 0, payload.data(), 3), 1);
  EXPECT_EQ(ReadPumping(fd, 7), Hex("FA 01 02 01 FA 00 02"));
  EXPECT_EQ(SendToCOM(id, 9, payload.data(), 3), 0);
  EXPECT_EQ(SendToCOM(id, 3, payload.data(), 0), 0);
  EXPECT_EQ(SendToCOM(id, 3, payload.data(), -1), 0);
  EXPECT_EQ(SendToCOM(id, 3, nullptr, 3), 0);

  // Switch set on output lines only: line 5 is an output, 6 an input, 7 has no direction.
  EXPECT_EQ(SetSwitchValue(id, 6, 1), 0);
  EXPECT_EQ(SetSwitchValue(id, 7, 0), 0);
  EXPECT_EQ(SetSwitchValue(id, 5, 2), 0);
  EXPECT_EQ(SetSwitchValue(id, 5, 0), 1);
  EXPECT_EQ(GetSwitchValue(id, 5), 0);
  EXPECT_EQ(GetSwitchDirection(id, 6), 1);
  EXPECT_EQ(GetSwitchDirection(id, 8), 3);

  BYTE para[10] = {0x77, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(SetCOMPara(id, 1, para, 9), 0);
  EXPECT_EQ(SetCOMPara(id, 1, nullptr, 10), 0);
  EXPECT_EQ(SetCOMPara(id, 1, para, 10), 1);
  EXPECT_EQ(para[0], 2);
  EXPECT_EQ(RequestConfigData(id), 1);
  EXPECT_EQ(ResetBoard(id), 1);
  const auto config = Hex("FA 01");
  EXPECT_EQ(SetConfigData(id, config.data(), 0), 0);
  EXPECT_EQ(SetConfigData(id, config.data(), 2), 1);
  EXPECT_EQ(ReadPumping(fd, 4 + 12 + 2 + 2 + 4),
            Hex("FA 04 05 00 FA 10 02 01 02 03 04 05 06 07 08 09 FA 05 FA 06 FA F2 FA 01"));
}

TEST_F(Link, LargeSendFromAnotherThreadArrivesWhole) {
  int fd;
  const int id = Device("FA 01 01 " + kMac, &fd);
  std::vector<BYTE> payload(5000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 7);
  std::thread sender([&] {
    for (size_t off = 0; off < payload.size(); off += 500) EXPECT_EQ(SendToCOM(id, 1, payload.data() + off, 500), 1);
  });
  sender.join();
  std::vector<BYTE> expected;
  for (size_t off = 0; off < payload.size(); off += 500) {
    expected.insert(expected.end(), {0xFA, 0x01, 0x01});
    const auto escaped = ZuEscapeData(payload.data() + off, 500);
    expected.insert(expected.end(), escaped.begin(), escaped.end());
  }
  EXPECT_EQ(ReadPumping(fd, expected.size(), 5000), expected);
}

TEST_F(Link, ReaderThreadSeesEachMacAnnouncementWhole) {
  int fd;
  const int id = Device("FA 01 01 FA 02 00 00 00 00 00 00", &fd);
  // The device keeps re-announcing two MACs in turn while a reader thread asks for the MAC.
  std::vector<BYTE> burst;
  for (int i = 0; i < 1000; ++i) {
    const BYTE b = (i % 2) ? 0xFF : 0x00;
    burst.insert(burst.end(), {0xFA, 0x02, b, b, b, b, b, b});
  }
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    BYTE mac[6];
    while (!done) {
      if (GetMAC(id, mac, 6) != 6) continue;
      ++reads;
      for (int i = 1; i < 6; ++i)
        if (mac[i] != mac[0]) ++torn;
    }
  });
  for (int round = 0; round < 40 && torn == 0; ++round) {
    SendAll(fd, burst);
    PumpFor(10);
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

// Channel data with about one 0xFA in four bytes, so that escapes fall on every boundary.
std::vector<BYTE> EscapeRich(size_t n, unsigned seed) {
  std::vector<BYTE> out(n);
  unsigned x = seed;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = (x >> 28) % 4 == 0 ? 0xFA : static_cast<BYTE>(x >> 16);
  }
  return out;
}

// Outgoing bytes leave whole and in order whatever the socket takes per send: cut inside a
// chunk, at chunk ends, one byte at a time, or a kernel buffer that fills while the device reads
// nothing. The sends come in odd sizes, so chunks are topped up and frames straddle them.
TEST_F(Link, GatherSendsKeepTheOrderAcrossPartialSends) {
  struct Case {
    int takesPerSend;  // 0: what the kernel takes
    size_t bytes;
    bool deviceStalls;
  };
  const Case cases[] = {{0, 300000, false},   {1, 600, false},       {999, 60000, false},
                        {1001, 60000, false}, {4500, 200000, false}, {0, 6u << 20, true}};
  const size_t sizes[] = {1, 7, 999, 1000, 1001, 3333, 4096};
  for (const Case& c : cases) {
    SCOPED_TRACE("takes " + std::to_string(c.takesPerSend) + ", " + std::to_string(c.bytes) + " bytes");
    int fd;
    const int id = Device("FA 01 01 " + kMac, &fd);
    {
      std::lock_guard lock(g_linkTableLock);
      ASSERT_NE(FindLinkLocked(id), nullptr);
      FindLinkLocked(id)->m_nGatherLimitForTest = c.takesPerSend;
    }
    const std::vector<BYTE> payload = EscapeRich(c.bytes, static_cast<unsigned>(c.bytes));
    std::vector<BYTE> expected;
    std::vector<std::pair<size_t, size_t>> pieces;
    for (size_t off = 0, i = 0; off < payload.size(); ++i) {
      const size_t n = std::min(sizes[i % std::size(sizes)], payload.size() - off);
      pieces.emplace_back(off, n);
      expected.insert(expected.end(), {0xFA, 0x01, 0x01});
      const auto escaped = ZuEscapeData(payload.data() + off, static_cast<int>(n));
      expected.insert(expected.end(), escaped.begin(), escaped.end());
      off += n;
    }
    std::thread sender([&] {
      for (auto [off, n] : pieces) ASSERT_EQ(SendToCOM(id, 1, payload.data() + off, static_cast<int>(n)), 1);
    });
    if (c.deviceStalls) PumpFor(300);
    const std::vector<BYTE> got = ReadPumping(fd, expected.size(), 60000);
    sender.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(g_events.CountPrefix("error "), 0);
    CloseConnect(id);
  }
}

// The manager sends the line settings from inside the connected callback, with the table lock
// held by the send function. The write-ready event that follows must come from the loop: were it
// dispatched inside the running drain, finishing that event would take the table lock again on
// the same thread and the window thread would hang at the first identification.
TEST_F(Link, SendsFromInsideTheConnectedCallbackLeaveFromTheLoop) {
  BYTE para[10] = {0, 0x80, 0x25, 0, 0, 'N', 8, 1, 0xFF, 0xFF};
  const auto payload = Hex("41 FA 42");
  g_events.onConnected = [&](int id) {
    EXPECT_EQ(SetCOMPara(id, 1, para, 10), 1);
    EXPECT_EQ(SendToCOM(id, 1, payload.data(), 3), 1);
    g_events.log.push_back("sent");
  };
  int fd;
  const int id = Device("FA 01 03 " + kMac, &fd);
  ASSERT_NE(id, 0);
  EXPECT_EQ(g_events.Count("sent"), 1);
  EXPECT_EQ(ReadPumping(fd, 12 + 7), Hex("FA 10 03 80 25 00 00 4E 08 01 FF FF FA 01 03 41 FA 00 42"));
}

// A link whose socket hands out scripted reads: an empty entry is a read that would block.
class ScriptedLink : public CZuConnectSocket {
 public:
  int Receive(void* buffer, int length, int) override {
    ++calls;
    if (endless) {
      std::memset(buffer, 0x41, static_cast<size_t>(length));
      return length;
    }
    if (reads.empty() || reads.front().empty()) {
      if (!reads.empty()) reads.pop_front();
      WSASetLastError(WSAEWOULDBLOCK);
      return SOCKET_ERROR;
    }
    // As a TCP socket does, one read takes what has arrived, across segments, up to its length;
    // stopping short at a segment that has not arrived yet, it leaves the socket empty.
    int n = 0;
    while (n < length && !reads.empty() && !reads.front().empty()) {
      std::vector<BYTE>& next = reads.front();
      const int take = std::min(length - n, static_cast<int>(next.size()));
      std::memcpy(static_cast<BYTE*>(buffer) + n, next.data(), static_cast<size_t>(take));
      next.erase(next.begin(), next.begin() + take);
      if (next.empty()) reads.pop_front();
      n += take;
    }
    if (n < length && !reads.empty() && reads.front().empty()) reads.pop_front();
    return n;
  }

  std::deque<std::vector<BYTE>> reads;
  bool endless = false;
  int calls = 0;
};

// One receive pass reads while the socket fills the buffer, and stops at a bound: a link whose
// device never stops sending still hands the window thread back to the other links.
TEST_F(Link, ReceivePassReadsOnUntilEmptyButNoFurtherThanItsBound) {
  ScriptedLink flood;
  flood.m_nId = 4242;
  flood.m_bChannelSelected = 1;
  flood.endless = true;
  flood.OnReceive(0);
  EXPECT_LE(flood.calls, CZuConnectSocket::kReceivesPerPass);
  EXPECT_EQ(g_events.log,
            std::vector<std::string>{"data 4242 ch1 n" + std::to_string(CZuConnectSocket::kReceivesPerPass *
                                                                        CZuConnectSocket::kReceiveSize)});
}

// The escaped stream arriving in segments of odd sizes with pauses between them, passes ending
// when the socket is empty or at the pass's bound: every byte arrives once, in order, and no
// error is told.
TEST_F(Link, ReceivePassesOfOddSizesDeliverEveryByteInOrder) {
  const std::vector<BYTE> payload = EscapeRich(200000, 7);
  std::vector<BYTE> wire = Hex("FA 01 01");
  const auto escaped = ZuEscapeData(payload.data(), static_cast<int>(payload.size()));
  wire.insert(wire.end(), escaped.begin(), escaped.end());
  ScriptedLink link;
  link.m_nId = 4243;
  const int sizes[] = {2048, 2048, 0, 7, 2048, 1, 2047, 2048, 2048, 0, 300, 1, 0, 70000, 1, 0};
  // Each run of segments between two pauses is taken in passes of at most the bound.
  constexpr size_t kPassBytes = CZuConnectSocket::kReceiveSize * CZuConnectSocket::kReceivesPerPass;
  int passEnds = 0;
  size_t run = 0;
  const auto endRun = [&] {
    passEnds += static_cast<int>((run + kPassBytes - 1) / kPassBytes);
    run = 0;
  };
  for (size_t off = 0, i = 0; off < wire.size(); ++i) {
    const int size = sizes[i % std::size(sizes)];
    if (size == 0) {
      link.reads.emplace_back();
      endRun();
      continue;
    }
    const size_t n = std::min(static_cast<size_t>(size), wire.size() - off);
    link.reads.emplace_back(wire.begin() + static_cast<long>(off), wire.begin() + static_cast<long>(off + n));
    off += n;
    run += n;
  }
  endRun();
  int passes = 0;
  while (!link.reads.empty() && passes < 100000) {
    link.OnReceive(0);
    ++passes;
  }
  EXPECT_EQ(g_events.CountPrefix("error "), 0);
  EXPECT_TRUE(g_events.data[4243] == payload);
  EXPECT_EQ(passes, passEnds);
}

// A device that reads nothing: the send queue's count shows what waits, and falls back to zero
// once the device has read everything, in order.
TEST_F(Link, SendQueueSizeCountsWhatTheDeviceHasNotTakenYet) {
  int fd;
  // Small buffers on both sides, set before they can grow: the kernel's defaults (tcp_rmem and
  // tcp_wmem reach several MiB) would otherwise take the whole payload at once.
  const int small = 1 << 16;
  const int id = Device("FA 01 01 " + kMac, &fd, small);
  ASSERT_EQ(SetConnectOpt(id, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small), 1);
  EXPECT_EQ(GetSendQueueSize(id), 0);
  std::vector<BYTE> payload(4 << 20);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>((i * 13) % 250);  // no 0xFA
  for (size_t off = 0; off < payload.size(); off += 64 * 1024)
    ASSERT_EQ(SendToCOM(id, 1, payload.data() + off, 64 * 1024), 1);
  const int frames = static_cast<int>(payload.size() / (64 * 1024));
  const int total = static_cast<int>(payload.size()) + 3 * frames;
  // The socket takes at once what its buffers hold, far less than 4 MiB; the rest waits.
  EXPECT_GT(GetSendQueueSize(id), 0);
  EXPECT_LT(GetSendQueueSize(id), total);
  PumpFor(300);
  const int waiting = GetSendQueueSize(id);
  EXPECT_GT(waiting, 0);
  EXPECT_LT(waiting, total);

  const auto got = ReadPumping(fd, static_cast<size_t>(total), 30000);
  ASSERT_EQ(got.size(), static_cast<size_t>(total));
  std::vector<BYTE> data;
  for (size_t off = 0; off < got.size(); off += 3 + 64 * 1024)
    data.insert(data.end(), got.begin() + static_cast<std::ptrdiff_t>(off + 3),
                got.begin() + static_cast<std::ptrdiff_t>(off + 3 + 64 * 1024));
  EXPECT_TRUE(data == payload);
  EXPECT_EQ(GetSendQueueSize(id), 0);
}

// A device that keeps saying it is another device, FA 02 mac FA FF at a time, between kMac and
// the same MAC ending in 5B; changes of them.
std::vector<BYTE> IdentityChanges(int changes) {
  const auto toOther = Hex("FA 02 00 11 22 33 44 5B FA FF");
  const auto back = Hex(kMac + " FA FF");
  std::vector<BYTE> bytes;
  for (int i = 0; i < changes; ++i) {
    const auto& change = i % 2 == 0 ? toOther : back;
    bytes.insert(bytes.end(), change.begin(), change.end());
  }
  return bytes;
}

// Line settings are a state, not a stream: an application that sends a device its line settings
// at each identification (as the manager does) must not pile them up for a device that changes
// who it is all the time and reads nothing. The one waiting is replaced by the newest, which is
// what the device reads last.
TEST_F(Link, LineSettingsWaitingForTheDeviceAreReplacedByNewerOnes) {
  int fd;
  const int small = 4096;
  const int id = Device("FA 01 01 " + kMac, &fd, small);
  ASSERT_EQ(SetConnectOpt(id, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small), 1);
  int identified = 0;
  g_events.onConnected = [&](int link) {
    // The baud rate counts the identifications, so the device can tell the newest settings.
    BYTE block[10] = {0, 0, 0, 0, 0, 'N', 8, 1, 0xFF, 0xFF};
    ++identified;
    std::memcpy(block + 1, &identified, 4);
    EXPECT_EQ(SetCOMPara(link, 1, block, 10), 1);
  };
  constexpr int kChanges = 6000;
  SendAll(fd, IdentityChanges(kChanges));
  ASSERT_TRUE(PumpUntil([&] { return identified == kChanges; }, 10000)) << identified;
  // What the socket's buffers could not take waits as one frame at most.
  EXPECT_LE(GetSendQueueSize(id), 12);

  const auto got = ReadPumping(fd, 12 * kChanges, 2000);
  ASSERT_GE(got.size(), 12u);
  const std::vector<BYTE> last(got.end() - 12, got.end());
  BYTE newest[4];
  std::memcpy(newest, &identified, 4);
  EXPECT_EQ(last, Hex("FA 10 01 " + HexText(newest, 4) + " 4E 08 01 FF FF"));
  EXPECT_EQ(got.size() % 12, 0u);
  EXPECT_LT(got.size(), 12u * kChanges / 2);
}

// A device that says who it is thousands of times in one go cannot hold the window thread from the
// other links: another device's data are delivered in between. Everything it sent is still
// decoded in order, also when it closes right after.
TEST_F(Link, IdentificationsInOneGoLetOtherLinksInBetweenAndLoseNothing) {
  int witnessFd, floodFd;
  const int witness = Device("FA 01 02 FA 02 00 11 22 33 44 77", &witnessFd);
  const int flood = Device("FA 01 01 " + kMac, &floodFd);
  int floodIdentified = 0;
  int identifiedBeforeWitnessData = -1;
  g_events.onConnected = [&](int id) {
    // The other device's data arrive while the flood is being decoded.
    if (id == flood && ++floodIdentified == 1) SendAll(witnessFd, Hex("41"));
  };
  g_events.onData = [&](int id, int, const BYTE*, int) {
    if (id == witness && identifiedBeforeWitnessData < 0) identifiedBeforeWitnessData = floodIdentified;
  };
  constexpr int kChanges = 4000;
  std::vector<BYTE> bytes = IdentityChanges(kChanges);
  const auto last = Hex("FA 01 01 42");
  bytes.insert(bytes.end(), last.begin(), last.end());
  SendAll(floodFd, bytes);
  ::shutdown(floodFd, SHUT_WR);

  const std::string floodClosed = "closed " + std::to_string(flood);
  ASSERT_TRUE(PumpUntil([&] { return g_events.Count(floodClosed) == 1; }, 10000));
  EXPECT_GE(identifiedBeforeWitnessData, 1);
  EXPECT_LT(identifiedBeforeWitnessData, kChanges / 4);
  EXPECT_EQ(floodIdentified, kChanges);
  EXPECT_EQ(g_events.data[flood], Hex("42"));
  EXPECT_EQ(g_events.data[witness], Hex("41"));
  // The data went before the close.
  const auto data = std::find(g_events.log.begin(), g_events.log.end(), "data " + std::to_string(flood) + " ch1 n1");
  EXPECT_LT(data, std::find(g_events.log.begin(), g_events.log.end(), floodClosed));
}

// ReceiveData on the window thread runs nothing else of the thread's loop, yet what a full pass
// left for later is decoded there too: the data behind many identifications arrive.
TEST_F(Link, ReceiveDataGetsTheDataBehindManyIdentifications) {
  ASSERT_EQ(SetCallback(OnConnected, OnClosed, OnError, OnConfig, nullptr, OnSwitch), 1);
  int fd;
  const int id = Device("FA 01 01 " + kMac, &fd);
  constexpr int kChanges = 200;
  std::vector<BYTE> bytes = IdentityChanges(kChanges);
  const auto data = Hex("FA 01 01 31 32 33 34");
  bytes.insert(bytes.end(), data.begin(), data.end());
  SendAll(fd, bytes);
  BYTE buf[8] = {};
  EXPECT_EQ(ReceiveData(id, buf, 4, 3000), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "1234");
  EXPECT_EQ(g_events.Count("connected " + std::to_string(id)), 1 + kChanges);
}

// A device's burst read in one large pass: the callbacks come in the order the bytes arrived, and
// an error or overflow report costs at most the 2 KB receive that holds it.
TEST_F(Link, LargePassKeepsArrivalOrderAndLosesAtMostOneReceive) {
  struct Case {
    int dataBytes;
    std::string trailer;
    std::string event;
    size_t leastDelivered;
  };
  std::string block;
  for (int i = 0; i < ZU_CONFIG_BLOCK; ++i) block += " 20";
  for (const Case& c : {Case{20000, "FA 05", "error", 20000 - 2048}, Case{20000, "FA F1", "error", 20000 - 2048},
                        Case{5000, "FA F0" + block, "config", 5000}}) {
    SCOPED_TRACE(c.trailer.substr(0, 5));
    int fd;
    const int id = Device("FA 01 01 " + kMac, &fd);
    g_events.log.clear();
    std::vector<BYTE> wire = Hex("FA 01 01");
    for (int i = 0; i < c.dataBytes; ++i) wire.push_back(static_cast<BYTE>(i % 250));
    const auto trailer = Hex(c.trailer);
    wire.insert(wire.end(), trailer.begin(), trailer.end());
    SendAll(fd, wire);
    const std::string prefix = c.event + " " + std::to_string(id);
    ASSERT_TRUE(PumpUntil([&] { return g_events.CountPrefix(prefix) == 1; }));
    PumpFor(50);
    const auto at = std::find_if(g_events.log.begin(), g_events.log.end(),
                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    EXPECT_EQ(at + 1, g_events.log.end()) << "nothing after the " << c.event;
    EXPECT_GE(g_events.data[id].size(), c.leastDelivered);
    EXPECT_LE(g_events.data[id].size(), static_cast<size_t>(c.dataBytes));
    for (size_t i = 0; i < g_events.data[id].size(); ++i)
      if (g_events.data[id][i] != static_cast<BYTE>(i % 250)) FAIL() << "byte " << i;
    StopListen();
    CloseAllConnect();
    g_events = Events{};
  }
}

// A paused link takes nothing from its socket, so the device's sends stop at TCP's window; once
// resumed, every byte arrives in order. Pausing and resuming never lose the link's own sends.
TEST_F(Link, PausedLinkHoldsTheDeviceBackAndResumeDeliversEverything) {
  int fd;
  const int id = Device("FA 01 01 " + kMac, &fd);
  ASSERT_EQ(PauseReceive(id), 1);
  ASSERT_EQ(PauseReceive(id), 1);  // twice is once
  std::vector<BYTE> payload(8 << 20);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>((i * 7) % 250);
  std::vector<BYTE> frame = Hex("FA 01 01");
  frame.insert(frame.end(), payload.begin(), payload.end());
  size_t sent = 0;
  bool blocked = false;
  // The device writes until TCP pushes back; the PC's loop runs meanwhile.
  PumpUntil(
      [&] {
        const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        blocked = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        return sent == frame.size();
      },
      1500);
  EXPECT_LT(sent, frame.size()) << "the device was never held back";
  // At most the pass that was under way.
  EXPECT_LE(g_events.data[id].size(),
            static_cast<size_t>(CZuConnectSocket::kReceiveSize * CZuConnectSocket::kReceivesPerPass));

  // The link's own sends go on while paused.
  const auto ping = Hex("31 32");
  ASSERT_EQ(SendToCOM(id, 1, ping.data(), 2), 1);
  EXPECT_EQ(ReadPumping(fd, 5), Hex("FA 01 01 31 32"));

  ASSERT_EQ(ResumeReceive(id), 1);
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (sent < frame.size()) {
          const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n > 0) sent += static_cast<size_t>(n);
        }
        return g_events.data[id].size() >= payload.size();
      },
      30000))
      << g_events.data[id].size();
  EXPECT_TRUE(g_events.data[id] == payload);
  EXPECT_EQ(ResumeReceive(id), 1);  // resuming a running link changes nothing
}

TEST_F(Link, ConfigurationBlockInTwoPiecesAndDeviceErrors) {
  int fd;
  const int id = Device("FA 01 01 " + kMac, &fd);
  std::vector<BYTE> first = Hex("FA F0");
  first.resize(2 + 300, 0x20);
  SendAll(fd, first);
  PumpFor(50);
  EXPECT_EQ(g_events.CountPrefix("config"), 0);
  SendAll(fd, std::vector<BYTE>(212, 0x21));
  ASSERT_TRUE(PumpUntil([&] { return g_events.Count("config " + std::to_string(id) + " 512") == 1; }));

  SendAll(fd, Hex("41 42 FA F1"));
  ASSERT_TRUE(PumpUntil([&] { return g_events.Count("error " + std::to_string(id) + " 1001") == 1; }));
  SendAll(fd, Hex("43 FA 09"));
  ASSERT_TRUE(PumpUntil([&] { return g_events.Count("error " + std::to_string(id) + " 1000") == 1; }));
  EXPECT_EQ(g_events.CountPrefix("data "), 0);  // both passes were discarded
}

TEST_F(Link, LinkClosedInsideItsOwnCallbackFinishesRightAfterThatEvent) {
  int fd;
  const int id = Device("FA 01 01 " + kMac, &fd);
  int getComInside = 0;
  int result = 0;
  g_events.onData = [&](int link, int, const BYTE*, int) {
    result = CloseConnect(link);
    getComInside = GetCOM(link);
  };
  SendAll(fd, Hex("41 FA 01 03 42"));
  // No further call into the library: the close completes as the event's dispatch ends.
  ASSERT_TRUE(PumpUntil([&] { return g_events.Count("closed " + std::to_string(id)) == 1; }));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(getComInside, 1);  // gone from the table at once
  // The pass stopped with the close: channel 3 was not delivered after it.
  EXPECT_EQ(g_events.CountPrefix("data "), 1);
  EXPECT_TRUE(PeerClosed(fd));
  EXPECT_EQ(LinkCount(), 0u);
  std::lock_guard lock(g_linkTableLock);
  EXPECT_TRUE(g_closeLaterMap.empty());
}

// Closing everything from inside a link's own callback must not free that link under its
// running pass (the sanitizer build catches a use after free here).
TEST_F(Link, CloseAllAndModeChangeFromInsideACallbackKeepTheLinkAliveUntilItReturns) {
  for (const char* how : {"CloseAllConnect", "SetSocket"}) {
    SCOPED_TRACE(how);
    int fd;
    const int id = Device("FA 01 01 " + kMac, &fd);
    const int other = Device("FA 01 02 " + kMac);
    g_events.onData = [&](int, int, const BYTE*, int) {
      if (std::string(how) == "SetSocket")
        SetSocket(!IsSocket());
      else
        CloseAllConnect();
      g_events.log.push_back("returning");
    };
    SendAll(fd, Hex("41 42 FA 04 05 01 43"));
    ASSERT_TRUE(PumpUntil([&] { return g_events.Count("closed " + std::to_string(id)) == 1; }));
    EXPECT_EQ(g_events.Count("closed " + std::to_string(other)), 1);
    // The link's own closed callback comes after its data callback has returned.
    const auto returning = std::find(g_events.log.begin(), g_events.log.end(), "returning");
    const auto closed = std::find(g_events.log.begin(), g_events.log.end(), "closed " + std::to_string(id));
    EXPECT_LT(returning - g_events.log.begin(), closed - g_events.log.begin());
    EXPECT_TRUE(PeerClosed(fd));
    EXPECT_EQ(LinkCount(), 0u);
    g_events.onData = nullptr;
    SetSocket(0);
    StopListen();
  }
}

TEST_F(Link, ErrorHandlerThatClosesOnEveryErrorLeavesNothingHalfOpen) {
  g_events.onError = [](int id, int) { CloseConnect(id); };
  int fd;
  const int id = Device("FA 01 01 " + kMac, &fd);
  SendAll(fd, Hex("FA 33"));
  ASSERT_TRUE(PumpUntil([&] { return g_events.Count("closed " + std::to_string(id)) == 1; }));
  EXPECT_TRUE(PeerClosed(fd));
}

TEST_F(Link, DeviceThatGoesAwayIsClosedOnceWithoutEmptyData) {
  int fd;
  const int id = Device("FA 01 01 " + kMac, &fd);
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
  m_fds.clear();
  ASSERT_TRUE(PumpUntil([&] { return g_events.Count("closed " + std::to_string(id)) == 1; }));
  PumpFor(50);
  EXPECT_EQ(g_events.CountPrefix("data "), 0);
  EXPECT_EQ(g_events.Count("closed " + std::to_string(id)), 1);
  EXPECT_EQ(LinkCount(), 0u);
}

TEST_F(Link, SameMacAndChannelClosesTheOlderLinkFirst) {
  int olderFd;
  const int older = Device("FA 01 01 " + kMac, &olderFd);
  const int otherChannel = Device("FA 01 02 " + kMac);  // the same device's second channel stays
  const int newer = Device("FA 01 01 " + kMac);
  ASSERT_NE(older, newer);
  const std::vector<std::string> tail(g_events.log.end() - 2, g_events.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"closed " + std::to_string(older), "connected " + std::to_string(newer)}));
  EXPECT_EQ(g_events.Count("closed " + std::to_string(older)), 1);
  EXPECT_EQ(g_events.Count("closed " + std::to_string(otherChannel)), 0);
  EXPECT_TRUE(PeerClosed(olderFd));
  // A device that identifies before announcing a MAC closes the links whose MAC is all zero.
  const int zeroA = Device("FA 01 01");
  const int zeroB = Device("FA 01 01");
  EXPECT_EQ(g_events.Count("closed " + std::to_string(zeroA)), 1);
  EXPECT_EQ(g_events.Count("closed " + std::to_string(newer)), 0);
  EXPECT_EQ(LinkCount(), 3u);
  EXPECT_NE(zeroB, 0);
}

TEST_F(Link, FailedOutgoingConnectionsAreClosedAndLeakNothing) {
  const int port = ClosedPort();
  auto nextId = [] {
    std::lock_guard lock(g_linkTableLock);
    return g_listenSocket.m_nNextId;
  };
  OpenConnect("127.0.0.1", port, nullptr, 0);  // the first one allocates what stays (timer, notifier plumbing)
  ASSERT_TRUE(PumpUntil([] { return LinkCount() == 0; }));
  PumpFor(20);
  const int before = OpenFdCount();
  const std::uint32_t firstId = nextId();
  const int closedBefore = g_events.CountPrefix("closed ");
  // Like the manager's redial: each attempt fails before the next one is made.
  for (int i = 0; i < 200; ++i) {
    OpenConnect("127.0.0.1", port, nullptr, 0);
    ASSERT_TRUE(PumpUntil([] { return LinkCount() == 0; }));
  }
  PumpFor(20);  // retired notifiers go on the next loop pass
  EXPECT_EQ(OpenFdCount(), before);
  EXPECT_EQ(nextId() - firstId, 200u);
  EXPECT_EQ(g_events.CountPrefix("closed ") - closedBefore, 200);  // each one reported once
  EXPECT_EQ(g_events.CountPrefix("connected "), 0);
}

TEST_F(Link, ConnectThatFailsAfterAKeepaliveStillClosesAndTheNextRedialDials) {
  // A listener whose accept queue is full drops the SYN: the connect stays under way until the
  // retransmitted SYN finds the port closed.
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(server, 0), 0);
  const int port = PortOf(server);
  const int filler = ConnectTo(port);
  ASSERT_GE(filler, 0);
  ASSERT_EQ(OpenConnect("127.0.0.1", port, nullptr, 0), 1);
  PumpFor(100);
  ASSERT_EQ(LinkCount(), 1u);
  KeepAliveTimerProc();  // re-selects every link, this connecting one too
  close(server);
  close(filler);
  EXPECT_TRUE(PumpUntil([] { return g_events.CountPrefix("closed ") == 1; }, 15000));
  EXPECT_EQ(LinkCount(), 0u);

  // With the dead link gone, a redial dials again and is refused at once or through FD_CONNECT.
  const int refusedBefore = g_events.CountPrefix("closed ");
  OpenConnect("127.0.0.1", port, nullptr, 0);
  EXPECT_TRUE(PumpUntil([&] { return g_events.CountPrefix("closed ") == refusedBefore + 1; }));
  EXPECT_EQ(LinkCount(), 0u);
}

TEST_F(Link, RedialWithLocalPortZeroReusesTheLinkToThatDevice) {
  const int server = Listener();
  const int port = PortOf(server);
  EXPECT_EQ(OpenConnect("127.0.0.1", port, nullptr, 0), 1);
  EXPECT_EQ(OpenConnect("127.0.0.1", port, "0.0.0.0", 0), 1);  // still connecting: the same link
  const int device = AcceptPumping(server);
  ASSERT_GE(device, 0);
  m_fds.push_back(device);
  SendAll(device, Hex("FA 01 01 " + kMac + " FA FF"));
  ASSERT_TRUE(PumpUntil([] { return g_events.CountPrefix("connected ") == 1; }));
  EXPECT_EQ(OpenConnect("127.0.0.1", port, nullptr, 0), 1);
  PumpFor(50);
  EXPECT_EQ(LinkCount(), 1u);
  EXPECT_EQ(g_events.CountPrefix("closed "), 0);
  const int next = accept4(server, nullptr, nullptr, SOCK_NONBLOCK);
  EXPECT_LT(next, 0);  // no second connection reached the device
  if (next >= 0) close(next);

  // Closing an outgoing link resets its connection.
  CloseAllConnect();
  BYTE b;
  int error = 0;
  PumpUntil([&] {
    const ssize_t n = recv(device, &b, 1, MSG_DONTWAIT);
    error = n < 0 ? errno : -1;
    return n == 0 || (n < 0 && errno != EAGAIN);
  });
  EXPECT_EQ(error, ECONNRESET);
  close(server);
}

// A redial (any local port, or the link's own one) while the device is connected but has not
// identified yet leaves that link alone: no half-close, no second link, and the identification
// that follows is the one connected callback.
TEST_F(Link, RedialLeavesALinkThatHasNotIdentifiedAlone) {
  for (const bool ownLocalPort : {false, true}) {
    SCOPED_TRACE(ownLocalPort ? "own local port" : "local port 0");
    const int server = Listener();
    const int port = PortOf(server);
    ASSERT_EQ(OpenConnect("127.0.0.1", port, nullptr, 0), 1);
    const int device = AcceptPumping(server);
    ASSERT_GE(device, 0);
    m_fds.push_back(device);
    ASSERT_TRUE(PumpUntil([] {
      std::lock_guard lock(g_linkTableLock);
      return !g_connectMap.empty() && !g_connectMap.begin()->second->m_bConnecting;
    }));
    SendAll(device, Hex("FA 01 01 " + kMac));  // announcing, not identified
    int localPort = 0;
    {
      std::lock_guard lock(g_linkTableLock);
      localPort = PortOf(g_connectMap.begin()->second->m_hSocket);
    }
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(OpenConnect("127.0.0.1", port, ownLocalPort ? "127.0.0.1" : nullptr, ownLocalPort ? localPort : 0), 1);
    EXPECT_FALSE(PeerClosed(device, 300));  // its sending side is still open
    EXPECT_EQ(LinkCount(), 1u);
    const int next = accept4(server, nullptr, nullptr, SOCK_NONBLOCK);
    EXPECT_LT(next, 0);  // no second connection reached the device
    if (next >= 0) close(next);

    SendAll(device, Hex("FA FF 41"));
    ASSERT_TRUE(PumpUntil([] { return g_events.CountPrefix("connected ") == 1; }));
    const auto line = std::find_if(g_events.log.begin(), g_events.log.end(),
                                   [](const std::string& l) { return l.rfind("connected ", 0) == 0; });
    const int id = std::stoi(line->substr(10));
    // Commands still reach the device over the untouched link.
    EXPECT_EQ(ResetBoard(id), 1);
    EXPECT_EQ(ReadPumping(device, 2), Hex("FA 06"));
    EXPECT_EQ(g_events.CountPrefix("closed "), 0);
    CloseAllConnect();
    g_events = Events{};
    close(server);
  }
}

TEST_F(Link, SetupIsRefusedWhileBusyAndRawModeIsPlainTcp) {
  ASSERT_EQ(StartListen("127.0.0.1", 0), 1);
  const int port = ListenPort();
  EXPECT_EQ(StartListen("127.0.0.1", port + 1), 1);  // already listening: nothing changes
  EXPECT_EQ(ListenPort(), port);
  EXPECT_EQ(SetCallback(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  const int id = Device("FA 01 01 " + kMac);
  StopListen();
  EXPECT_EQ(SetCallback(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);  // a link exists
  EXPECT_EQ(SetSocket(0), 1);
  EXPECT_EQ(LinkCount(), 1u);
  EXPECT_EQ(SetSocket(1), 1);
  EXPECT_EQ(g_events.Count("closed " + std::to_string(id)), 1);
  EXPECT_EQ(IsSocket(), 1);
  EXPECT_EQ(SetCallback(OnConnected, OnClosed, OnError, OnConfig, OnData, OnSwitch), 1);

  ASSERT_EQ(StartListen("127.0.0.1", 0), 1);
  const int fd = ConnectTo(ListenPort());
  m_fds.push_back(fd);
  ASSERT_TRUE(PumpUntil([] { return g_events.CountPrefix("connected ") == 2; }));
  const int raw = std::stoi(g_events.log.back().substr(10));
  SendAll(fd, Hex("FA 01"));
  ASSERT_TRUE(PumpUntil([&] { return g_events.data[raw].size() == 2; }));
  EXPECT_EQ(g_events.log.back(), "data " + std::to_string(raw) + " ch1 n2");
  SendAll(fd, Hex("41 FA 42"));  // the next pass hands over only its own bytes
  ASSERT_TRUE(PumpUntil([&] { return g_events.data[raw].size() == 5; }));
  EXPECT_EQ(g_events.data[raw], Hex("FA 01 41 FA 42"));
  const auto bytes = Hex("FA 01 FA");
  EXPECT_EQ(SendToCOM(raw, 5, bytes.data(), 3), 1);
  EXPECT_EQ(ReadPumping(fd, 3), bytes);
  BYTE block[10] = {};
  EXPECT_EQ(SetCOMPara(raw, 1, block, 10), 0);
  EXPECT_EQ(RequestConfigData(raw), 0);
  EXPECT_EQ(ResetBoard(raw), 0);
  EXPECT_EQ(SetSwitchValue(raw, 1, 1), 0);
  EXPECT_EQ(GetCOM(raw), 1);
  EXPECT_EQ(GetModel(raw), 0);
  BYTE mac[6];
  EXPECT_EQ(GetMAC(raw, mac, 6), 0);
}

TEST_F(Link, ReceiveDataThroughTheBuiltInSink) {
  ASSERT_EQ(SetCallback(OnConnected, OnClosed, OnError, OnConfig, nullptr, OnSwitch), 1);
  int fd;
  const int id = Device("FA 01 02 " + kMac, &fd);
  SendAll(fd, Hex("31 32 33 34"));
  PumpFor(20);
  SendAll(fd, Hex("FA 01 03 35 36 37 38 39 30"));
  BYTE buf[16] = {};
  EXPECT_EQ(ReceiveData(id, buf, 10, 2000), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), "1234567890");

  SendAll(fd, Hex("61 62 63"));
  CZuConnectSocket* link;
  {
    std::lock_guard lock(g_linkTableLock);
    link = FindLinkLocked(id);
  }
  ASSERT_TRUE(PumpUntil([&] { return link->m_nSinkLength == 3; }));
  EXPECT_EQ(ReceiveData(id, buf, 10, 0), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");

  QElapsedTimer t;
  t.start();
  EXPECT_EQ(ReceiveData(id, buf, 5, 150), 0);
  EXPECT_GE(t.elapsed(), 140);
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_EQ(ReceiveData(id, nullptr, 5, 0), 0);
  EXPECT_EQ(ReceiveData(id, buf, 0, 0), 0);
  EXPECT_EQ(ReceiveData(id + 1000, buf, 5, 0), 0);

  // The link closes while ReceiveData waits: 0 at once, not at the time-out.
  close(fd);
  m_fds.clear();
  t.restart();
  EXPECT_EQ(ReceiveData(id, buf, 5, 3000), 0);
  EXPECT_LT(t.elapsed(), 2500);
  EXPECT_EQ(g_events.Count("closed " + std::to_string(id)), 1);
}

// While it waits, ReceiveData dispatches the library's socket events and nothing else of the
// thread's loop; off the window thread it waits for the window thread to fill the sink.
TEST_F(Link, ReceiveDataWaitsOnlyForTheLibrarysEvents) {
  ASSERT_EQ(SetCallback(OnConnected, OnClosed, OnError, OnConfig, nullptr, OnSwitch), 1);
  int fd;
  const int id = Device("FA 01 02 " + kMac, &fd);
  bool otherEventRan = false;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { otherEventRan = true; }, Qt::QueuedConnection);
  std::thread device([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendAll(fd, Hex("31 32 33"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendAll(fd, Hex("34 35"));
  });
  BYTE buf[8] = {};
  EXPECT_EQ(ReceiveData(id, buf, 5, 10000), 5);
  device.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "12345");
  EXPECT_FALSE(otherEventRan);
  PumpUntil([&] { return otherEventRan; });
  EXPECT_TRUE(otherEventRan);

  std::atomic<int> got{-1};
  std::thread reader([&] {
    BYTE b[4];
    got = ReceiveData(id, b, 4, 10000);
  });
  PumpFor(50);
  SendAll(fd, Hex("36 37 38 39"));
  EXPECT_TRUE(PumpUntil([&] { return got.load() >= 0; }, 10000));
  reader.join();
  EXPECT_EQ(got.load(), 4);
}

// Nobody reads the built-in sink: it stops taking data at its bound and TCP holds the device
// back; ReceiveData then makes room, and every byte comes out once, in order.
TEST_F(Link, BuiltInSinkIsBoundedAndLosesNothing) {
  ASSERT_EQ(SetCallback(OnConnected, OnClosed, OnError, OnConfig, nullptr, OnSwitch), 1);
  int fd;
  const int id = Device("FA 01 01 " + kMac, &fd);
  std::vector<BYTE> payload(6 << 20);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>((i * 7) % 250);
  size_t sent = 0;
  PumpUntil(
      [&] {
        const ssize_t n = send(fd, payload.data() + sent, payload.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        return sent == payload.size();
      },
      1500);
  EXPECT_LT(sent, payload.size()) << "the device was never held back";
  {
    std::lock_guard lock(g_linkTableLock);
    const CZuConnectSocket* link = FindLinkLocked(id);
    ASSERT_NE(link, nullptr);
    EXPECT_GE(link->m_nSinkLength, CZuConnectSocket::kSinkBound);
    EXPECT_LE(link->m_nSinkLength,
              CZuConnectSocket::kSinkBound + CZuConnectSocket::kReceiveSize * CZuConnectSocket::kReceivesPerPass);
  }
  // The device sends the rest as fast as it is let. A caller that asks for more than the bound
  // gets it all; then the rest comes in pieces.
  std::thread device([&] {
    const std::vector<BYTE> rest(payload.begin() + static_cast<std::ptrdiff_t>(sent), payload.end());
    SendAll(fd, rest);
  });
  std::vector<BYTE> got(2 << 20);
  ASSERT_EQ(ReceiveData(id, got.data(), static_cast<int>(got.size()), 20000), static_cast<int>(got.size()));
  std::vector<BYTE> buf(300000);
  QElapsedTimer t;
  t.start();
  while (got.size() < payload.size() && t.elapsed() < 60000) {
    const int n = ReceiveData(id, buf.data(), static_cast<int>(buf.size()), 50);
    got.insert(got.end(), buf.begin(), buf.begin() + n);
  }
  device.join();
  ASSERT_EQ(got.size(), payload.size());
  EXPECT_TRUE(got == payload);
  EXPECT_EQ(g_events.CountPrefix("error "), 0);
}

TEST_F(Link, ReceiveDataOnAnotherThreadWhileTheLinkCloses) {
  ASSERT_EQ(SetCallback(OnConnected, OnClosed, OnError, OnConfig, nullptr, OnSwitch), 1);
  // A reader thread polls the sink while the window thread closes and frees the link.
  for (int round = 0; round < 30; ++round) {
    int fd;
    const int id = Device("FA 01 01 " + kMac, &fd);
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::thread reader([&] {
      BYTE buf[4];
      while (!done) taken += ReceiveData(id, buf, sizeof buf, 0);
    });
    SendAll(fd, Hex("31 32 33 34 35 36 37 38"));
    PumpUntil([&] { return taken == 8; }, 500);
    CloseConnect(id);
    PumpFor(2);
    done = true;
    reader.join();
    EXPECT_EQ(taken.load(), 8);
  }
}

// The library's log lines, caught.
std::vector<std::string> g_linkLog;
std::chrono::steady_clock::time_point g_lastLinkLog;
void CatchLinkLog(const char* line) {
  g_linkLog.emplace_back(line);
  g_lastLinkLog = std::chrono::steady_clock::now();
}

// Sets the limits of connections that have not identified for one test.
struct IdentityWaitLimits {
  IdentityWaitLimits(int most, int waitMs, int pauseMs = g_nAcceptPauseMs, int quietMs = g_nAwaitingRoomQuietMs) {
    g_nMaxAwaitingIdentity = most;
    g_nAwaitingRoomQuietMs = quietMs;
    g_nIdentityWaitMs = waitMs;
    g_nAcceptPauseMs = pauseMs;
    g_nLinkLogIntervalMs = 500;
    g_pfnLinkLog = &CatchLinkLog;
    g_linkLog.clear();
  }
  ~IdentityWaitLimits() {
    g_nMaxAwaitingIdentity = saved[0];
    g_nIdentityWaitMs = saved[1];
    g_nAcceptPauseMs = saved[2];
    g_nLinkLogIntervalMs = saved[3];
    g_nAwaitingRoomQuietMs = saved[4];
    g_pfnLinkLog = savedLog;
  }
  int saved[5] = {g_nMaxAwaitingIdentity, g_nIdentityWaitMs, g_nAcceptPauseMs, g_nLinkLogIntervalMs,
                  g_nAwaitingRoomQuietMs};
  void (*savedLog)(const char*) = g_pfnLinkLog;
};

// The closes the log lines count.
long long LoggedCloses() {
  long long total = 0;
  for (const auto& line : g_linkLog) {
    long long n = 0;
    if (std::sscanf(line.c_str(), "Ombrelis: closed %lld connections", &n) == 1) total += n;
  }
  return total;
}

// Connections that never identify are held at most so many at once (a new one pushes out the one
// that has waited longest) and each for a bounded time; the closes are counted in a few log
// lines; identified devices, old and new, are never touched.
TEST_F(Link, ConnectionsThatNeverIdentifyAreBoundedInNumberAndTime) {
  IdentityWaitLimits limits(8, 3000);
  int fdA;
  const int a = Device("FA 01 01 " + kMac, &fdA);
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(ConnectTo(ListenPort()));
    m_fds.push_back(idle.back());
    ASSERT_TRUE(PumpUntil([&] { return LinkCount() == 1 + static_cast<size_t>(std::min(i + 1, 8)); }));
  }
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(PeerClosed(idle[i])) << i;  // the oldest went first
  for (int i = 12; i < 20; ++i) EXPECT_FALSE(PeerClosed(idle[i], 0)) << i;
  EXPECT_EQ(g_events.CountPrefix("closed "), 12);

  // A device that connects now is taken and identifies; the one that waited longest makes room.
  int fdB;
  const int b = Device("FA 01 02 " + kMac, &fdB);
  EXPECT_NE(b, 0);
  EXPECT_TRUE(PeerClosed(idle[12]));
  const auto ping = Hex("41");
  EXPECT_EQ(SendToCOM(a, 1, ping.data(), 1), 1);
  EXPECT_EQ(ReadPumping(fdA, 4), Hex("FA 01 01 41"));

  // The others go once their time is up; the identified ones stay.
  for (int i = 13; i < 20; ++i) EXPECT_TRUE(PeerClosed(idle[i], 10000)) << i;
  EXPECT_EQ(LinkCount(), 2u);
  EXPECT_EQ(SendToCOM(b, 1, ping.data(), 1), 1);
  EXPECT_EQ(ReadPumping(fdB, 4), Hex("FA 01 02 41"));
  EXPECT_TRUE(PumpUntil([] { return LoggedCloses() == 20; }, 5000)) << LoggedCloses();
  EXPECT_LT(g_linkLog.size(), 10u);
}

// Out of descriptors, accepting pauses instead of spinning on the readable listener, and says so
// once; the connections that waited meanwhile are taken once the pause is over.
// While it lives, this process can open exactly `room` more descriptors (none by default): every
// free number up to the highest of the given ones is taken, and the limit ends `room` numbers
// above it.
class DescriptorRoom {
 public:
  explicit DescriptorRoom(const std::vector<int>& fds, int room = 0) {
    int highest = 0;
    for (int fd : fds) highest = std::max(highest, fd);
    for (int f; (f = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
      if (f > highest) {
        close(f);
        break;
      }
      m_fillers.push_back(f);
    }
    m_bSet = getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
    rlimit tight = m_saved;
    tight.rlim_cur = static_cast<rlim_t>(highest + 1 + room);
    m_bSet = m_bSet && setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~DescriptorRoom() {
    for (int f : m_fillers) close(f);
    if (m_bSet) setrlimit(RLIMIT_NOFILE, &m_saved);
  }
  DescriptorRoom(const DescriptorRoom&) = delete;
  DescriptorRoom& operator=(const DescriptorRoom&) = delete;
  bool IsSet() const { return m_bSet; }

 private:
  rlimit m_saved{};
  bool m_bSet = false;
  std::vector<int> m_fillers;
};

TEST_F(Link, AcceptOutOfDescriptorsPausesAndSaysSoOnce) {
  IdentityWaitLimits limits(256, 30000, 600);
  ASSERT_EQ(StartListen("127.0.0.1", 0), 1);
  std::vector<int> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(ConnectTo(ListenPort()));
    m_fds.push_back(clients.back());
  }
  bool paused;
  std::chrono::steady_clock::time_point pausedAt;
  {
    DescriptorRoom none(clients);
    ASSERT_TRUE(none.IsSet());
    paused = PumpUntil([] { return !g_linkLog.empty(); }, 5000);
    pausedAt = g_lastLinkLog;
    PumpFor(100);
  }
  ASSERT_TRUE(paused);
  EXPECT_EQ(g_linkLog.size(), 1u);
  EXPECT_NE(g_linkLog[0].find("paused"), std::string::npos);
  EXPECT_EQ(LinkCount(), 0u);

  ASSERT_TRUE(PumpUntil([] { return LinkCount() >= 1; }, 10000));
  // Not before the pause was over.
  EXPECT_GE(std::chrono::steady_clock::now() - pausedAt, std::chrono::milliseconds(550));
  EXPECT_TRUE(PumpUntil([] { return LinkCount() == 2; }));
  EXPECT_EQ(g_linkLog.size(), 1u);
}

// Runs out of descriptors while `waiting` connections wait for their identification and one more
// is in the listener's queue: the accept of that one fails. Every descriptor is back when it
// returns.
void RunOutOfDescriptorsWhileWaiting(int port, int waiting, std::vector<int>& fds) {
  for (int i = 0; i < waiting; ++i) {
    fds.push_back(ConnectTo(port));
    ASSERT_TRUE(PumpUntil([&] { return LinkCount() == static_cast<size_t>(i + 1); }));
  }
  fds.push_back(ConnectTo(port));
  DescriptorRoom none(fds);
  ASSERT_TRUE(none.IsSet());
  ASSERT_TRUE(PumpUntil([] { return !g_linkLog.empty(); }, 5000));
}

// Running out of descriptors makes room by letting fewer connections wait for their
// identification, but not for ever: once accepting has gone well for a quiet spell, as many as
// before may wait again, and devices that dial in together and identify a moment later are all
// taken, as on a manager that never ran out.
TEST_F(Link, FewerMayWaitAfterDescriptorsRanOutUntilAQuietSpellHasPassed) {
  IdentityWaitLimits limits(256, 30000, 100, 600);
  ASSERT_EQ(StartListen("127.0.0.1", 0), 1);
  std::vector<int> early;
  RunOutOfDescriptorsWhileWaiting(ListenPort(), 3, early);
  m_fds.insert(m_fds.end(), early.begin(), early.end());
  // The one left in the queue is taken after the pause; the ones that waited longest made room.
  ASSERT_TRUE(PumpUntil([] { return g_events.CountPrefix("closed ") == 3 && LinkCount() == 1; }));
  EXPECT_TRUE(PeerClosed(early[0], 0));
  EXPECT_FALSE(PeerClosed(early.back(), 0));
  PumpFor(700);

  constexpr int kDevices = 20;
  const std::vector<int> devices = Dial(kDevices);
  PumpFor(200);
  for (int i = 0; i < kDevices; ++i) {
    char announce[64];
    std::snprintf(announce, sizeof announce, "FA 01 01 FA 02 02 7B D3 00 02 %02X FA FF", i);
    SendAll(devices[static_cast<std::size_t>(i)], Hex(announce));
  }
  PumpUntil([&] { return g_events.CountPrefix("connected ") == kDevices; }, 3000);
  int lost = 0;
  for (int fd : devices) lost += PeerClosed(fd, 0) ? 1 : 0;
  EXPECT_EQ(lost, 0) << "of " << kDevices << " devices that dialled in together";
  EXPECT_EQ(g_events.CountPrefix("connected "), kDevices);
}

// How many descriptors this process can still open, up to most.
int FreeDescriptors(int most) {
  std::vector<int> opened;
  for (int f; static_cast<int>(opened.size()) < most && (f = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    opened.push_back(f);
  for (int f : opened) close(f);
  return static_cast<int>(opened.size());
}

// More connections than descriptors: accepting stops while a few are still free for the rest of
// the program (a file it saves, a socket it asks a device on, a thread's wake-up), and takes the
// connections that waited once there is room again.
TEST_F(Link, AcceptingLeavesDescriptorsForTheRestOfTheProgram) {
  IdentityWaitLimits limits(256, 30000, 200);
  // Raw links count as identified at once: no waiting connection is pushed out to make room.
  ASSERT_EQ(SetSocket(1), 1);
  ASSERT_EQ(StartListen("127.0.0.1", 0), 1);
  constexpr int kFlood = 120;
  constexpr int kRoom = 64;
  const std::vector<int> clients = Dial(kFlood);
  {
    DescriptorRoom room(clients, kRoom);
    ASSERT_TRUE(room.IsSet());
    ASSERT_TRUE(PumpUntil([] { return !g_linkLog.empty(); }, 5000));
    PumpFor(300);  // a pause that ends finds no more room
    EXPECT_NE(g_linkLog[0].find("paused"), std::string::npos);
    EXPECT_GT(LinkCount(), 0u);
    EXPECT_GE(FreeDescriptors(kRoom), 16) << LinkCount() << " links taken";
  }
  // Room again: the connections that waited are all taken.
  EXPECT_TRUE(PumpUntil([] { return LinkCount() == kFlood; }, 5000)) << LinkCount();
  EXPECT_EQ(g_events.CountPrefix("closed "), 0);
}

TEST_F(Link, KeepaliveGoesToEveryLinkIdentifiedOrNot) {
  int fdA, fdB;
  Device("FA 01 01 " + kMac, &fdA);
  EXPECT_EQ(g_bKeepAliveTimer, 1);  // started by the first identification at the latest
  ASSERT_EQ(StartListen("127.0.0.1", 0), 1);
  fdB = ConnectTo(ListenPort());
  m_fds.push_back(fdB);
  ASSERT_TRUE(PumpUntil([] { return LinkCount() == 2; }));
  KeepAliveTimerProc();
  EXPECT_EQ(ReadPumping(fdA, 2), Hex("FA FA"));
  EXPECT_EQ(ReadPumping(fdB, 2), Hex("FA FA"));
}

TEST_F(Link, ListenerKeepsAcceptingAfterALinkItCouldNotMake) {
  ASSERT_EQ(StartListen("127.0.0.1", 0), 1);
  const int turnedAway = ConnectTo(ListenPort());
  m_fds.push_back(turnedAway);
  {
    ScopedAllocFailure noLink(sizeof(CZuConnectSocket));
    ASSERT_TRUE(PumpUntil([] { return RefusedAllocations() > 0; }));
  }
  EXPECT_TRUE(PeerClosed(turnedAway));
  EXPECT_EQ(LinkCount(), 0u);
  // The next device is taken as usual.
  EXPECT_NE(Device("FA 01 01 " + kMac), 0);
  EXPECT_EQ(LinkCount(), 1u);
}

TEST_F(Link, IdsCountOnAcrossTheWrapAndSkipZero) {
  SetNextConnectIdForTest(0xFFFFFFFFu);
  const int last = Device("FA 02 00 00 00 00 00 01");
  const int first = Device("FA 02 00 00 00 00 00 02");
  EXPECT_EQ(static_cast<DWORD>(last), 0xFFFFFFFFu);
  EXPECT_EQ(first, 1);
}

TEST_F(Link, StopThenStartOnTheSamePortWorksAtOnce) {
  int fd;
  Device("FA 01 01 " + kMac, &fd);
  const int port = ListenPort();
  CloseAllConnect();  // the PC closes first: its side waits in TIME_WAIT
  EXPECT_TRUE(PeerClosed(fd));
  EXPECT_EQ(StopListen(), 1);
  EXPECT_EQ(StartListen("127.0.0.1", port), 1);
  EXPECT_EQ(ListenPort(), port);
  EXPECT_EQ(StartListen(nullptr, 70000), 1);  // still listening
  StopListen();
  EXPECT_EQ(StartListen("not-an-address", 0), 0);
  EXPECT_EQ(g_bListening, 0);
  EXPECT_EQ(StartListen(nullptr, 70000), 0);
}

TEST(LinkFunctions, AbsentIdsAndArgumentsGiveTheFixedResults) {
  constexpr int kAbsent = 0x7654321;
  BYTE buf[8] = {};
  EXPECT_EQ(CloseConnect(0), 1);
  EXPECT_EQ(CloseConnect(kAbsent), 0);
  EXPECT_EQ(GetSwitchValue(kAbsent, 1), 3);
  EXPECT_EQ(GetSwitchDirection(kAbsent, 1), 3);
  EXPECT_EQ(GetSwitchValue(kAbsent, 0), 3);
  EXPECT_EQ(GetSwitchValue(kAbsent, 129), 3);
  EXPECT_EQ(GetMAC(kAbsent, buf, 6), 0);
  EXPECT_EQ(GetMAC(kAbsent, buf, 5), 0);
  EXPECT_EQ(GetModel(kAbsent), 0);
  EXPECT_EQ(GetCOM(kAbsent), 1);
  EXPECT_EQ(GetPeerIP(kAbsent), 0);
  EXPECT_EQ(GetPeerPort(kAbsent), 0);
  EXPECT_EQ(static_cast<DWORD>(GetLocalIP(kAbsent)), 0xFFFFFFFFu);
  EXPECT_EQ(GetLocalPort(kAbsent), 0);
  EXPECT_EQ(GetError(kAbsent), 0);
  WSASetLastError(WSAECONNRESET);
  EXPECT_EQ(GetError(0), WSAECONNRESET);
  EXPECT_EQ(SetConnectOpt(kAbsent, SOL_SOCKET, SO_KEEPALIVE, "\1\0\0\0", 4), 0);
  EXPECT_EQ(SendToCOM(kAbsent, 1, buf, 1), 0);
  EXPECT_EQ(SetCOMPara(kAbsent, 1, buf, 10), 0);
  EXPECT_EQ(RequestConfigData(kAbsent), 0);
  EXPECT_EQ(ResetBoard(kAbsent), 0);
  EXPECT_EQ(SetConfigData(kAbsent, buf, 1), 0);
  EXPECT_EQ(SetSwitchValue(kAbsent, 1, 1), 0);
  EXPECT_EQ(ReceiveData(kAbsent, buf, 1, 0), 0);
  EXPECT_EQ(GetSendQueueSize(kAbsent), 0);
  EXPECT_EQ(PauseReceive(kAbsent), 0);
  EXPECT_EQ(ResumeReceive(kAbsent), 0);
  // Host names are not taken for a connection; no link is made.
  EXPECT_EQ(OpenConnect("localhost", 4001, nullptr, 0), 0);
  EXPECT_EQ(OpenConnect(nullptr, 4001, nullptr, 0), 0);
  EXPECT_EQ(OpenConnect("127.0.0.1", 4001, "my-pc", 0), 0);
  EXPECT_EQ(LinkCount(), 0u);
}

// Out of memory inside the library: every exported function answers; none throws.
TEST(LinkFunctions, NoExceptionLeavesTheLibrary) {
  StopListen();
  CloseAllConnect();
  BYTE block[ZU_COMPARA_BLOCK] = {};
  BYTE buf[32] = {};
  char text[32];
  const int value = 1;
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"StartListen", [] { return StartListen("127.0.0.1", 0); }},
      {"StopListen", [] { return StopListen(); }},
      {"OpenConnect", [] { return OpenConnect("127.0.0.1", ClosedPort(), nullptr, 0); }},
      {"CloseConnect", [] { return CloseConnect(5); }},
      {"CloseAllConnect", [] { return CloseAllConnect(); }},
      {"SetCallback", [] { return SetCallback(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"SetSocket", [] { return SetSocket(0); }},
      {"IsSocket", [] { return IsSocket(); }},
      {"SetNoDelay", [] { return SetNoDelay(1); }},
      {"IsNoDelay", [] { return IsNoDelay(); }},
      {"SendToCOM", [&] { return SendToCOM(5, 1, buf, 4); }},
      {"SetCOMPara", [&] { return SetCOMPara(5, 1, block, ZU_COMPARA_BLOCK); }},
      {"RequestConfigData", [] { return RequestConfigData(5); }},
      {"ResetBoard", [] { return ResetBoard(5); }},
      {"SetConfigData", [&] { return SetConfigData(5, buf, 4); }},
      {"SetSwitchValue", [] { return SetSwitchValue(5, 1, 1); }},
      {"GetSwitchValue", [] { return GetSwitchValue(5, 1); }},
      {"GetSwitchDirection", [] { return GetSwitchDirection(5, 1); }},
      {"GetMAC", [&] { return GetMAC(5, buf, 6); }},
      {"GetModel", [] { return GetModel(5); }},
      {"GetCOM", [] { return GetCOM(5); }},
      {"GetPeerIP", [] { return GetPeerIP(5); }},
      {"GetPeerPort", [] { return GetPeerPort(5); }},
      {"GetLocalIP", [] { return GetLocalIP(5); }},
      {"GetLocalPort", [] { return GetLocalPort(5); }},
      {"GetError", [] { return GetError(5); }},
      {"SetConnectOpt",
       [&] { return SetConnectOpt(5, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&value), sizeof value); }},
      {"ReceiveData", [&] { return ReceiveData(5, buf, 4, 0); }},
      {"mac_ntoa", [&] { return mac_ntoa(buf, 6, text, sizeof text); }},
      {"net_ntoa", [&] { return net_ntoa(0x7F000001, text, sizeof text); }},
  };
  for (const auto& [name, call] : calls) {
    bool threw = false;
    {
      ScopedAllocFailure outOfMemory(kEveryAllocation);
      try {
        call();
      } catch (...) {
        threw = true;
      }
    }
    EXPECT_FALSE(threw) << name;
  }
  StopListen();
  CloseAllConnect();
}

TEST(LinkFunctions, TextHelpers) {
  const BYTE mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x5A};
  char out[24];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(mac_ntoa(mac, 6, out, 20), 17);
  EXPECT_STREQ(out, "00.11.22.33.44.5A");
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(mac_ntoa(mac, 6, out, 17), 17);
  EXPECT_EQ(std::string(out, 18), "00.11.22.33.44.5A#");  // no room for the zero: none written
  EXPECT_EQ(mac_ntoa(mac, 6, out, 16), 0);
  EXPECT_EQ(mac_ntoa(mac, 5, out, 20), 0);

  EXPECT_EQ(net_ntoa(0xC0A80001u, out, 11), 0);
  EXPECT_EQ(net_ntoa(0xC0A80001u, out, 12), 11);
  EXPECT_STREQ(out, "192.168.0.1");
  EXPECT_EQ(net_ntoa(0xFFFFFFFFu, out, 16), 15);
  EXPECT_STREQ(out, "255.255.255.255");
}

}  // namespace

// Devices that all connect while the window thread is busy (a manager starting with dozens of
// devices dialling in) wait in the listener's queue and are taken as soon as the loop runs: none
// is left in TCP's retransmission back-off (1 s, 3 s, 7 s...) because the queue was full.
TEST_F(Link, ABurstOfConnectionsWhileTheLoopIsBusyIsTakenAtOnce) {
  ASSERT_EQ(StartListen("127.0.0.1", 0), 1);
  constexpr int kDevices = 64;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(ListenPort()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  for (int i = 0; i < kDevices; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    m_fds.push_back(fd);
    fds.push_back(fd);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The loop has not run: every connection must be complete (queued) already.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int complete = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLOUT, 0};
    int error = -1;
    socklen_t len = sizeof error;
    if (::poll(&p, 1, 0) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) ++complete;
  }
  ASSERT_EQ(complete, kDevices) << "connections left outside a full listen queue";
  for (int i = 0; i < kDevices; ++i) {
    const int flags = ::fcntl(fds[static_cast<std::size_t>(i)], F_GETFL);
    ::fcntl(fds[static_cast<std::size_t>(i)], F_SETFL, flags & ~O_NONBLOCK);
    char announce[64];
    std::snprintf(announce, sizeof announce, "FA 01 01 FA 02 02 7B D3 00 01 %02X FA FF", i);
    SendAll(fds[static_cast<std::size_t>(i)], Hex(announce));
  }
  // Well inside the first retransmission of a dropped connection.
  EXPECT_TRUE(PumpUntil([&] { return g_events.CountPrefix("connected ") >= kDevices; }, 900))
      << g_events.CountPrefix("connected ") << " of " << kDevices << " devices connected";
}
