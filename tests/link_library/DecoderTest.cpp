// The device-to-PC decoder as a table of byte strings (one string per receive) and the events they
// must give, plus the frames the PC side builds and the send-queue chunking.
#include "ZuProtocol.h"
#include "ZuSendChunk.h"

#include <gtest/gtest.h>

#include "HexBytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using velto_test::Hex;
using velto_test::HexText;

// Writes every event as one short line, so a case states its expectation as text.
class Recorder : public CZuDecodeEvents {
 public:
  void OnDecodeError(int error) override { log += "error " + std::to_string(error) + "\n"; }
  void OnChannelData(int channel, const BYTE* data, int length) override {
    log += "data " + std::to_string(channel) + ": " + HexText(data, length) + "\n";
  }
  void OnConfigBlock(const BYTE* block, int length) override {
    log += "config " + std::to_string(length) + " " + HexText(block, 2) + ".." + HexText(block + length - 1, 1) + "\n";
  }
  void OnSwitchChanged(int line, int value) override {
    log += "switch " + std::to_string(line) + "=" + std::to_string(value) + "\n";
  }
  void OnIdentify() override { log += "identify\n"; }
  bool IsPassAborted() override { return abortAfterEvents > 0 && ++events >= abortAfterEvents; }

  std::string log;
  int abortAfterEvents = 0;
  int events = 0;
};

// Feeds each receive as one decoding pass; passes are separated by "|" in the log.
std::string Decode(const std::vector<std::string>& receives, CZuLinkState& state, CZuReceiveQueue& queue) {
  Recorder r;
  for (size_t i = 0; i < receives.size(); ++i) {
    if (i) r.log += "|\n";
    const auto bytes = Hex(receives[i]);
    queue.Append(bytes.data(), bytes.size());
    DecodeReceived(queue, state, r);
  }
  return r.log;
}

std::vector<BYTE> Unread(const CZuReceiveQueue& queue) { return {queue.Data(), queue.Data() + queue.Size()}; }

std::string ConfigBlockHex(int from, int count) {
  std::string out;
  char b[4];
  for (int i = from; i < from + count; ++i) {
    std::snprintf(b, sizeof b, " %02X", static_cast<BYTE>(i == 0 ? 0x11 : (i == 511 ? 0x99 : 0x20)));
    out += b;
  }
  return out;
}

struct DecodeCase {
  const char* name;
  std::vector<std::string> receives;
  const char* expected;
};

class DecoderTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderTable, GivesTheEvents) {
  CZuLinkState state;
  CZuReceiveQueue queue;
  EXPECT_EQ(Decode(GetParam().receives, state, queue), GetParam().expected);
}

const std::string kConfigFirst = "FA 01 01 41 FA F0" + ConfigBlockHex(0, 300);
const std::string kConfigRest = ConfigBlockHex(300, 212) + " 42";

