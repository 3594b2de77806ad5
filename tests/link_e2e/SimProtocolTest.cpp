// The simulator's own decoding of what the PC sends, and its announcement: the end-to-end
// suite trusts these, so a fault here would show up there as a library fault.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "SimDevice.h"
#include "SimProtocol.h"

using namespace velto::sim;

namespace {

PcEvent Kind(PcEventKind k, Bytes b = {}) {
  PcEvent e;
  e.kind = k;
  e.bytes = std::move(b);
  return e;
}
PcEvent Data(uint8_t ch, Bytes b) {
  PcEvent e = Kind(PcEventKind::Data, std::move(b));
  e.channel = ch;
  return e;
}

std::vector<PcEvent> DecodeWhole(const Bytes& in, size_t configLength = 4) {
  PcStreamDecoder d(configLength);
  std::vector<PcEvent> out;
  d.Feed(in.data(), in.size(), out);
  return out;
}

// Merges adjacent data events of one channel, so results of different splits compare equal.
std::vector<PcEvent> Merged(const std::vector<PcEvent>& events) {
  std::vector<PcEvent> out;
  for (const PcEvent& e : events) {
    if (!out.empty() && e.kind == PcEventKind::Data && out.back().kind == PcEventKind::Data &&
        out.back().channel == e.channel)
      out.back().bytes.insert(out.back().bytes.end(), e.bytes.begin(), e.bytes.end());
    else
      out.push_back(e);
  }
  return out;
}

TEST(SimProtocol, DecodesEveryPcCommand) {
  PcEvent sw = Kind(PcEventKind::SwitchSet);
  sw.line = 5;
  sw.value = 1;
  PcEvent para = Kind(PcEventKind::ComPara, {3, 0xFA, 2, 3, 4, 5, 6, 7, 8, 9});
  PcEvent cfg = Kind(PcEventKind::ConfigData, {0xFA, 0xFA, 0x00, 0x01});
  PcEvent unknown = Kind(PcEventKind::Unknown);
  unknown.command = 0x33;
  struct Case {
    const char* name;
    Bytes in;
    std::vector<PcEvent> want;
  } cases[] = {
      {"data with escape", {0xFA, 0x01, 0x02, 0x41, 0xFA, 0x00, 0x42}, {Data(2, {0x41, 0xFA, 0x42})}},
      {"data before any channel", {0x41}, {Data(0, {0x41})}},
      {"switch", {0xFA, 0x04, 0x05, 0x01}, {sw}},
      {"config request, reset, keepalive",
       {0xFA, 0x05, 0xFA, 0x06, 0xFA, 0xFA},
       {Kind(PcEventKind::ConfigRequest), Kind(PcEventKind::Reset), Kind(PcEventKind::KeepAlive)}},
      {"line settings unescaped", {0xFA, 0x10, 3, 0xFA, 2, 3, 4, 5, 6, 7, 8, 9}, {para}},
      {"config block unescaped", {0xFA, 0xF2, 0xFA, 0xFA, 0x00, 0x01}, {cfg}},
      {"unknown command", {0xFA, 0x33}, {unknown}},
      {"channel switch mid-stream",
       {0xFA, 0x01, 0x01, 0x41, 0xFA, 0x01, 0x02, 0x42},
       {Data(1, {0x41}), Data(2, {0x42})}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(DecodeWhole(tc.in), tc.want);
    // Any split gives the same events.
    for (size_t split = 1; split < tc.in.size(); ++split) {
      PcStreamDecoder d(4);
      std::vector<PcEvent> out;
      d.Feed(tc.in.data(), split, out);
      d.Feed(tc.in.data() + split, tc.in.size() - split, out);
      EXPECT_EQ(Merged(out), tc.want) << "split " << split;
      EXPECT_EQ(d.PendingBytes(), 0u);
    }
  }
}

// The simulator prints line settings as people write them; what is no settings block stays hex.
TEST(SimProtocol, LineSettingsReadAsPeopleWriteThem) {
  const struct {
    Bytes block;
    const char* text;
  } cases[] = {
      {{1, 0x00, 0x4B, 0, 0, 'O', 8, 2, 0xFF, 0xFF}, "19200 8O2"},
      {{1, 0x80, 0x25, 0, 0, 'N', 8, 1, 0xFF, 0xFF}, "9600 8N1"},
      {{2, 0x00, 0xC2, 0x01, 0, 'S', 7, 0xFF, 0xFF, 0xFF}, "115200 7S1.5"},
      {{1, 0x80, 0x25, 0, 0, 'X', 8, 1, 0xFF, 0xFF}, ""},
      {{1, 0x80, 0x25, 0, 0, 'N', 8, 3, 0xFF, 0xFF}, ""},
      {{1, 0x80, 0x25}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeComPara(c.block), c.text) << HexBytes(c.block);
  PcEvent para = Kind(PcEventKind::ComPara, cases[0].block);
  EXPECT_EQ(DescribePcEvent(para), "com-para 19200 8O2");
  para.bytes = cases[3].block;
  EXPECT_EQ(DescribePcEvent(para).rfind("com-para (10 bytes): 01 80 25", 0), 0u);
}

TEST(SimProtocol, AnnouncementCarriesOnlyKnownSwitchStates) {
  Bytes a = EncodeAnnouncement(3, {1, 2, 3, 4, 5, 6}, 0x1234, {{9, 0, 3}, {10, 3, 1}}, true);
  EXPECT_EQ(a, (Bytes{0xFA, 0x01, 0x03, 0xFA, 0x02, 1, 2,    3,    4,  5, 6,    0xFA, 0x07,
                      0x34, 0x12, 0xFA, 0x03, 9,    0, 0xFA, 0x04, 10, 1, 0xFA, 0xFF}));
  EXPECT_EQ(EscapeData({0xFA, 0xFA}), (Bytes{0xFA, 0x00, 0xFA, 0x00}));
}

// The device in server mode, driven by a plain socket as the PC: announcement on connect,
// echo, the configuration answer in its pieces, and a reset seen by the peer.
TEST(SimDevice, ServerModeAnnouncesEchoesAnswersAndResets) {
  SimConfig c;
  c.mode = SimMode::Server;
  c.channels = {2};
  c.mac = {1, 2, 3, 4, 5, 6};
  c.echo = true;
  c.configSplit = {300, 212};
  SimDevice dev(c);
  ASSERT_TRUE(dev.Start()) << dev.LastError();
  ASSERT_NE(dev.ListenPort(2), 0);

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(dev.ListenPort(2));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto readExactly = [&](size_t n) {
    Bytes got(n);
    size_t have = 0;
    while (have < n) {
      ssize_t r = recv(fd, got.data() + have, n - have, 0);
      if (r <= 0) break;
      have += static_cast<size_t>(r);
    }
    got.resize(have);
    return got;
  };
  Bytes announce = EncodeAnnouncement(2, c.mac, 0, {}, true);
  EXPECT_EQ(readExactly(announce.size()), announce);

  Bytes out = {0xFA, 0x01, 0x02, 0x41, 0xFA, 0x00, 0xFA, 0x05};
  ASSERT_EQ(send(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  EXPECT_EQ(readExactly(6), (Bytes{0xFA, 0x01, 0x02, 0x41, 0xFA, 0x00}));
  Bytes answer = readExactly(514);
  ASSERT_EQ(answer.size(), 514u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 2), (Bytes{0xFA, 0xF0}));
  EXPECT_EQ(Bytes(answer.begin() + 2, answer.end()), dev.Config().configBlock);

  auto link = dev.Link(2);
  ASSERT_TRUE(link->WaitUntil([&] { return link->Count(PcEventKind::ConfigRequest) == 1; }, 2000));
  EXPECT_EQ(link->DataReceived(), (Bytes{0x41, 0xFA}));
  link->Reset();
  char b;
  EXPECT_EQ(recv(fd, &b, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  close(fd);
}

}  // namespace

namespace {

// A listening socket of 127.0.0.1 on an ephemeral port; its port through *port.
int ListenLocal(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) return -1;
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// A client-mode device dials its PC again after the PC ended the link (and only then, only when
// asked to); a link the device itself closed stays closed.
TEST(SimDevice, ClientRedialsAfterThePcEndsTheLink) {
  for (int redialMs : {200, 0}) {
    uint16_t port = 0;
    const int listener = ListenLocal(&port);
    ASSERT_GE(listener, 0);
    SimConfig c;
    c.port = port;
    c.redialMs = redialMs;
    SimDevice dev(c);
    ASSERT_TRUE(dev.Start());
    const int first = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(first, 0);
    auto link = dev.WaitLink(1, 1, 10000);
    ASSERT_TRUE(link);
    close(first);
    ASSERT_TRUE(link->WaitUntil([&] { return !link->Connected(); }, 10000));
    // Closed with the announcement unread, the PC's side may answer with a reset: an end by the PC too.
    EXPECT_TRUE(link->End() == LinkEnd::PeerClosed || link->End() == LinkEnd::PeerReset) << LinkEndName(link->End());
    if (redialMs == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_EQ(dev.LinkCount(1), 1u);
    } else {
      const int second = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(second, 0);
      ASSERT_TRUE(dev.WaitLink(1, 2, 10000));
      // Closed by the device: no dial follows.
      dev.Link(1)->Close();
      ASSERT_TRUE(dev.Link(1)->WaitUntil([&] { return !dev.Link(1)->Connected(); }, 10000));
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_EQ(dev.LinkCount(1), 2u);
      close(second);
    }
    dev.Stop();
    close(listener);
  }
}
