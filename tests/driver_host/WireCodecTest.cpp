// What the driver host and its clients say to each other (DriverWire), as byte tables: every
// message round-trips, a decoder refuses what it cannot bound; and the one pty coding rule both
// sides apply (PtyOutput), on a real pty.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "DriverWire.h"
#include "HexBytes.h"
#include "PtyOutput.h"

namespace velto::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;
using velto_test::Hex;
using velto_test::HexText;

TEST(WireCodec, RequestAndReplyHeadersRoundTripAndRefuseWhatTheyCannotBound) {
  Bytes b(sizeof(RequestHeader));
  EncodeRequestHeader({kRequestMagic, IOCTL_VIRCOM_READ, 8, 4104, kFlagEvent}, b.data());
  EXPECT_EQ(HexText(b), "56 52 44 56 10 00 2A 00 08 00 00 00 08 10 00 00 01 00 00 00");
  RequestHeader h{};
  ASSERT_EQ(DecodeRequestHeader(b.data(), b.size(), &h), Decoded::Complete);
  EXPECT_EQ(h.code, IOCTL_VIRCOM_READ);
  EXPECT_EQ(h.outSize, 4104u);
  EXPECT_EQ(h.flags, kFlagEvent);

  struct Case {
    const char* name;
    Bytes bytes;
    Decoded expected;
  };
  const Case requests[] = {
      {"nothing yet", {}, Decoded::NeedMore},
      {"magic only", Hex("56 52 44 56"), Decoded::NeedMore},
      {"a stranger, known from four bytes", Hex("47 45 54 20"), Decoded::Refused},
      {"a block larger than any request", Hex("56 52 44 56 10 00 2A 00 41 00 00 01 00 00 00 00 00 00 00 00"),
       Decoded::Refused},
      {"an answer larger than any reply", Hex("56 52 44 56 10 00 2A 00 00 00 00 00 41 00 00 01 00 00 00 00"),
       Decoded::Refused},
  };
  for (const Case& c : requests) EXPECT_EQ(DecodeRequestHeader(c.bytes.data(), c.bytes.size(), &h), c.expected) << c.name;

  Bytes r(sizeof(ReplyHeader));
  EncodeReplyHeader({170, 8, 8}, r.data());
  EXPECT_EQ(HexText(r), "AA 00 00 00 08 00 00 00 08 00 00 00");
  ReplyHeader rh{};
  ASSERT_EQ(DecodeReplyHeader(r.data(), r.size(), &rh), Decoded::Complete);
  EXPECT_EQ(rh.error, 170u);
  EXPECT_EQ(DecodeReplyHeader(r.data(), 11, &rh), Decoded::NeedMore);
  const Bytes huge = Hex("00 00 00 00 00 00 00 00 41 00 00 01");
  EXPECT_EQ(DecodeReplyHeader(huge.data(), huge.size(), &rh), Decoded::Refused);

  std::uint8_t lent[kStreamReplySize];
  EncodeStreamReply({19200, 0x30}, 83, lent);
  EXPECT_EQ(HexText(lent, sizeof lent), "00 4B 00 00 30 00 00 00 53 00 00 00");
  StreamLine back;
  std::uint32_t held = 0;
  ASSERT_TRUE(DecodeStreamReply(lent, sizeof lent, &back, &held));
  EXPECT_EQ(back, (StreamLine{19200, 0x30}));
  EXPECT_EQ(held, 83u);
  EXPECT_FALSE(DecodeStreamReply(lent, 11, &back, &held));
}