INSTANTIATE_TEST_SUITE_P(
    Wire, DecoderTable,
    ::testing::Values(DecodeCase{"EscapedFaInOnePass", {"FA 01 03 41 42 FA 00 43"}, "data 3: 41 42 FA 43\n"},
                      DecodeCase{"SplitAfterEscapeDeliversEachPass",
                                 {"FA 01 03 41 42 FA", "00 43"},
                                 "data 3: 41 42\n|\ndata 3: FA 43\n"},
                      DecodeCase{"SplitInsideChannelSelect", {"FA 01", "03 41"}, "|\ndata 3: 41\n"},
                      DecodeCase{"ConfigBlockWaitsForAll512Bytes",
                                 {kConfigFirst, kConfigRest},
                                 "data 1: 41\n|\nconfig 512 11 20..99\ndata 1: 42\n"},
                      DecodeCase{"UnknownCommandDropsThePass", {"FA 01 03 58 FA 05"}, "error 1000\n"},
                      DecodeCase{"DataBeforeAnyChannel", {"41 42"}, "error 1000\n"},
                      DecodeCase{"ChannelAboveEight", {"FA 01 09 41"}, "error 1000\n"},
                      DecodeCase{"ChannelZero", {"FA 01 00 41"}, "error 1000\n"},
                      DecodeCase{"EscapedFaBeforeAnyChannelGoesOn", {"FA 00 FA 01 02 41"}, "error 1000\ndata 2: 41\n"},
                      DecodeCase{"OverflowDropsThePass", {"FA 01 01 41 42 FA F1 43"}, "error 1001\n"},
                      DecodeCase{"KeepaliveIsIgnored", {"FA 01 01 41 FA FA 42"}, "data 1: 41 42\n"},
                      DecodeCase{"SwitchValueBeforeIdentifyIsReportedOnceThere",
                                 {"FA 03 05 00 FA 04 05 01", "FA FF", "FA 04 05 00"},
                                 "|\nidentify\nswitch 5=1\n|\nswitch 5=0\n"},
                      DecodeCase{"LineWithDirectionButNoValueIsNotReported", {"FA 03 07 01 FA FF"}, "identify\n"},
                      DecodeCase{"ChannelsDeliveredInAscendingOrder",
                                 {"FA 01 05 41 FA 01 02 42 FA 01 05 43"},
                                 "data 2: 42\ndata 5: 41 43\n"},
                      DecodeCase{"DataBeforeConfigBlockComesFirst",
                                 {"FA 01 01 41 FA F0" + ConfigBlockHex(0, 512) + " 42"},
                                 "data 1: 41\nconfig 512 11 20..99\ndata 1: 42\n"},
                      DecodeCase{"DataBeforeSwitchChangeComesFirst",
                                 {"FA 03 05 00 FA 04 05 01 FA 01 02 41 FA FF 42 FA 04 05 00 43"},
                                 "identify\ndata 2: 41\nswitch 5=1\ndata 2: 42\nswitch 5=0\ndata 2: 43\n"},
                      DecodeCase{"SwitchLinesOutsideRangeAreConsumed",
                                 {"FA 03 00 00 FA 04 00 01 FA 03 81 00 FA 04 81 01 FA FF FA 01 01 41"},
                                 "identify\ndata 1: 41\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A pass that decodes many receives at once: a protocol error or an overflow report loses only
// the data of the receive that holds it; what came before is delivered first, in order.
TEST(Decoder, ErrorLosesOnlyTheReceiveThatHoldsIt) {
  struct Case {
    int dataBytes;
    const char* trailer;
    int failsAt;  // the failing byte's place in the trailer
    int error;
  };
  for (const Case c :
       {Case{100, "FA 05", 0, 1000}, Case{20000, "FA 05", 0, 1000}, Case{20000, "FA F1", 0, 1001},
        Case{2044, "FA F1", 0, 1001}, Case{2045, "FA F1", 0, 1001}, Case{70000, "FA 01 09 41", 3, 1000}}) {
    std::vector<BYTE> payload(static_cast<std::size_t>(c.dataBytes));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i % 200);
    std::vector<BYTE> wire = Hex("FA 01 01");
    wire.insert(wire.end(), payload.begin(), payload.end());
    const auto trailer = Hex(c.trailer);
    wire.insert(wire.end(), trailer.begin(), trailer.end());
    const auto more = Hex("FA 01 01 41 42");  // after the error: dropped with the queue
    wire.insert(wire.end(), more.begin(), more.end());

    class Gather : public CZuDecodeEvents {
     public:
      void OnDecodeError(int error) override { log += "error " + std::to_string(error) + "\n"; }
      void OnChannelData(int, const BYTE* data, int length) override {
        log += "data\n";
        bytes.insert(bytes.end(), data, data + length);
      }
      void OnConfigBlock(const BYTE*, int) override {}
      void OnSwitchChanged(int, int) override {}
      void OnIdentify() override {}
      std::string log;
      std::vector<BYTE> bytes;
    } events;
    CZuLinkState state;
    CZuReceiveQueue queue;
    queue.Append(wire.data(), wire.size());
    DecodeReceived(queue, state, events);

    // The receive that holds the failing command starts at a multiple of 2048 bytes.
    const std::size_t failingAt = 3 + payload.size() + static_cast<std::size_t>(c.failsAt);
    const std::size_t kept = failingAt / ZU_RECEIVE_SIZE * ZU_RECEIVE_SIZE - 3;
    const std::string error = "error " + std::to_string(c.error) + "\n";
    EXPECT_EQ(events.log, kept > 0 && failingAt >= ZU_RECEIVE_SIZE ? "data\n" + error : error) << c.dataBytes;
    if (failingAt >= ZU_RECEIVE_SIZE) {
      ASSERT_EQ(events.bytes.size(), kept) << c.dataBytes << " " << c.trailer;
      EXPECT_TRUE(std::equal(events.bytes.begin(), events.bytes.end(), payload.begin())) << c.dataBytes;
    }
    EXPECT_TRUE(queue.Empty());
  }
}

TEST(Decoder, AnnouncementsLandInTheLinkState) {
  CZuLinkState state;
  CZuReceiveQueue queue;
  EXPECT_EQ(Decode({"FA 02 00 11 22 33 44 5A FA 07 34 12 FA 01 04 FA 03 05 00 FA 04 05 01"}, state, queue), "");
  const BYTE mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x5A};
  BYTE got[6];
  state.CopyMac(got);
  EXPECT_EQ(0, std::memcmp(got, mac, 6));
  EXPECT_EQ(state.m_wModel, 0x1234);
  EXPECT_EQ(state.m_nChannel.load(), 4);
  EXPECT_TRUE(state.m_bChannelSelected);
  EXPECT_EQ(state.m_switchDirection[5], 0);
  EXPECT_EQ(state.m_switchValue[5], 1);
  EXPECT_FALSE(state.m_bIdentified);
  EXPECT_TRUE(queue.Empty());
}

TEST(Decoder, OutOfRangeSwitchLineChangesNothingElse) {
  CZuLinkState before;
  CZuLinkState state;
  CZuReceiveQueue queue;
  Decode({"FA 03 00 01 FA 04 00 01 FA 03 81 00 FA 04 FF 00"}, state, queue);
  EXPECT_EQ(0, std::memcmp(state.m_switchDirection, before.m_switchDirection, sizeof before.m_switchDirection));
  EXPECT_EQ(0, std::memcmp(state.m_switchValue, before.m_switchValue, sizeof before.m_switchValue));
  EXPECT_EQ(state.m_nChannel.load(), 1);
  EXPECT_FALSE(state.m_bChannelSelected);
  EXPECT_TRUE(queue.Empty());
}

TEST(Decoder, IncompleteCommandStaysQueuedWithItsEscape) {
  CZuLinkState state;
  CZuReceiveQueue queue;
  Decode({"FA 01 01 FA 02 00 11"}, state, queue);
  EXPECT_EQ(Unread(queue), Hex("FA 02 00 11"));
  Decode({"FA"}, state, queue);  // trailing escape after an incomplete one: still waiting
  EXPECT_EQ(queue.Size(), 5u);
}

TEST(Decoder, StopsOnceTheLinkIsClosedFromACallback) {
  CZuLinkState state;
  CZuReceiveQueue queue;
  const auto bytes = Hex("FA 04 05 01 FA 03 05 00 FA 01 01 41 FA FF FA 01 02 42");
  queue.Append(bytes.data(), bytes.size());
  Recorder r;
  r.abortAfterEvents = 1;  // closed from inside the connected callback
  DecodeReceived(queue, state, r);
  EXPECT_EQ(r.log, "identify\n");
}

// A pass that is full ends before the next command: what it gathered is delivered, the rest stays
// queued, and the next pass goes on from there as if nothing had come between.
TEST(Decoder, FullPassLeavesTheRestForTheNextPass) {
  struct TwoIdentifiesAPass : Recorder {
    void OnIdentify() override {
      Recorder::OnIdentify();
      ++identifies;
    }
    bool IsPassFull() override { return identifies >= 2; }
    int identifies = 0;
  };
  CZuLinkState state;
  CZuReceiveQueue queue;
  const auto bytes = Hex("FA 01 01 41 FA FF 42 FA FF FA 04 05 01 43 FA FF 44 FA");
  queue.Append(bytes.data(), bytes.size());
  TwoIdentifiesAPass first;
  DecodeReceived(queue, state, first);
  EXPECT_EQ(first.log, "identify\nidentify\ndata 1: 41 42\n");
  EXPECT_EQ(Unread(queue), Hex("FA 04 05 01 43 FA FF 44 FA"));
  TwoIdentifiesAPass second;
  DecodeReceived(queue, state, second);
  EXPECT_EQ(second.log, "switch 5=1\nidentify\ndata 1: 43 44\n");
  EXPECT_EQ(Unread(queue), Hex("FA"));
}

// Whatever the split of one stream into two receives, the channel bytes that come out are the same.
TEST(Decoder, EverySplitGivesTheSameData) {
  const auto stream = Hex("FA 01 02 41 FA 00 42 FA 02 00 11 22 33 44 55 FA 07 01 02 FA 01 03 FA 00 FA 00 43 FA FA 44");
  auto collect = [](const std::string& log) {
    std::string data;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("data ", 0) == 0) data += line.substr(5, 1) + ":" + line.substr(8) + " ";
    return data;
  };
  CZuLinkState whole;
  CZuReceiveQueue q;
  Recorder all;
  q.Append(stream.data(), stream.size());
  DecodeReceived(q, whole, all);
  const std::string expected = "2:41 FA 42 3:FA FA 43 44 ";
  ASSERT_EQ(collect(all.log), expected);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    CZuLinkState state;
    CZuReceiveQueue queue;
    Recorder r;
    queue.Append(stream.data(), cut);
    DecodeReceived(queue, state, r);
    queue.Append(stream.data() + cut, stream.size() - cut);
    DecodeReceived(queue, state, r);
    // Per-channel bytes may come in two callbacks; joined they must be equal.
    std::string joined;
    std::map<char, std::string> perChannel;
    std::istringstream in(r.log);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("data ", 0) == 0) perChannel[line[5]] += (perChannel[line[5]].empty() ? "" : " ") + line.substr(8);
    for (auto& [ch, bytes] : perChannel) joined += std::string(1, ch) + ":" + bytes + " ";
    EXPECT_EQ(joined, expected) << "split at " << cut;
    EXPECT_EQ(r.log.find("error"), std::string::npos) << "split at " << cut;
    EXPECT_EQ(state.m_wModel, 0x0201);
    EXPECT_TRUE(queue.Empty());
  }
}

