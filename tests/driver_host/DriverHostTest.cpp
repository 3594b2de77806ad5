// The driver end to end: the host program on a temporary system root, the library's requests,
// and applications on the port's pty (this process, stty and python3 as other processes).
#include "DriverHostFixture.h"

namespace {

using namespace driver_host_test;

TEST_F(DriverHostTest, ApplicationWriteIsEscapedSignalledAndCounted) {
  StartAndInit();
  const int com = PlugIn(0);
  ASSERT_GT(com, 0);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegEvent(com, event), 0);
  int app = OpenPort(com);
  const unsigned char written[] = {0x41, 0xFA, 0x42};
  ASSERT_EQ(write(app, written, sizeof written), 3);

  ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  unsigned long count = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (GetWrittenCount(com, &count) == 0 && count < 4 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(count, 4u);

  // A read with less room than the stream holds leaves the rest, and the event fires again.
  unsigned char buf[16] = {};
  unsigned long len = 3;
  ASSERT_EQ(ReadFromCom(com, &len, buf), 0);
  ASSERT_EQ(len, 3u);
  ASSERT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  unsigned long rest = sizeof buf - 3;
  ASSERT_EQ(ReadFromCom(com, &rest, buf + 3), 0);
  ASSERT_EQ(rest, 1u);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x41, 0xFA, 0x00, 0x42}));

  // Nothing left: a read completes at once with no data, and the event stays quiet.
  len = sizeof buf;
  EXPECT_EQ(ReadFromCom(com, &len, buf), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
  EXPECT_EQ(UnRegEvent(com), 0);
  CloseHandle(event);
}

TEST_F(DriverHostTest, WriteToComReachesTheApplicationWithoutEcho) {
  StartAndInit();
  const int com = PlugIn(0);
  int app = OpenPort(com);
  unsigned char data[] = {'h', 0xFA, 'i', '\r', '\n'};
  unsigned long len = sizeof data;
  ASSERT_EQ(WriteToCom(com, &len, data), 0u);
  EXPECT_EQ(len, sizeof data);
  // Raw: no CR/LF translation, the 0xFA is plain data in this direction.
  EXPECT_EQ(ReadApp(app, sizeof data), Bytes(data, data + sizeof data));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  unsigned long count = 99;
  ASSERT_EQ(GetWrittenCount(com, &count), 0);
  EXPECT_EQ(count, 0u) << "what the application was given came back as its own output";

  // An empty write is a request with the header only.
  len = 0;
  EXPECT_EQ(WriteToCom(com, &len, nullptr), 0u);
  EXPECT_EQ(len, 0u);
}

TEST_F(DriverHostTest, WriteToComReportsWhatAnApplicationThatDoesNotReadAccepted) {
  StartAndInit();
  const int com = PlugIn(0);
  int app = OpenPort(com);
  Bytes data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  unsigned long accepted = data.size();
  ASSERT_EQ(WriteToCom(com, &accepted, data.data()), 0u);
  ASSERT_GT(accepted, 0u);
  ASSERT_LT(accepted, data.size()) << "a pty holds far less than 1 MiB";
  // Exactly the accepted bytes reach the application, nothing more and nothing lost.
  Bytes got = ReadApp(app, accepted + 1, 1500);
  ASSERT_EQ(got.size(), accepted);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

TEST_F(DriverHostTest, ApplicationSettingsChangeGivesNoticeAndReadsBack) {
  StartAndInit();
  const int com = PlugIn(0);
  int app = OpenPort(com);
  HANDLE setEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegSetEvent(com, setEvent), 0);

  // Before any change: the host's 9600 8N1.
  int baud = 0, bits = 0, parity = -1, stop = -1;
  ASSERT_EQ(GetComPara(com, &baud, &bits, &parity, &stop), 1);
  EXPECT_EQ(std::vector<int>({baud, bits, parity, stop}), std::vector<int>({9600, 8, 0, 0}));

  struct Case {
    speed_t speed;
    tcflag_t cflag;
    std::vector<int> expected;  // baud, data bits, parity, stop bits
  };
  const Case cases[] = {
      {B19200, CS8 | CSTOPB, {19200, 8, 0, 2}},
      {B57600, CS8 | PARENB | PARODD, {57600, 8, 1, 0}},
      {B4800, CS8 | PARENB | PARODD | CMSPAR, {4800, 8, 3, 0}},
      {B2400, CS8 | PARENB | CMSPAR, {2400, 8, 4, 2}},
  };
  for (const Case& c : cases) {
    termios t{};
    ASSERT_EQ(tcgetattr(app, &t), 0);
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    t.c_cflag |= c.cflag | (c.expected[3] == 2 ? CSTOPB : 0);
    cfsetispeed(&t, c.speed);
    cfsetospeed(&t, c.speed);
    ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);

    const Bytes stream = ReadStream(com, 82);
    ASSERT_EQ(stream.size(), 82u) << c.expected[0];
    EXPECT_EQ(stream[0], 0xFA);
    EXPECT_EQ(stream[1], 0x01);
    std::uint32_t noticeBaud;
    std::memcpy(&noticeBaud, stream.data() + 2, 4);
    EXPECT_EQ(noticeBaud, static_cast<std::uint32_t>(c.expected[0]));
    EXPECT_EQ(WaitForSingleObject(setEvent, 1000), WAIT_OBJECT_0);
    ASSERT_EQ(GetComPara(com, &baud, &bits, &parity, &stop), 1);
    EXPECT_EQ(std::vector<int>({baud, bits, parity, stop}), c.expected);
  }

  // Setting the same line settings again is no change.
  termios t{};
  ASSERT_EQ(tcgetattr(app, &t), 0);
  ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
  EXPECT_TRUE(ReadStream(com, 1, 300).empty());
  EXPECT_EQ(UnRegSetEvent(com, setEvent), 0);
  CloseHandle(setEvent);
}