TEST(WireCodec, LeaseMessagesRoundTripWholeAndInPieces) {
  const Bytes unread = {0x01, 0xFA};
  Bytes all;
  AppendLeaseOutput(&all, true);
  AppendLeaseLine(&all, {19200, 0x30});
  AppendLeaseUnread(&all, unread.data(), unread.size());
  AppendLeaseOutput(&all, false);
  EXPECT_EQ(HexText(all), "46 01 56 00 4B 00 00 30 00 00 00 44 02 00 00 00 01 FA 46 00");

  // Decoded from every split of the bytes: a message is taken only once it is whole.
  for (std::size_t split = 0; split <= all.size(); ++split) {
    std::vector<LeaseMessage> got;
    Bytes buffer;
    for (const Bytes& piece : {Bytes(all.begin(), all.begin() + static_cast<long>(split)),
                               Bytes(all.begin() + static_cast<long>(split), all.end())}) {
      buffer.insert(buffer.end(), piece.begin(), piece.end());
      EXPECT_EQ(TakeLeaseMessages(LeaseSender::Holder, &buffer,
                                  [&](const LeaseMessage& m) {
                                    if (m.kind == LeaseKind::Unread) {
                                      EXPECT_EQ(Bytes(m.bytes, m.bytes + m.size), unread) << "split " << split;
                                    }
                                    got.push_back(m);
                                  }),
                Decoded::NeedMore);
    }
    ASSERT_EQ(got.size(), 4u) << "split " << split;
    EXPECT_TRUE(got[0].outputStopped);
    EXPECT_EQ(got[1].line, (StreamLine{19200, 0x30}));
    EXPECT_EQ(got[2].kind, LeaseKind::Unread);
    EXPECT_FALSE(got[3].outputStopped);
    EXPECT_TRUE(buffer.empty());
  }

  Bytes written;
  AppendLeaseWritten(&written, 0x0102030405ull);
  LeaseMessage m;
  std::size_t used = 0;
  ASSERT_EQ(DecodeLease(LeaseSender::Host, written.data(), written.size(), &m, &used), Decoded::Complete);
  EXPECT_EQ(m.written, 0x0102030405ull);
  EXPECT_EQ(used, 9u);
}

TEST(WireCodec, ALeaseDecoderRefusesWhatItsSenderNeverSays) {
  struct Case {
    const char* name;
    LeaseSender from;
    Bytes bytes;
    Decoded expected;
  };
  const Case cases[] = {
      {"an unknown kind", LeaseSender::Holder, Hex("58"), Decoded::Refused},
      {"the host's message from a holder", LeaseSender::Holder, Hex("45 00 00 00 00 00 00 00 00"), Decoded::Refused},
      {"a holder's message from the host", LeaseSender::Host, Hex("46 01"), Decoded::Refused},
      {"an output state that is neither", LeaseSender::Holder, Hex("46 02"), Decoded::Refused},
      // About 2 GiB claimed: refused from the length alone, before any of it comes.
      {"an unread longer than a port hands out", LeaseSender::Holder, Hex("44 F0 FF FF 7F"), Decoded::Refused},
      {"the longest unread, coming", LeaseSender::Holder, Hex("44 80 00 02 00"), Decoded::NeedMore},
      {"a length not whole yet", LeaseSender::Holder, Hex("44 80 00"), Decoded::NeedMore},
      {"a line not whole yet", LeaseSender::Holder, Hex("56 00 4B"), Decoded::NeedMore},
  };
  for (const Case& c : cases) {
    LeaseMessage m;
    std::size_t used = 0;
    EXPECT_EQ(DecodeLease(c.from, c.bytes.data(), c.bytes.size(), &m, &used), c.expected) << c.name;
  }
  EXPECT_EQ(kMaxLeaseUnread, 0x20080u);

  // Whole messages, then what the host never says: those are taken, and nothing is kept after.
  Bytes said;
  AppendLeaseWritten(&said, 7);
  AppendLeaseWritten(&said, 9);
  said.push_back(0x58);
  said.push_back(0x45);
  std::vector<std::uint64_t> counts;
  EXPECT_EQ(TakeLeaseMessages(LeaseSender::Host, &said, [&](const LeaseMessage& m) { counts.push_back(m.written); }),
            Decoded::Refused);
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{7, 9}));
  EXPECT_TRUE(said.empty());
}

}  // namespace
}  // namespace velto::wire