// One stream with every command the device sends, cut into passes of each size: the commands
// cut anywhere wait for their rest, and the bytes left unread move down in the receive queue
// without changing. The events other than data come in the same order; each channel's data,
// joined, is the same.
TEST(Decoder, EveryPassSizeGivesTheSameEvents) {
  std::string block = " FA 00 FA 01";  // the configuration block is not unescaped
  for (int i = 4; i < ZU_CONFIG_BLOCK; ++i) block += (i == ZU_CONFIG_BLOCK - 1) ? " 99" : " 20";
  const auto stream =
      Hex("FA 01 02 41 FA 00 42 FA 02 00 11 22 33 44 55 FA 03 05 00 FA 04 05 01 FA FF FA 07 01 02 "
          "FA 01 03 FA 00 FA 00 43 FA FA 44 FA F0" +
          block + " 45 FA 04 05 00 46 FA 01 02 47");
  const std::string events = "identify\nswitch 5=1\nconfig 512 FA 00..99\nswitch 5=0\n";
  const std::string data = "2: 41 FA 42 47\n3: FA FA 43 44 45 46\n";
  for (const std::size_t pass : {1, 2, 3, 7, 100, 511, 512, 513, 514, 4096}) {
    CZuLinkState state;
    CZuReceiveQueue queue;
    Recorder r;
    for (std::size_t at = 0; at < stream.size(); at += pass) {
      queue.Append(stream.data() + at, std::min(pass, stream.size() - at));
      DecodeReceived(queue, state, r);
    }
    std::string others;
    std::map<char, std::string> perChannel;
    std::istringstream in(r.log);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("data ", 0) == 0)
        perChannel[line[5]] += " " + line.substr(8);
      else
        others += line + "\n";
    }
    std::string joined;
    for (const auto& [channel, bytes] : perChannel) joined += std::string(1, channel) + ":" + bytes + "\n";
    EXPECT_EQ(others, events) << "passes of " << pass;
    EXPECT_EQ(joined, data) << "passes of " << pass;
    EXPECT_EQ(state.m_wModel, 0x0201) << "passes of " << pass;
    EXPECT_TRUE(queue.Empty()) << "passes of " << pass;
  }
}