// The host learns of a settings change from the slave's wake-up, which it cannot see while the
// port's output is stopped: a change made then (from another descriptor, closed at once as
// `stty -F` does) still reaches the stream, and so does one after the output went on.
TEST_F(DriverHostTest, SettingsChangeWhileOutputIsStoppedIsAnnounced) {
  StartAndInit();
  const int com = PlugIn(0);
  int app = OpenPort(com);
  termios t{};
  ASSERT_EQ(tcgetattr(app, &t), 0);
  cfmakeraw(&t);
  t.c_iflag |= IXON;
  ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
  ReadStream(com, 1, 300);  // the set-up itself, if it showed

  const auto setSpeed = [&](speed_t speed) {
    const int other = open(velto::DosDevicePath("COM" + std::to_string(com)).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    termios o{};
    ASSERT_EQ(tcgetattr(other, &o), 0);
    cfsetispeed(&o, speed);
    cfsetospeed(&o, speed);
    EXPECT_EQ(tcsetattr(other, TCSANOW, &o), 0);
    close(other);
  };
  const auto noticedBaud = [&] {
    const Bytes stream = ReadStream(com, 82);
    std::uint32_t baud = 0;
    if (stream.size() == 82 && stream[0] == 0xFA && stream[1] == 0x01) std::memcpy(&baud, stream.data() + 2, 4);
    return baud;
  };
  const auto outputStopped = [&] {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    pollfd p{app, POLLOUT, 0};
    while (poll(&p, 1, 0) == 1 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return poll(&p, 1, 0) == 0;
  };

  struct Case {
    const char* how;
    std::function<void()> stop, start;
    speed_t stopped, started;
    std::uint32_t stoppedBaud, startedBaud;
  };
  const auto deviceSends = [com](unsigned char c) {
    unsigned long len = 1;
    EXPECT_EQ(WriteToCom(com, &len, &c), 0u);
    EXPECT_EQ(len, 1u);
  };
  const Case cases[] = {
      {"XOFF from the device", [&] { deviceSends(0x13); }, [&] { deviceSends(0x11); }, B19200, B38400, 19200, 38400},
      {"tcflow by the application", [&] { tcflow(app, TCOOFF); }, [&] { tcflow(app, TCOON); }, B4800, B57600, 4800,
       57600},
  };
  for (const Case& c : cases) {
    c.stop();
    ASSERT_TRUE(outputStopped()) << c.how;
    setSpeed(c.stopped);
    EXPECT_EQ(noticedBaud(), c.stoppedBaud) << c.how;
    c.start();
    setSpeed(c.started);
    EXPECT_EQ(noticedBaud(), c.startedBaud) << c.how;
  }
}

// Bytes written after a settings change go out at the new settings: they follow its notice in
// the stream, however quickly they come. Bytes the host took before the change precede it.
TEST_F(DriverHostTest, SettingsChangeNoticeKeepsItsPlaceInTheStream) {
  StartAndInit();
  const int com = PlugIn(0);
  int app = OpenPort(com);
  for (int round = 0; round < 20; ++round) {
    termios t{};
    ASSERT_EQ(tcgetattr(app, &t), 0);
    const speed_t speed = round % 2 ? B9600 : B19200;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
    const unsigned char data[] = {'A', static_cast<unsigned char>('a' + round)};
    ASSERT_EQ(write(app, data, sizeof data), 2);
    const Bytes stream = ReadStream(com, 84);
    ASSERT_EQ(stream.size(), 84u) << "round " << round;
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 2), (Bytes{0xFA, 0x01})) << "round " << round;
    EXPECT_EQ(Bytes(stream.end() - 2, stream.end()), Bytes(data, data + 2)) << "round " << round;
  }

  const unsigned char before[] = {'B'};
  ASSERT_EQ(write(app, before, 1), 1);
  unsigned long waiting = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (GetWrittenCount(com, &waiting) == 0 && waiting == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  termios t{};
  ASSERT_EQ(tcgetattr(app, &t), 0);
  cfsetispeed(&t, B1200);
  cfsetospeed(&t, B1200);
  ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
  const Bytes stream = ReadStream(com, 83);
  ASSERT_EQ(stream.size(), 83u);
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 3), (Bytes{'B', 0xFA, 0x01}));
}

// Speed changes between blocks, as a program that switches speed mid-session makes them. Bytes
// written after a change always follow its notice, even when the program does not wait (a pty's
// tcdrain returns at once); a program that waits until the driver has taken its bytes before the
// change gets every change announced in its exact place.
TEST_F(DriverHostTest, SettingsChangeRoundsKeepTheirPlace) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  struct Step {
    speed_t speed;
    std::uint32_t baud;
  };
  const Step steps[] = {{B9600, 9600}, {B38400, 38400}, {B57600, 57600}};
  for (const bool waits : {false, true}) {
    Bytes stream;
    for (int round = 0; round < 10; ++round) {
      for (std::size_t i = 0; i < 3; ++i) {
        termios t{};
        ASSERT_EQ(tcgetattr(app, &t), 0);
        cfsetispeed(&t, steps[i].speed);
        cfsetospeed(&t, steps[i].speed);
        ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
        const Bytes block(100, static_cast<unsigned char>(round * 3 + i + 1));
        ASSERT_EQ(write(app, block.data(), block.size()), 100);
        tcdrain(app);
        if (!waits) continue;
        // The program waits until its bytes have left (the driver took them) before it changes.
        const std::size_t before = stream.size();
        while (std::count(stream.begin() + static_cast<long>(before), stream.end(), block[0]) < 100) {
          const Bytes more = ReadStream(com, 1, 5000);
          ASSERT_FALSE(more.empty()) << "block " << int(block[0]) << " never came";
          stream.insert(stream.end(), more.begin(), more.end());
        }
      }
    }
    for (Bytes more; !(more = ReadStream(com, 1, 300)).empty();) stream.insert(stream.end(), more.begin(), more.end());

    // Walk the stream: every block byte after the notice of its speed, blocks in order, none lost.
    std::uint32_t baud = 0;  // of the last notice
    int lastBlock = 0;
    std::vector<std::uint32_t> notices;
    std::size_t counts[31] = {};
    for (std::size_t at = 0; at < stream.size();) {
      if (stream[at] == 0xFA) {
        ASSERT_EQ(stream[at + 1], 0x01);
        std::memcpy(&baud, stream.data() + at + 2, 4);
        notices.push_back(baud);
        at += 82;
        continue;
      }
      const int blockId = stream[at];
      ASSERT_GE(blockId, lastBlock) << "blocks reordered";
      lastBlock = blockId;
      ++counts[blockId];
      // Without waiting, a block the driver took late follows a later change's notice too.
      if (waits && blockId > 1) EXPECT_EQ(baud, steps[(blockId - 1) % 3].baud) << "block " << blockId;
      ++at;
    }
    for (int id = 1; id <= 30; ++id) EXPECT_EQ(counts[id], 100u) << "block " << id;
    // The last block went out at the last speed.
    EXPECT_EQ(baud, 57600u);
    if (waits) {
      // Every change announced once, in its place (the rounds without waiting left the port at 57600).
      ASSERT_EQ(notices.size(), 30u);
      for (std::size_t k = 0; k < notices.size(); ++k) EXPECT_EQ(notices[k], steps[k % 3].baud) << k;
    }
  }
}