namespace velto::driverhost {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A pty as the host makes one: master in packet mode and non-blocking, slave raw.
struct Pty {
  // The descriptors stay at -1 until the constructor opens them; the destructor closes both
  // whatever the outcome.
  int master = -1, slave = -1;
  Pty() {
    // The master is opened non-blocking so the drain loop below ends when nothing is readable
    // instead of hanging.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    // A raw slave passes every byte, 0xFA included, to the master without line-discipline
    // translation.
    cfmakeraw(&t);
    // Starting at 9600 makes the later switch to 19200 a real change of line.
    cfsetospeed(&t, B9600);
    tcsetattr(slave, TCSANOW, &t);
    int one = 1;
    // In packet mode each read from the master begins with a status byte, which is how stopped and
    // started output reach ReadPtyOutput.
    ioctl(master, TIOCPKT, &one);
    std::uint8_t drop[64];
    // Drops whatever is already readable after the setup calls, so each test sees only what it
    // writes.
    while (read(master, drop, sizeof drop) > 0) {}
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  void Speed(speed_t speed) const {
    termios t{};
    tcgetattr(slave, &t);
    cfsetospeed(&t, speed);
    cfsetispeed(&t, speed);
    tcsetattr(slave, TCSANOW, &t);
  }
};

// Reads exactly Size() bytes, which empties the stream; each later check sees only what was coded
// since the previous one, and out.Empty() at the end relies on this.
Bytes Coded(OutputStream& s) {
  Bytes b(s.Size());
  s.Read(b.data(), b.size());
  return b;
}

TEST(PtyOutput, ReadsNoMoreThanAskedWithTheNoticeAheadAndStatusTold) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  PtyLineView announced;
  // The line read here is the baseline; until it changes, reads carry no notice.
  ASSERT_TRUE(ReadPtyLine(pty.master, &announced));
  OutputStream out(1 << 20);

  const std::uint8_t three[] = {0xFA, 'a', 0xFA};
  ASSERT_EQ(write(pty.slave, three, 3), 3);
  // The limit counts data bytes, not coded ones: two data bytes are taken, and because 0xFA is
  // coded as FA 00 they become three coded bytes; filled reports that the limit was reached.
  PtyOutputRead r = ReadPtyOutput(pty.master, 2, false, &announced, &out);
  EXPECT_EQ(r.data, 2u);
  EXPECT_TRUE(r.filled);
  EXPECT_FALSE(r.noticed);
  EXPECT_EQ(Coded(out), (Bytes{0xFA, 0x00, 'a'}));
  // Only the last 0xFA is left, so one data byte comes back and the limit is not reached.
  r = ReadPtyOutput(pty.master, 2, false, &announced, &out);
  EXPECT_EQ(r.data, 1u);
  EXPECT_FALSE(r.filled);
  EXPECT_EQ(Coded(out), (Bytes{0xFA, 0x00}));

  // A change of line made before the byte goes ahead of it; the same line again is no change.
  pty.Speed(B19200);
  ASSERT_EQ(write(pty.slave, "x", 1), 1);
  r = ReadPtyOutput(pty.master, 64, false, &announced, &out);
  EXPECT_TRUE(r.noticed);
  const Bytes coded = Coded(out);
  // The coded bytes are one notice, whose size NoticeRoom gives, followed by the single data byte.
  // Its FA 01 start is what tells it apart from the FA 00 of a data byte.
  ASSERT_EQ(coded.size(), NoticeRoom(false) + 1);
  EXPECT_EQ(Bytes(coded.begin(), coded.begin() + 2), (Bytes{0xFA, 0x01}));
  EXPECT_EQ(coded.back(), 'x');
  // ReadPtyOutput updates announced in place, so the very next AnnounceLine finds nothing new and
  // codes nothing.
  EXPECT_EQ(announced.baud, 19200u);
  EXPECT_FALSE(AnnounceLine(pty.master, false, &announced, &out));

  // Output stopped and started: the status is told, no data and no failure.
  ASSERT_EQ(tcflow(pty.slave, TCOOFF), 0);
  r = ReadPtyOutput(pty.master, 64, false, &announced, &out);
  // Stopping output on the slave shows up as a packet status on the master; the stop is reported
  // in r.stopped and is not treated as data.
  EXPECT_EQ(r.stopped, 1);
  ASSERT_EQ(tcflow(pty.slave, TCOON), 0);
  r = ReadPtyOutput(pty.master, 64, false, &announced, &out);
  EXPECT_EQ(r.stopped, 0);
  EXPECT_EQ(r.data, 0u);
  EXPECT_FALSE(r.failed);
  EXPECT_TRUE(out.Empty());
}

}  // namespace
}  // namespace velto::driverhost