// A callback that pumps events can run a nested pass of the same link, which reads more bytes into
// the queue (here enough to move the queue's storage) and decodes them. The outer pass then goes
// on with what is left, and delivers what it had gathered before.
TEST(Decoder, NestedPassFromACallbackTakesTheRest) {
  class Nesting : public CZuDecodeEvents {
   public:
    Nesting(CZuReceiveQueue& queue, CZuLinkState& state) : m_queue(queue), m_state(state) {}
    void OnDecodeError(int error) override { log += "error " + std::to_string(error) + "\n"; }
    void OnChannelData(int channel, const BYTE* data, int length) override {
      log += "data " + std::to_string(channel) + ": " + HexText(data, std::min(length, 2)) + " (" +
             std::to_string(length) + ")\n";
    }
    void OnConfigBlock(const BYTE*, int) override {}
    void OnSwitchChanged(int, int) override {}
    void OnIdentify() override {
      log += "identify\n";
      std::vector<BYTE> more = Hex("FA 01 02");
      more.resize(100000, 0x43);
      m_queue.Append(more.data(), more.size());
      DecodeReceived(m_queue, m_state, *this);
    }
    std::string log;

   private:
    CZuReceiveQueue& m_queue;
    CZuLinkState& m_state;
  };
  CZuLinkState state;
  CZuReceiveQueue queue;
  Nesting events(queue, state);
  const auto bytes = Hex("FA 01 01 41 FA FF 42");
  queue.Append(bytes.data(), bytes.size());
  DecodeReceived(queue, state, events);
  EXPECT_EQ(events.log, "identify\ndata 1: 42 (1)\ndata 2: 43 43 (99997)\ndata 1: 41 (1)\n");
  EXPECT_TRUE(queue.Empty());
}