TEST_F(DriverHostTest, TestControlSetsWhatAPtyCannotCarry) {
  StartAndInit();
  const int com = PlugIn(0);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegEvent(com, event), 0);
  DRIVER_HANDLE h = OpenDriverNoStart();
  unsigned char block[12] = {};
  std::uint32_t comNum = static_cast<std::uint32_t>(com), rate = 38400;
  std::memcpy(block, &comNum, 4);
  std::memcpy(block + 4, &rate, 4);
  block[8] = 7;   // data bits
  block[9] = 2;   // even
  block[10] = 1;  // one and a half stop bits
  DWORD n = 0;
  ASSERT_EQ(DeviceIoControl(h, IOCTL_VELTO_TEST_SET_LINE, block, sizeof block, nullptr, 0, &n), 0u);
  block[8] = 9;  // not a data-bit count
  EXPECT_EQ(DeviceIoControl(h, IOCTL_VELTO_TEST_SET_LINE, block, sizeof block, nullptr, 0, &n),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseDriver(h);

  ASSERT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  const Bytes stream = ReadStream(com, 82);
  ASSERT_EQ(stream.size(), 82u);
  EXPECT_EQ(stream[0], 0xFA);
  EXPECT_EQ(stream[1], 0x01);
  EXPECT_EQ(stream[2 + 28], 1);
  EXPECT_EQ(stream[2 + 29], 2);
  EXPECT_EQ(stream[2 + 30], 7);
  int baud = 0, bits = 0, parity = 0, stop = 0;
  ASSERT_EQ(GetComPara(com, &baud, &bits, &parity, &stop), 1);
  EXPECT_EQ(std::vector<int>({baud, bits, parity, stop}), std::vector<int>({38400, 7, 2, 1}));
  _Set_Param sp{};
  sp.ComNum = static_cast<std::uint32_t>(com);
  ASSERT_EQ(GetSetParam(&sp), 0);
  std::uint32_t spBaud;
  std::memcpy(&spBaud, sp.DriverData, 4);
  EXPECT_EQ(spBaud, 38400u);
  CloseHandle(event);
}

