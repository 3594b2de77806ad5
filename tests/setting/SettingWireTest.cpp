// The pure parts under the Setting library: the records' text fields, the MAC text form, the
// protocol codec, the target list and the model catalogue text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "Setting.h"
#include "SettingCatalogue.h"
#include "SettingClient.h"
#include "SettingWire.h"
#include "VeltoRecords.h"

using namespace velto::setting;

// The address is exactly 20 characters, so reading it back shows FieldText stops at the field
// width instead of running into NetMask.
TEST(SettingRecords, TextFieldsAreReadWithinTheirWidth) {
  VeltoNetSetting net{};
  // A 20-byte address fills its field with no terminating zero; the mask follows at once.
  velto::SetFieldText(net.Addr, "123.123.123.123:4567");
  velto::SetFieldText(net.NetMask, "255.0.0.0");
  EXPECT_EQ(velto::FieldText(net.Addr), "123.123.123.123:4567");
  // A longer text is cut to the field's 20 bytes and leaves the neighbouring NetMask as it was.
  velto::SetFieldText(net.Addr, "a text much longer than twenty bytes");
  EXPECT_EQ(velto::FieldText(net.Addr), "a text much longer t");
  EXPECT_EQ(velto::FieldText(net.NetMask), "255.0.0.0");
}

// Only six two-digit hex groups joined by dots pass; other separators, a short group, a trailing
// dot, a non-hex digit, and empty or path text all fail.
TEST(SettingRecords, MacTextForm) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"00.11.22.33.44.55", true},
               {"aa.bb.cc.dd.ee.ff", true},
               {"00:11:22:33:44:55", false},
               {"00.11.22.33.44.5", false},
               {"00.11.22.33.44.55.", false},
               {"00.11.22.33.44.G5", false},
               {"", false},
               {"../../etc/passwd", false}};
  for (const Case& c : cases) EXPECT_EQ(velto::IsMacText(c.text), c.ok) << c.text;
  EXPECT_FALSE(velto::IsMacText(nullptr));
}

TEST(SettingWire, HeaderRoundTripAndRejects) {
  Header h;
  h.op = SettingOp::GetStatus;
  h.answer = true;
  h.result = 1;
  h.count = 4;
  h.sequence = 0xA1B2C3D4;
  h.mac = "00.11.22.33.44.55";
  Bytes d = EncodeDatagram(h, "xy", 2);
  ASSERT_EQ(d.size(), kHeaderSize + 2);
  EXPECT_EQ(d[8], 0xD4);  // little-endian sequence
  auto back = DecodeHeader(d.data(), d.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->op, SettingOp::GetStatus);
  EXPECT_TRUE(back->answer);
  EXPECT_EQ(back->result, 1);
  EXPECT_EQ(back->count, 4);
  EXPECT_EQ(back->sequence, 0xA1B2C3D4u);
  EXPECT_EQ(back->mac, "00.11.22.33.44.55");

  EXPECT_FALSE(DecodeHeader(d.data(), kHeaderSize - 1));
  Bytes badMagic = d;
  // Offset 0 belongs to the magic and offset 4 to the operation; changing either alone, to 'X' or
  // to the unknown value 99, makes decoding fail.
  badMagic[0] = 'X';
  EXPECT_FALSE(DecodeHeader(badMagic.data(), badMagic.size()));
  Bytes badOp = d;
  badOp[4] = 99;
  EXPECT_FALSE(DecodeHeader(badOp.data(), badOp.size()));
  // A MAC field without a terminating zero stays within its 20 bytes.
  Bytes fullMac = d;
  // The MAC text field starts at offset 16; filling all kMacTextSize bytes with 'A' leaves no zero
  // to stop at.
  std::memset(fullMac.data() + 16, 'A', kMacTextSize);
  EXPECT_EQ(DecodeHeader(fullMac.data(), fullMac.size())->mac, std::string(20, 'A'));
}

TEST(SettingWire, ChannelsAreClampedToTheCallersRecords) {
  VeltoNetSetting net{};
  net.UseStaticIp = 1;
  VeltoSocketSetting sockets[4]{};
  VeltoComSetting coms[4]{};
  // Each channel gets distinct values, port 8000 + i and baud 1200 * (i + 1), so index 1 must read
  // back 8001 and 2400.
  for (int i = 0; i < 4; ++i) sockets[i].LocalPort = 8000 + i, coms[i].Baudrate = 1200 * (i + 1);
  const Bytes body = EncodeChannels(net, sockets, coms, 4);

  VeltoNetSetting outNet{};
  VeltoSocketSetting outSockets[3]{};
  VeltoComSetting outComs[3]{};
  outSockets[2].LocalPort = -7;  // a guard: the caller holds two records only
  outComs[2].Baudrate = -7;
  // The body carries 4 channels but the caller holds 2 records, so DecodeChannels fills and
  // returns 2.
  EXPECT_EQ(DecodeChannels(body.data(), body.size(), 4, &outNet, outSockets, outComs, 2), 2);
  EXPECT_EQ(outNet.UseStaticIp, 1);
  EXPECT_EQ(outSockets[1].LocalPort, 8001);
  EXPECT_EQ(outComs[1].Baudrate, 2400);
  // The third records keep -7, so nothing was written past the caller's count.
  EXPECT_EQ(outSockets[2].LocalPort, -7);
  EXPECT_EQ(outComs[2].Baudrate, -7);
  // A payload shorter than its count claims is refused.
  EXPECT_EQ(DecodeChannels(body.data(), body.size() - 1, 4, &outNet, outSockets, outComs, 2), -1);
}