// Long runs are copied whole and escapes close together are decoded a byte at a time: whatever the
// share of escapes (none, rare, dense, every byte) and wherever the passes cut, the frames built
// from the data decode back to it, and a command between two frames is still seen.
TEST(Decoder, DataOfAnyEscapeShareComesBackInAnyPassSize) {
  std::mt19937 rng(3);
  for (const int escapesIn100 : {0, 1, 20, 50, 100}) {
    std::vector<BYTE> payload(3000);
    for (auto& b : payload) {
      const auto x = rng() % 100;
      b = static_cast<int>(x) < escapesIn100 ? ZU_ESCAPE : (x % 10 == 0 ? 0x00 : static_cast<BYTE>(rng()));
    }
    std::vector<BYTE> wire;
    for (std::size_t at = 0; at < payload.size(); at += 700) {
      const int n = static_cast<int>(std::min<std::size_t>(700, payload.size() - at));
      const auto frame = ZuChannelDataFrame(2, payload.data() + at, n);
      wire.insert(wire.end(), frame.begin(), frame.end());
      const auto keepAlive = ZuKeepAliveFrame();
      wire.insert(wire.end(), keepAlive.begin(), keepAlive.end());
      const auto value = ZuSwitchValueFrame(9, static_cast<int>(at / 700) & 1);
      wire.insert(wire.end(), value.begin(), value.end());
    }
    for (const std::size_t pass : {1, 2, 17, 255, 4096, 100000}) {
      class Gather : public CZuDecodeEvents {
       public:
        void OnDecodeError(int) override { ++errors; }
        void OnChannelData(int channel, const BYTE* data, int length) override {
          if (channel == 2) bytes.insert(bytes.end(), data, data + length);
        }
        void OnConfigBlock(const BYTE*, int) override {}
        void OnSwitchChanged(int, int) override { ++switches; }
        void OnIdentify() override {}
        std::vector<BYTE> bytes;
        int errors = 0;
        int switches = 0;
      } events;
      CZuLinkState state;
      state.m_bIdentified = 1;
      CZuReceiveQueue queue;
      for (std::size_t at = 0; at < wire.size(); at += pass) {
        queue.Append(wire.data() + at, std::min(pass, wire.size() - at));
        DecodeReceived(queue, state, events);
      }
      EXPECT_TRUE(events.bytes == payload) << escapesIn100 << "% escapes, passes of " << pass;
      EXPECT_EQ(events.errors, 0) << escapesIn100 << "% escapes, passes of " << pass;
      EXPECT_EQ(events.switches, 5) << escapesIn100 << "% escapes, passes of " << pass;
      EXPECT_TRUE(queue.Empty()) << escapesIn100 << "% escapes, passes of " << pass;
    }
  }
}