TEST_F(DriverHostTest, ArgumentAndErrorRules) {
  StartAndInit();
  const int com = PlugIn(0);
  int baud = 1, bits = 2, parity = 3, stop = 4;
  EXPECT_EQ(GetComPara(0, &baud, &bits, &parity, &stop), 0);
  EXPECT_EQ(GetComPara(com, nullptr, &bits, &parity, &stop), 0);
  EXPECT_EQ(GetComPara(99, &baud, &bits, &parity, &stop), 0) << "no such port";
  EXPECT_EQ(std::vector<int>({baud, bits, parity, stop}), std::vector<int>({1, 2, 3, 4})) << "outputs unchanged";

  EXPECT_EQ(GetReadExtendTimeout(nullptr), -1);
  EXPECT_EQ(SetReadExtendTimeout(nullptr), -1);
  unsigned long ms = 250;
  EXPECT_EQ(SetReadExtendTimeout(&ms), 0);
  ms = 0;
  EXPECT_EQ(GetReadExtendTimeout(&ms), 0);
  EXPECT_EQ(ms, 250u);

  EXPECT_EQ(ComGetParam(nullptr), -1);
  EXPECT_EQ(Win9xGetSetParam(nullptr), -1);
  _COM_GET_PARAMETER zero{};
  EXPECT_EQ(ComGetParam(&zero), -1);
  // GetSetParam that sends nothing must not look like a success.
  EXPECT_EQ(GetSetParam(nullptr), ERROR_INVALID_PARAMETER);
  _Set_Param sp{};
  EXPECT_EQ(GetSetParam(&sp), ERROR_INVALID_PARAMETER);

  // A port the driver does not have: an error code and nothing delivered.
  unsigned char buf[8];
  unsigned long len = sizeof buf;
  EXPECT_NE(ReadFromCom(99, &len, buf), 0);
  EXPECT_EQ(len, 0u);
  len = sizeof buf;
  EXPECT_NE(WriteToCom(99, &len, buf), 0u);
  EXPECT_EQ(len, 0u);
  unsigned long count = 7;
  EXPECT_NE(GetWrittenCount(99, &count), 0);
  // A port number wider than the request's 32 bits must not alias a real port.
  len = sizeof buf;
  EXPECT_EQ(ReadFromCom(0x100000000ul + static_cast<unsigned long>(com), &len, buf), ERROR_INVALID_PARAMETER);

  // Lengths where length + 8 would wrap: a write is refused, a read asks for a bounded amount and
  // delivers only what the stream holds.
  len = ~0ul;
  EXPECT_EQ(WriteToCom(com, &len, buf), static_cast<unsigned long>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(len, 0u);
  int app = OpenPort(com);
  ASSERT_EQ(write(app, "xyz", 3), 3);
  unsigned long waiting = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (GetWrittenCount(com, &waiting) == 0 && waiting < 3 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  len = ~0ul;
  EXPECT_EQ(ReadFromCom(com, &len, buf), 0);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(std::string(buf, buf + 3), "xyz");
}

// Each way a client can take more than its share of the host ends that client, and only it: the
// port and the other clients go on.
TEST_F(DriverHostTest, ClientOverABoundIsEndedAndThePortsGoOn) {
  using namespace velto::driverhost;
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  const auto portStillWorks = [&](const char* after) {
    ASSERT_EQ(write(app, "ok", 2), 2) << after;
    EXPECT_EQ(ReadStream(com, 2), (Bytes{'o', 'k'})) << after;
  };
  Bytes countRequest(8, 0);
  std::memcpy(countRequest.data(), &com, 4);

  {  // Requests sent ahead without waiting for their replies.
    RawClient c;
    ASSERT_TRUE(c.Connected());
    Bytes burst;
    for (std::size_t i = 0; i < kClientPendingRequests + 2; ++i) {
      const Bytes r = RawClient::Request(IOCTL_VIRCOM_WRITTEN_COUNT, countRequest, 8);
      burst.insert(burst.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(c.Send(burst));
    EXPECT_TRUE(c.Ended()) << "pending requests";
    portStillWorks("pending requests");
  }
  {  // Descriptors that no request takes.
    RawClient c;
    std::vector<int> events;
    for (int i = 0; i < 8; ++i) events.push_back(eventfd(0, EFD_CLOEXEC));
    for (std::size_t sent = 0; sent <= kClientPassedFds; sent += events.size()) c.Send({0x56}, events);
    for (int fd : events) close(fd);
    EXPECT_TRUE(c.Ended()) << "passed descriptors";
    portStillWorks("passed descriptors");
  }
  {  // Event registrations past the client's share.
    RawClient c;
    const int event = eventfd(0, EFD_CLOEXEC);
    std::size_t accepted = 0;
    for (std::uint32_t tag = 0; tag <= kClientEvents; ++tag) {
      if (!c.Send(RawClient::Request(IOCTL_VIRCOM_REG_SET_EVENT, RawClient::ComAndTag(com, tag), 0,
                                     velto::wire::kFlagEvent),
                  {event}))
        break;
      if (c.NextReplyError() != 0) break;
      ++accepted;
    }
    close(event);
    EXPECT_EQ(accepted, kClientEvents);
    EXPECT_TRUE(c.Ended()) << "registered events";
    portStillWorks("registered events");
  }
  {  // Unfinished requests of several clients, over the host's total.
    std::vector<std::unique_ptr<RawClient>> clients;
    const std::size_t part = 15u << 20;
    const Bytes body(part, 0x11);
    Bytes head = RawClient::Request(IOCTL_VIRCOM_WRITE, {}, 0);
    const std::uint32_t claimed = kMaxDriverTransfer;
    std::memcpy(head.data() + 8, &claimed, 4);
    for (std::size_t total = 0; total <= kTotalQueuedBytes; total += part) {
      clients.push_back(std::make_unique<RawClient>());
      ASSERT_TRUE(clients.back()->Send(head));
      clients.back()->Send(body);
    }
    EXPECT_TRUE(clients.back()->Ended()) << "total queued bytes";
    EXPECT_FALSE(clients.front()->Ended(300)) << "a client under the bound stays";
    clients.clear();
    portStillWorks("total queued bytes");
  }
  {  // More clients than the host serves: the newest is closed at once.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < kMaxClients + 1; ++i) clients.push_back(std::make_unique<RawClient>());
    EXPECT_TRUE(clients.back()->Ended()) << "clients";
    EXPECT_FALSE(clients.front()->Ended(300));
    clients.clear();
    portStillWorks("clients");
  }
}

TEST_F(DriverHostTest, BackpressureLosesNothing) {
  StartAndInit();
  const int com = PlugIn(0);
  int app = OpenPort(com);
  ASSERT_EQ(fcntl(app, F_SETFL, 0), 0);  // the application blocks on a full port
  Bytes sent(4 << 20);
  unsigned seed = 1;
  for (auto& b : sent) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < sent.size()) {
      ssize_t n = write(app, sent.data() + at, std::min<std::size_t>(65536, sent.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    writerDone = true;
  });

  // Let the stream fill up before reading anything: the writer must be held, not dropped.
  unsigned long held = 0;
  const auto fillDeadline = Clock::now() + std::chrono::seconds(20);
  while (GetWrittenCount(com, &held) == 0 && held < (1u << 20) && Clock::now() < fillDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(GetWrittenCount(com, &held), 0);
  EXPECT_FALSE(writerDone.load());
  EXPECT_GE(held, 1u << 20);
  EXPECT_LE(held, (1u << 20) + 2 * 65536 + 2);

  Bytes got;
  bool escape = false;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  Bytes buf(256 * 1024);
  while (got.size() < sent.size() && Clock::now() < deadline) {
    unsigned long len = buf.size();
    ASSERT_EQ(ReadFromCom(com, &len, buf.data()), 0);
    if (!len) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (unsigned long i = 0; i < len; ++i) {
      if (escape) {
        ASSERT_EQ(buf[i], 0x00) << "only data escapes expected";
        got.push_back(0xFA);
        escape = false;
      } else if (buf[i] == 0xFA) {
        escape = true;
      } else {
        got.push_back(buf[i]);
      }
    }
  }
  writer.join();
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

// What another program sees: stty changes the settings; a python termios program exchanges
// bytes; while it holds the port open the port is busy.
TEST_F(DriverHostTest, OtherProcessesUseThePort) {
  StartAndInit();
  const int com = PlugIn(0);
  const std::string path = velto::DosDevicePath("COM" + std::to_string(com));

  pid_t stty = Spawn({"stty", "-F", path, "19200", "cstopb"}, m_root + "/stty.log");
  ASSERT_EQ(WaitChild(stty, 5000), 0) << ReadWholeFile(m_root + "/stty.log");
  const Bytes notice = ReadStream(com, 82);
  ASSERT_EQ(notice.size(), 82u);
  int baud = 0, bits = 0, parity = 0, stop = 0;
  ASSERT_EQ(GetComPara(com, &baud, &bits, &parity, &stop), 1);
  EXPECT_EQ(std::vector<int>({baud, bits, parity, stop}), std::vector<int>({19200, 8, 0, 2}));
  EXPECT_EQ(TryOpenComExclusive(("COM" + std::to_string(com)).c_str()), 0u);

  const std::string script = m_root + "/peer.py";
  std::ofstream(script) << "import os, sys, termios, tty, select\n"
                           "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                           "tty.setraw(fd)\n"
                           "os.write(fd, b'ping')\n"
                           "got = b''\n"
                           "while len(got) < 4:\n"
                           "    r, _, _ = select.select([fd], [], [], 5)\n"
                           "    if not r: break\n"
                           "    got += os.read(fd, 4 - len(got))\n"
                           "print(got.decode(errors='replace'))\n";
  pid_t peer = Spawn({"python3", script, path}, m_root + "/peer.log");
  ASSERT_GT(peer, 0);
  Bytes ping;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (ping.size() < 4 && Clock::now() < deadline) {
    for (unsigned char b : ReadStream(com, 1, 100))
      if (ping.size() || b == 'p') ping.push_back(b);  // skip the notice of tty.setraw, if any
  }
  ASSERT_EQ(std::string(ping.begin(), ping.end()), "ping");
  EXPECT_EQ(TryOpenComExclusive(("\\\\.\\COM" + std::to_string(com)).c_str()), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  unsigned char pong[] = {'p', 'o', 'n', 'g'};
  unsigned long len = sizeof pong;
  ASSERT_EQ(WriteToCom(com, &len, pong), 0u);
  ASSERT_EQ(WaitChild(peer, 10000), 0) << ReadWholeFile(m_root + "/peer.log");
  EXPECT_EQ(ReadWholeFile(m_root + "/peer.log"), "pong\n");
  EXPECT_EQ(TryOpenComExclusive("COM199"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Rates outside the classic termios table (MIDI, DMX, many PLCs) reach the device as set, from
// pyserial as any Python program sets them.
TEST_F(DriverHostTest, AnyBaudRateReachesTheNoticeAsSet) {
  StartAndInit();
  const int com = PlugIn(0);
  const std::string path = velto::DosDevicePath("COM" + std::to_string(com));
  const std::string script = m_root + "/baud.py";
  std::ofstream(script) << "import serial, sys\n"
                           "s = serial.Serial(sys.argv[1])\n"
                           "s.baudrate = int(sys.argv[2])\n"
                           "s.close()\n";
  for (const std::uint32_t rate : {250000u, 31250u, 100000u}) {
    // pyserial is a system package: the system's interpreter has it.
    pid_t py = Spawn({"/usr/bin/python3", script, path, std::to_string(rate)}, m_root + "/baud.log");
    ASSERT_EQ(WaitChild(py, 10000), 0) << ReadWholeFile(m_root + "/baud.log");
    // Opening may announce 9600 first; the last notice is the rate the program set.
    std::uint32_t last = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (last != rate && Clock::now() < deadline) {
      const Bytes stream = ReadStream(com, 82, 200);
      for (std::size_t at = 0; at + 82 <= stream.size(); at += 82) {
        ASSERT_EQ(stream[at], 0xFA);
        ASSERT_EQ(stream[at + 1], 0x01);
        std::memcpy(&last, stream.data() + at + 2, 4);
      }
    }
    EXPECT_EQ(last, rate);
    int baud = 0, bits = 0, parity = 0, stop = 0;
    ASSERT_EQ(GetComPara(com, &baud, &bits, &parity, &stop), 1);
    EXPECT_EQ(baud, static_cast<int>(rate));
  }
}

// A host that starts is a reboot: the driver no longer publishes its ports, the devices stay, the
// DOS names of the dead ptys are gone, and plugging an index in again restores it on the same
// number. An open library handle reconnects.
TEST_F(DriverHostTest, HostRestartKeepsDevicesAndNumbers) {
  StartAndInit();
  const int com0 = PlugIn(0);
  const int com1 = PlugIn(1);
  ASSERT_GT(com0, 0);
  ASSERT_NE(com0, com1);
  KillHost();
  StartHost();
  EXPECT_EQ(SerialCommNumber(0), 0);
  EXPECT_TRUE(velto::DeviceExists("TERVOSK\\VIRTUALCOM\\0000"));
  EXPECT_FALSE(velto::IsDevicePresent("TERVOSK\\VIRTUALCOM\\0000"));
  char target[256];
  EXPECT_EQ(QueryDosDevice(("COM" + std::to_string(com0)).c_str(), target, sizeof target), 0u)
      << "a DOS name of the old host's pty survived";

  // Plugged in the other way round: each index keeps its own number.
  EXPECT_EQ(PlugIn(1), com1);
  EXPECT_EQ(PlugIn(0), com0);
  EXPECT_TRUE(velto::IsDevicePresent("TERVOSK\\VIRTUALCOM\\0000"));
  int app = OpenPort(com0);
  unsigned char a = 'a';
  ASSERT_EQ(write(app, &a, 1), 1);
  EXPECT_EQ(ReadStream(com0, 1), Bytes{'a'}) << "the handle opened before the restart still works";
}

// The host forgets a connection's registrations with the connection: a handle that reconnects
// (here to a host started anew, whose port was plugged in again) registers its events again.
TEST_F(DriverHostTest, ReconnectedHandleRegistersItsEventsAgain) {
  StartAndInit();
  const int com = PlugIn(0);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegEvent(com, event), 0);
  KillHost();
  StartHost();
  ASSERT_EQ(PlugIn(0), com);
  unsigned long count = 0;
  ASSERT_EQ(GetWrittenCount(com, &count), 0);  // the library's handle reconnects here
  int app = OpenPort(com);
  unsigned char a = 'r';
  ASSERT_EQ(write(app, &a, 1), 1);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0) << "the registration was not made again";
  EXPECT_EQ(ReadStream(com, 1), Bytes{'r'});
  EXPECT_EQ(UnRegEvent(com), 0);
  CloseHandle(event);
}

// The index whose device and SERIALCOMM value were removed is dropped by the host: its pty
// closes (an application holding it sees the hang-up), whoever waits on its data event is woken
// a last time, and requests for its number fail as for a number that is no port.
TEST_F(DriverHostTest, RemovedPortIsDropped) {
  StartAndInit();
  const int com = PlugIn(0);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegEvent(com, event), 0);
  int app = OpenPort(com);
  RemoveSerialCommValue(0);
  // With the SERIALCOMM value alone gone the port stays (the device still has it).
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  pollfd p{app, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  WaitForSingleObject(event, 0);  // what the open and the registration fired

  RemovePortDevice(0);

  p = pollfd{app, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1) << "the port outlived its removal";
  EXPECT_TRUE(p.revents & POLLHUP);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the port's reader was not woken as it went";
  unsigned long count = 0;
  EXPECT_EQ(GetWrittenCount(com, &count), ERROR_FILE_NOT_FOUND);
  CloseHandle(event);
  // Plugged in again it comes back as a new device.
  EXPECT_GT(PlugIn(0), 0);
}

// An event registration belongs to the connection that made it: another client can neither take
// it back nor keep its own registrations once it has gone.
TEST_F(DriverHostTest, RegistrationsBelongToTheirClient) {
  StartAndInit();
  const int com = PlugIn(0);
  const int com2 = PlugIn(1);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegEvent(com, event), 0);

  DRIVER_HANDLE other = OpenDriverNoStart();
  ASSERT_NE(other, nullptr);
  auto unreg = [&](DWORD code, std::uint32_t port, std::uint32_t tag) {
    unsigned char block[8];
    std::memcpy(block, &port, 4);
    std::memcpy(block + 4, &tag, 4);
    DWORD n = 0;
    return DeviceIoControl(other, code, block, 8, nullptr, 0, &n);
  };
  EXPECT_EQ(unreg(IOCTL_VIRCOM_UNREG_EVENT, com, 0), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  int app = OpenPort(com);
  unsigned char a = 'a';
  ASSERT_EQ(write(app, &a, 1), 1);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0) << "a stray unregister cut the port";
  EXPECT_EQ(ReadStream(com, 1), Bytes{'a'});

  // The set event of one client under the tag of another's is the other's business too.
  HANDLE setEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegSetEvent(com, setEvent), 0);
  const auto tag = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(setEvent));
  EXPECT_EQ(unreg(IOCTL_VIRCOM_UNREG_SET_EVENT, com, tag), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // What the other client registers goes with its connection.
  HANDLE otherEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  unsigned char block[8] = {};
  const std::uint32_t port2 = static_cast<std::uint32_t>(com2);
  std::memcpy(block, &port2, 4);
  DWORD n = 0;
  ASSERT_EQ(DeviceIoControlWithEvent(other, IOCTL_VIRCOM_REG_EVENT, block, 8, nullptr, 0, &n, otherEvent), 0u);
  CloseDriver(other);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int app2 = OpenPort(com2);
  ASSERT_EQ(write(app2, &a, 1), 1);
  EXPECT_EQ(WaitForSingleObject(otherEvent, 500), WAIT_TIMEOUT) << "a gone client's event still fires";
  // ... and its port is free for the next one.
  HANDLE mine = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegEvent(com2, mine), 0);
  EXPECT_EQ(WaitForSingleObject(mine, 5000), WAIT_OBJECT_0);

  // The owner's own unregister works.
  EXPECT_EQ(UnRegEvent(com), 0);
  EXPECT_EQ(UnRegSetEvent(com, setEvent), 0);
  for (HANDLE h : {event, setEvent, otherEvent, mine}) CloseHandle(h);
}

// A second program that registers a port's data event silences no one: each client's event
// fires, and the one that leaves takes only its own registration with it.
TEST_F(DriverHostTest, ASecondDataEventRegistrationSilencesNoOne) {
  StartAndInit();
  const int com = PlugIn(0);
  HANDLE mine = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegEvent(com, mine), 0);
  DRIVER_HANDLE other = OpenDriverNoStart();
  ASSERT_NE(other, nullptr);
  HANDLE theirs = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  unsigned char block[8] = {};
  const std::uint32_t port = static_cast<std::uint32_t>(com);
  std::memcpy(block, &port, 4);
  DWORD n = 0;
  ASSERT_EQ(DeviceIoControlWithEvent(other, IOCTL_VIRCOM_REG_EVENT, block, 8, nullptr, 0, &n, theirs), 0u);

  const int app = OpenPort(com);
  ASSERT_EQ(write(app, "a", 1), 1);
  EXPECT_EQ(WaitForSingleObject(mine, 5000), WAIT_OBJECT_0) << "the second registration silenced the first";
  EXPECT_EQ(WaitForSingleObject(theirs, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(ReadStream(com, 1), Bytes{'a'});

  CloseDriver(other);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(write(app, "b", 1), 1);
  EXPECT_EQ(WaitForSingleObject(mine, 5000), WAIT_OBJECT_0) << "the leaving client took the first one's event";
  EXPECT_EQ(WaitForSingleObject(theirs, 300), WAIT_TIMEOUT) << "a gone client's event still fires";
  EXPECT_EQ(ReadStream(com, 1), Bytes{'b'});
  EXPECT_EQ(UnRegEvent(com), 0);
  for (HANDLE h : {mine, theirs}) CloseHandle(h);
}

// A registry the host cannot read says nothing about which ports were removed: the port stays
// until a read succeeds and shows its removal.
TEST_F(DriverHostTest, UnreadableRegistryWithdrawsNoPort) {
  StartAndInit();
  const int com = PlugIn(0);
  int app = OpenPort(com);
  const std::string machine = m_root + "/registry/machine.reg";
  const std::string hardware = m_root + "/registry/hardware.reg";
  const std::string keepMachine = ReadWholeFile(machine), keepHardware = ReadWholeFile(hardware);
  ASSERT_FALSE(keepMachine.empty());
  for (const std::string& path : {machine, hardware}) std::ofstream(path, std::ios::trunc) << "not a hive\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  pollfd p{app, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the port was withdrawn on a failed read";
  std::ofstream(machine, std::ios::trunc) << keepMachine;
  std::ofstream(hardware, std::ios::trunc) << keepHardware;
  unsigned char a = 'z';
  ASSERT_EQ(write(app, &a, 1), 1);
  EXPECT_EQ(ReadStream(com, 1), Bytes{'z'});
}

// The volatile hive may be cut short under a running host (hives are written without fsync, and
// every program writes it): the host keeps it aside and makes it anew at its look each second,
// records its port again under the same number, and serves the port throughout.
TEST_F(DriverHostTest, HardwareHiveDamagedUnderARunningHostIsMadeAnewWithItsPorts) {
  StartAndInit();
  const int com = PlugIn(0);
  ASSERT_GT(com, 0);
  const int app = OpenPort(com);
  const std::string hardware = m_root + "/registry/hardware.reg";
  const std::string cut = "Velto Registry Hive 1\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIA";
  std::ofstream(hardware, std::ios::trunc) << cut;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (SerialCommNumber(0) != com && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(SerialCommNumber(0), com);
  EXPECT_EQ(ReadWholeFile(hardware + ".damaged"), cut);
  unsigned char a = 'z';
  ASSERT_EQ(write(app, &a, 1), 1);
  EXPECT_EQ(ReadStream(com, 1), Bytes{'z'});
  EXPECT_NE(ReadWholeFile(m_root + "/host.log").find("so it is kept as " + hardware + ".damaged and made anew."),
            std::string::npos)
      << ReadWholeFile(m_root + "/host.log");
}

// The host's start makes the volatile hive as a file of its own: a hardware.reg that is a link to
// the user's hive is kept aside as the link it is, and the user's hive keeps every byte.
TEST_F(DriverHostTest, HostStartNeverMakesTheHardwareHiveThroughALink) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Mine", &key), ERROR_SUCCESS);
  const char text[] = "the user's";
  ASSERT_EQ(RegSetValueEx(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string hardware = m_root + "/registry/hardware.reg", user = m_root + "/registry/user.reg";
  const std::string held = ReadWholeFile(user);
  std::filesystem::remove(hardware);
  ASSERT_EQ(symlink(user.c_str(), hardware.c_str()), 0);

  StartAndInit();
  EXPECT_GT(PlugIn(0), 0);
  EXPECT_EQ(ReadWholeFile(user), held);
  EXPECT_EQ(velto_test::WhatStandsAt(hardware + ".link"), "link to " + user);
  struct stat st {};
  ASSERT_EQ(lstat(hardware.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(ReadWholeFile(m_root + "/host.log").find("so the link is kept as " + hardware + ".link"), std::string::npos)
      << ReadWholeFile(m_root + "/host.log");
}

// The host's files go by the stored-file rules: a pid file that is no regular file is neither
// opened (a FIFO would hold the start for ever) nor replaced, a socket path taken by anything but
// a socket is left, and the start says why. At its end the host removes only what is still its
// own: not a pid file that names another process, not a file put where its socket was.
TEST_F(DriverHostTest, HostRemovesOrReplacesOnlyItsOwnFiles) {
  const std::string pid = DriverPidPath(), sock = DriverSocketPath();
  std::filesystem::create_directories(m_root + "/run");
  const auto failedStart = [&](const char* said) {
    const pid_t host = Spawn({HostBinary(), "--root", m_root}, m_root + "/refused.log");
    EXPECT_EQ(WaitChild(host, 5000), 1) << "the host did not end at once";
    EXPECT_NE(ReadWholeFile(m_root + "/refused.log").find(said), std::string::npos)
        << ReadWholeFile(m_root + "/refused.log");
  };

  ASSERT_EQ(::mkfifo(pid.c_str(), 0600), 0);
  failedStart("driver.pid is left as it is: it is a FIFO, not a file");
  struct stat st {};
  EXPECT_TRUE(::lstat(pid.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  ASSERT_EQ(::unlink(pid.c_str()), 0);

  velto_test::WriteWholeFile(sock, "not a socket\n");
  failedStart("driver.sock: something that is no socket stands there; it is left as it is");
  EXPECT_EQ(ReadWholeFile(sock), "not a socket\n");
  EXPECT_FALSE(std::filesystem::exists(pid)) << "the refused start left its pid file";
  ASSERT_EQ(::unlink(sock.c_str()), 0);

  StartHost();
  EXPECT_EQ(ReadWholeFile(pid), std::to_string(m_host) + "\n");
  // Another's files now stand where the host's were.
  velto_test::WriteWholeFile(pid + ".new", "1\n");
  ASSERT_EQ(::rename((pid + ".new").c_str(), pid.c_str()), 0);
  ASSERT_EQ(::unlink(sock.c_str()), 0);
  velto_test::WriteWholeFile(sock, "someone else's\n");
  StopHost();
  EXPECT_EQ(ReadWholeFile(pid), "1\n");
  EXPECT_EQ(ReadWholeFile(sock), "someone else's\n");
}

// Opening an installed driver starts it from the driver file when it is not running; without a
// driver file and without a host the driver cannot be opened.
TEST_F(DriverHostTest, OpeningTheInstalledDriverStartsIt) {
  EXPECT_EQ(InitDevice(), 1);
  // Without a driver handle every request fails with an error code.
  unsigned long count = 5;
  EXPECT_EQ(GetWrittenCount(1, &count), ERROR_INVALID_HANDLE);
  unsigned char b[4];
  unsigned long len = sizeof b;
  EXPECT_EQ(ReadFromCom(1, &len, b), ERROR_INVALID_HANDLE);
  EXPECT_EQ(len, 0u);
  const std::string file = m_root + "/system32/drivers/busenum.sys";
  std::filesystem::create_directories(m_root + "/system32/drivers");
  std::filesystem::copy_file(HostBinary(), file);
  ASSERT_EQ(InitDevice(), 0);
  EXPECT_TRUE(std::filesystem::exists(DriverPidPath()));
  unsigned long ms = 0;
  EXPECT_EQ(GetReadExtendTimeout(&ms), 0);
  EXPECT_TRUE(StopDriverHost());
  EXPECT_FALSE(std::filesystem::exists(DriverPidPath()));
}

// The restart after a driver installation does what a reboot does to the simulated Windows parts:
// the host ends (the next open of the driver starts a fresh one) and the volatile registry part
// is emptied.
TEST_F(DriverHostTest, RestartComputerStopsTheHostAndEmptiesTheVolatileRegistry) {
  StartHost();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\VeltoRestartTest", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(RestartComputer());
  EXPECT_EQ(WaitChild(m_host, 5000), 0);
  m_host = -1;
  EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\VeltoRestartTest", 0, KEY_READ, &key),
            ERROR_SUCCESS);
}

// A host whose system root is deleted ends by itself (a test run that lost track of it leaves
// nothing running).
// The driver file runs as the user who opens the driver: a file or folder that someone else owns
// or may write is not started, whatever lies there.
TEST_F(DriverHostTest, DriverFileThatOthersControlIsNotStarted) {
  const std::string dir = m_root + "/system32/drivers";
  const std::string file = dir + "/busenum.sys";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(HostBinary(), file);
  ::chmod(dir.c_str(), 0700);
  ::chmod(file.c_str(), 0700);
  struct Case {
    const char* what;
    std::function<void()> spoil, mend;
  };
  const Case cases[] = {
      {"group-writable file", [&] { ::chmod(file.c_str(), 0770); }, [&] { ::chmod(file.c_str(), 0700); }},
      {"folder writable by others", [&] { ::chmod(dir.c_str(), 0707); }, [&] { ::chmod(dir.c_str(), 0700); }},
      {"system folder writable by group", [&] { ::chmod((m_root + "/system32").c_str(), 0770); },
       [&] { ::chmod((m_root + "/system32").c_str(), 0700); }},
      {"file of another user", [&] { EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0); },
       [&] { EXPECT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0); }},
  };
  for (const Case& c : cases) {
    if (std::string(c.what) == "file of another user" && ::geteuid() != 0) continue;  // chown needs root
    c.spoil();
    DWORD error = 0;
    DRIVER_HANDLE h = OpenDriver("\\\\?\\test", &error);
    EXPECT_EQ(h, nullptr) << c.what;
    CloseDriver(h);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(DriverPidPath())) << c.what << " was started";
    c.mend();
  }
  ASSERT_EQ(InitDevice(), 0) << "the mended driver file does not start";
  EXPECT_TRUE(StopDriverHost());
}

TEST_F(DriverHostTest, HostEndsWithItsSystemRoot) {
  StartHost();
  // The host may still be writing its pid file: remove until nothing is left.
  std::error_code ec;
  for (int i = 0; i < 100 && std::filesystem::exists(m_root); ++i) std::filesystem::remove_all(m_root, ec);
  EXPECT_EQ(WaitChild(m_host, 5000), 0);
  m_host = -1;
}

// Windows 9x: the driver is the VxD, ports come from the keys the library writes, reads count
// the data alone and the notice is a 28-byte DCB.
TEST_F(DriverHostTest, Windows9xPortsAndNotices) {
  ASSERT_TRUE(velto::SetOsVersion("98"));
  StartAndInit();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Enum\\Root\\ports\\Tervosk_Virtual_COM000", &key), ERROR_SUCCESS);
  const char portName[] = "COM2";
  ASSERT_EQ(RegSetValueEx(key, "PORTNAME", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName), sizeof portName),
            ERROR_SUCCESS);
  RegCloseKey(key);

  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegEvent(2, event), 0);
  int app = OpenPort(2);
  const unsigned char data[] = {0x31, 0xFA};
  ASSERT_EQ(write(app, data, sizeof data), 2);
  ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(ReadStream(2, 3), (Bytes{0x31, 0xFA, 0x00}));

  termios t{};
  ASSERT_EQ(tcgetattr(app, &t), 0);
  cfsetospeed(&t, B1200);
  cfsetispeed(&t, B1200);
  ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
  const Bytes notice = ReadStream(2, 30);
  ASSERT_EQ(notice.size(), 30u);
  std::uint32_t dcbBaud;
  std::memcpy(&dcbBaud, notice.data() + 2 + 4, 4);
  EXPECT_EQ(dcbBaud, 1200u);
  int baud = 0, bits = 0, parity = 0, stop = 0;
  ASSERT_EQ(GetComPara(2, &baud, &bits, &parity, &stop), 1);
  EXPECT_EQ(std::vector<int>({baud, bits, parity, stop}), std::vector<int>({1200, 8, 0, 0}));
  CloseHandle(event);
}

}  // namespace