// Entries are host:port joined by commas, and spaces around them are ignored; a missing port, the
// name localhost, port 0 or 65536, a non-numeric port or an empty host gives no target.
TEST(SettingWire, TargetList) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, uint16_t>> targets;
  } cases[] = {
      {"127.0.0.1:20010", {{"127.0.0.1", 20010}}},
      {" 127.0.0.1:1 , 192.168.1.255:20010", {{"127.0.0.1", 1}, {"192.168.1.255", 20010}}},
      {"127.0.0.1", {}},
      {"localhost:20010,127.0.0.1:0,127.0.0.1:65536,127.0.0.1:x,:5", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto got = ParseTargets(c.text);
    ASSERT_EQ(got.size(), c.targets.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].host, c.targets[i].first) << c.text;
      EXPECT_EQ(got[i].port, c.targets[i].second) << c.text;
    }
  }
}

// Hex section names become model ids, with [115] giving 0x0115; [not-a-model] is skipped, the
// repeated [0104] neither adds a model nor replaces the name Four, and a flag absent from its
// section reads false.
TEST(SettingCatalogue, SectionsFlagsAndNames) {
  const std::string text =
      "; comment\n[0104]\nName=Four\nPortCount=4\nHasDns=1\nHasFlowCtrl=1\n"
      "[not-a-model]\nName=x\n[0104]\nName=Again\n[115]\nName=" +
      std::string(300, 'N') + "\nPortCount=99\n";
  auto models = ParseCatalogue(text);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].ModelId, 0x0104);
  EXPECT_EQ(models[0].PortCount, 4);
  EXPECT_TRUE(models[0].HasDns);
  EXPECT_TRUE(models[0].HasFlowCtrl);
  EXPECT_FALSE(models[0].HasPackBytes);
  EXPECT_EQ(velto::FieldText(models[0].ModelName), "Four");
  EXPECT_EQ(models[1].ModelId, 0x0115);
  EXPECT_EQ(models[1].PortCount, 16);                             // no more channels than the protocol carries
  EXPECT_EQ(velto::FieldText(models[1].ModelName).size(), 259u);  // keeps its terminating zero
}

TEST(SettingTargets, DefaultIsLoopbackOnTheProtocolPortAndTheEnvironmentListWins) {
  // The test program has no setting.ini beside it.
  unsetenv("VELTO_SETTING_HOSTS");
  auto targets = CurrentTargets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].host, "127.0.0.1");
  EXPECT_EQ(targets[0].port, SETTING_DEFAULT_PORT);
  // The variable replaces the default with its two entries; the last argument 1 lets setenv
  // overwrite an earlier value.
  setenv("VELTO_SETTING_HOSTS", "127.0.0.1:7001,127.0.0.1:7002", 1);
  EXPECT_EQ(CurrentTargets().size(), 2u);
  unsetenv("VELTO_SETTING_HOSTS");
}

namespace {

// A local UDP socket on 127.0.0.1 with a port of its own.
struct LocalUdp {
  // sin_port stays 0, so bind takes a free port from the kernel and getsockname reads it back into
  // address.
  LocalUdp() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  }
  ~LocalUdp() { close(fd); }
  uint16_t Port() const { return ntohs(address.sin_port); }
  void SendTo(const sockaddr_in& to, const Bytes& datagram) const {
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // Default member initializers run before the constructor body, so fd is already open when bind
  // uses it.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
};

}  // namespace

TEST(SettingExchange, OnlyTheAskedAddressAndPortAnswerAndOversizedRepliesAreRefused) {
  // Another local program answers first from a port of its own, then the device sends one reply
  // too long for any answer; only the device's proper reply may count.
  for (const bool twoTargets : {false, true}) {
    SCOPED_TRACE(twoTargets ? "two targets" : "one target");
    LocalUdp device;
    LocalUdp intruder;
    LocalUdp silent;  // a second target that never answers
    std::string hosts = "127.0.0.1:" + std::to_string(device.Port());
    if (twoTargets) hosts += ",127.0.0.1:" + std::to_string(silent.Port());
    setenv("VELTO_SETTING_HOSTS", hosts.c_str(), 1);

    std::thread peer([&] {
      uint8_t request[2048];
      sockaddr_in from{};
      socklen_t size = sizeof from;
      // The peer blocks for the client's request; from holds the client's address and port, which
      // is where every reply goes.
      const ssize_t n = recvfrom(device.fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) return;
      // Each reply copies the request header, sequence and MAC included, so only the sender's port
      // and the reply's size set the replies apart.
      Header answer = *DecodeHeader(request, static_cast<size_t>(n));
      answer.answer = true;
      intruder.SendTo(from, EncodeDatagram(answer, "intruder", 8));
      // A payload of kMaxDatagram + 64 - kHeaderSize bytes makes the datagram 64 bytes longer than
      // kMaxDatagram.
      const Bytes big(kMaxDatagram + 64 - kHeaderSize, 'B');
      device.SendTo(from, EncodeDatagram(answer, big.data(), big.size()));
      device.SendTo(from, EncodeDatagram(answer, "device", 6));
    });
    Header request;
    request.op = SettingOp::Search;
    std::vector<std::string> payloads;
    // The callback receives each reply Exchange accepts and keeps its payload as text; 1500 is the
    // wait given to Exchange.
    EXPECT_TRUE(Exchange(request, {}, 1500, [&](const Answer& a) {
      payloads.emplace_back(a.payload.begin(), a.payload.end());
      return true;
    }));
    peer.join();
    // Only the device's normal-size reply counts: the intruder's reply comes from another port and
    // the oversized one is refused.
    EXPECT_EQ(payloads, std::vector<std::string>{"device"});
  }
  unsetenv("VELTO_SETTING_HOSTS");
}