TEST(ReceiveQueue, UnreadBytesSurviveCompactionAndGrowth) {
  std::vector<BYTE> bytes(5000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7);
  CZuReceiveQueue queue;
  std::vector<BYTE> expected;
  auto append = [&](std::size_t from, std::size_t count) {
    queue.Append(bytes.data() + from, count);
    expected.insert(expected.end(), bytes.begin() + static_cast<long>(from),
                    bytes.begin() + static_cast<long>(from + count));
  };
  auto consume = [&](std::size_t n) {
    queue.Consume(n);
    expected.erase(expected.begin(), expected.begin() + static_cast<long>(std::min(n, expected.size())));
  };
  append(0, 100);
  consume(60);
  append(100, 30);  // fewer unread than consumed: they move to the front
  EXPECT_EQ(Unread(queue), expected);
  consume(5);
  append(130, 4000);  // more than the storage holds: it grows around the unread bytes
  EXPECT_EQ(Unread(queue), expected);
  consume(1000);
  BYTE* room = queue.Reserve(2048);
  std::memcpy(room, bytes.data() + 4130, 5);
  queue.Commit(5);  // only what was received joins the queue
  expected.insert(expected.end(), bytes.begin() + 4130, bytes.begin() + 4135);
  EXPECT_EQ(Unread(queue), expected);
  consume(1000000);
  EXPECT_TRUE(queue.Empty());
  append(4135, 3);
  EXPECT_EQ(Unread(queue), expected);
}

TEST(WireFrames, EscapeDoublesEveryFa) {
  const auto in = Hex("01 FA 02 FA");
  EXPECT_EQ(ZuEscapeData(in.data(), static_cast<int>(in.size())), Hex("01 FA 00 02 FA 00"));
  EXPECT_TRUE(ZuEscapeData(in.data(), 0).empty());
  EXPECT_TRUE(ZuEscapeData(nullptr, 4).empty());
}

// Every frame the PC sends, byte for byte.
TEST(WireFrames, PcFramesAsTheDeviceReadsThem) {
  const auto data = Hex("41 FA 42");
  const auto block = Hex("03 80 25 00 00 08 00 00 00 00");
  const auto config = Hex("FA 01 02");
  const struct {
    const char* name;
    std::vector<BYTE> frame;
    const char* wire;
  } cases[] = {
      {"channel data", ZuChannelDataFrame(3, data.data(), 3), "FA 01 03 41 FA 00 42"},
      {"line settings", ZuComParaFrame(block.data()), "FA 10 03 80 25 00 00 08 00 00 00 00"},
      {"request config", ZuRequestConfigFrame(), "FA 05"},
      {"reset", ZuResetFrame(), "FA 06"},
      // The configuration block goes as it is: the device reads a fixed length after F2.
      {"set config", ZuSetConfigFrame(config.data(), 3), "FA F2 FA 01 02"},
      {"switch value", ZuSwitchValueFrame(128, 1), "FA 04 80 01"},
      {"keepalive", ZuKeepAliveFrame(), "FA FA"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexText(c.frame.data(), static_cast<int>(c.frame.size())), c.wire) << c.name;
}

// The frames both sides share decode to what was built: data frames, switch values, keepalives.
TEST(WireFrames, BuiltFramesDecodeBack) {
  const auto data = Hex("FA FA 00 FA");
  CZuReceiveQueue queue;
  for (const auto& frame : {ZuChannelDataFrame(2, data.data(), 4), ZuKeepAliveFrame(), ZuSwitchValueFrame(7, 1),
                            ZuChannelDataFrame(5, data.data(), 1)})
    queue.Append(frame.data(), frame.size());
  CZuLinkState state;
  state.m_bIdentified = 1;
  Recorder r;
  DecodeReceived(queue, state, r);
  EXPECT_EQ(r.log, "data 2: FA FA 00 FA\nswitch 7=1\ndata 5: FA\n");
  EXPECT_EQ(state.m_switchValue[7], 1);
  EXPECT_TRUE(queue.Empty());
}

TEST(SendQueue, CutsIntoThousandsAndTopsUpTheLastChunk) {
  CZuSendQueue queue;
  std::vector<BYTE> data(2500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
  AppendToSendQueue(queue, data.data(), 2500);
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0]->m_nLength, 1000);
  EXPECT_EQ(queue[1]->m_nLength, 1000);
  EXPECT_EQ(queue[2]->m_nLength, 500);
  AppendToSendQueue(queue, data.data(), 300);
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[2]->m_nLength, 800);
  EXPECT_EQ(queue[2]->m_data[499], static_cast<BYTE>(2499));
  EXPECT_EQ(queue[2]->m_data[500], 0);
  AppendToSendQueue(queue, data.data(), 250);  // 200 fill the chunk, 50 start a new one
  ASSERT_EQ(queue.size(), 4u);
  EXPECT_EQ(queue[2]->m_nLength, 1000);
  EXPECT_EQ(queue[3]->m_nLength, 50);
  EXPECT_EQ(queue[3]->m_data[0], 200);
}

// Chunks that were sent come back empty for the next sends; the cut into 1000-byte chunks and the
// top-up of the last one stay as they are.
TEST(SendQueue, SentChunksAreTakenAgainEmpty) {
  std::vector<BYTE> data(2500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i + 1);
  CZuSendQueue queue;
  CZuSendChunkPool spare;
  AppendToSendQueue(queue, data.data(), 2500, &spare);
  std::vector<const CZuSendChunk*> sent;
  while (!queue.empty()) {
    sent.push_back(queue.front().get());
    spare.Give(std::move(queue.front()));
    queue.pop_front();
  }
  EXPECT_EQ(spare.Size(), 3u);
  AppendToSendQueue(queue, data.data() + 100, 1500, &spare);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_NE(std::find(sent.begin(), sent.end(), queue[0].get()), sent.end());  // taken again, not new
  EXPECT_EQ(queue[0]->m_nLength, 1000);
  EXPECT_EQ(queue[1]->m_nLength, 500);
  EXPECT_EQ(queue[0]->m_data[0], data[100]);
  EXPECT_EQ(queue[1]->m_data[499], data[1599]);
  AppendToSendQueue(queue, data.data(), 300, &spare);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[1]->m_nLength, 800);
  EXPECT_EQ(queue[1]->m_data[500], data[0]);
  EXPECT_EQ(spare.Size(), 1u);

  for (std::size_t i = 0; i < CZuSendChunkPool::kCapacity + 10; ++i) spare.Give(std::make_unique<CZuSendChunk>());
  EXPECT_EQ(spare.Size(), CZuSendChunkPool::kCapacity);  // the rest are freed
}

// The newest line settings take the place of the ones still waiting at the end of the queue, also
// across the end of a chunk.
TEST(SendQueue, TailIsOverwrittenAcrossChunks) {
  CZuSendQueue queue;
  std::vector<BYTE> data(995, 0x11);
  AppendToSendQueue(queue, data.data(), static_cast<int>(data.size()));
  const auto older = Hex("FA 10 01 80 25 00 00 4E 08 01 FF FF");
  AppendToSendQueue(queue, older.data(), static_cast<int>(older.size()));
  ASSERT_EQ(queue.size(), 2u);
  const auto newer = Hex("FA 10 01 00 4B 00 00 45 07 02 FF FF");
  OverwriteSendQueueTail(queue, newer.data(), static_cast<int>(newer.size()));
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0]->m_nLength, 1000);
  EXPECT_EQ(queue[1]->m_nLength, 7);
  std::vector<BYTE> all;
  for (const auto& chunk : queue) all.insert(all.end(), chunk->m_data, chunk->m_data + chunk->m_nLength);
  EXPECT_EQ(std::vector<BYTE>(all.begin(), all.begin() + 995), data);
  EXPECT_EQ(std::vector<BYTE>(all.begin() + 995, all.end()), newer);
}

TEST(SendQueue, RemoveLeftKeepsTheUnsentRest) {
  CZuSendChunk chunk;
  for (int i = 0; i < 10; ++i) chunk.m_data[i] = static_cast<BYTE>(i);
  chunk.m_nLength = 10;
  chunk.RemoveLeft(11);
  chunk.RemoveLeft(-1);
  EXPECT_EQ(chunk.m_nLength, 10);
  chunk.RemoveLeft(4);
  EXPECT_EQ(chunk.m_nLength, 6);
  EXPECT_EQ(chunk.m_data[0], 4);
  chunk.RemoveLeft(6);
  EXPECT_EQ(chunk.m_nLength, 0);
}

}  // namespace
