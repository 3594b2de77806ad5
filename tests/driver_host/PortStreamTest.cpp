// Port streams: the library reads and writes a port's pty that the host lends it, and the host
// takes the port back; no byte of the application's is lost, doubled, reordered or misrouted
// on the way, with readers and clients that behave as real ones do.
#include "DriverHostFixture.h"
#include "HexBytes.h"

using namespace driver_host_test;

// The library with port streams on, as the manager runs it: the data requests of a port travel
// over the port's own stream, with the replies a host gives.
class PortStreamTest : public DriverHostTest {
 protected:
  void SetUp() override {
    DriverHostTest::SetUp();
    UsePortStreams(1);
  }
  void TearDown() override {
    UsePortStreams(0);
    DriverHostTest::TearDown();
  }

  // The host process's resident size in KiB; 0 when it cannot be read.
  long HostResidentKiB() const {
    std::ifstream status("/proc/" + std::to_string(m_host) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
  }

  // The pty slave COM n's DOS name points at.
  static std::string SlaveOf(int com) {
    char target[1024] = {};
    const std::string name = "COM" + std::to_string(com);
    return QueryDosDevice(name.c_str(), target, sizeof target) > 0 ? std::string(target) : std::string();
  }
  // Points COM n's DOS name at another pty, as another program's renumbering does.
  static void PointAt(int com, const std::string& slave) {
    const std::string name = "COM" + std::to_string(com);
    ASSERT_TRUE(DefineDosDevice(DDD_RAW_TARGET_PATH, name.c_str(), slave.c_str()));
  }

  // The test control sets COM n's full line settings, as an application would; the host has put
  // the notice into the port's stream (its socket, when the port is lent) when it answers.
  static void TestSetLine(int com, const velto::driverhost::LineSettings& s) {
    DRIVER_HANDLE control = OpenDriverNoStart();
    ASSERT_NE(control, nullptr);
    unsigned char block[12] = {};
    const std::uint32_t comNum = static_cast<std::uint32_t>(com);
    std::memcpy(block, &comNum, 4);
    std::memcpy(block + 4, &s.baud, 4);
    block[8] = s.dataBits;
    block[9] = s.parity;
    block[10] = s.stopBits;
    DWORD n = 0;
    EXPECT_EQ(DeviceIoControl(control, IOCTL_VELTO_TEST_SET_LINE, block, sizeof block, nullptr, 0, &n), 0u);
    CloseDriver(control);
  }

  static void SetBaud(int app, speed_t speed) {
    termios t{};
    ASSERT_EQ(tcgetattr(app, &t), 0);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
  }
};

// A program that reads a port through its stream, with little room, and ends (or is killed) with
// bytes of the application still unread leaves every one of them to the next reader: a read never
// takes from the pty more than its room can carry coded, so what the reader did not hand out is
// still in the pty.
TEST_F(PortStreamTest, UnreadBytesSurviveTheStreamReadersEnd) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  UsePortStreams(0);  // the next reader here reads what the host has, by plain requests
  const char* binDir = std::getenv("VELTO_BIN_DIR");
  const std::string library = std::string(binDir ? binDir : ".") + "/libPivenna.so";
  const std::string script = m_root + "/reader.py";
  // Opens the stream, waits until the application's bytes are in, reads once with the room it is
  // given, prints what it got, then ends or waits to be killed.
  std::ofstream(script) << "import ctypes, sys, time\n"
                           "lib = ctypes.CDLL(sys.argv[1])\n"
                           "com = ctypes.c_ulong(int(sys.argv[2]))\n"
                           "room, want, how = int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]\n"
                           "assert lib.InitDevice() == 0\n"
                           "lib.UsePortStreams(1)\n"
                           "buf = ctypes.create_string_buffer(64)\n"
                           "n = ctypes.c_ulong(0)\n"
                           "assert lib.GetWrittenCount(com, ctypes.byref(n)) == 0\n"
                           "print('open', flush=True)\n"
                           "deadline = time.time() + 20\n"
                           "while time.time() < deadline:\n"
                           "    assert lib.GetWrittenCount(com, ctypes.byref(n)) == 0\n"
                           "    if n.value >= want: break\n"
                           "    time.sleep(0.01)\n"
                           "n = ctypes.c_ulong(room)\n"
                           "assert lib.ReadFromCom(com, ctypes.byref(n), buf) == 0\n"
                           "print('got', buf.raw[:n.value].hex(), flush=True)\n"
                           "if how == 'kill': time.sleep(60)\n";
  auto waitFor = [&](const std::string& log, const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (ReadWholeFile(log).find(text) == std::string::npos && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ReadWholeFile(log);
  };
  // An instrumented build's library needs its sanitizer runtimes loaded first in the interpreter,
  // the address sanitizer's ahead of the others.
  std::string preload;
  for (const char* runtime : {"/libasan.so", "/libubsan.so"}) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      const auto at = line.find('/');
      if (at == std::string::npos || line.find(runtime) == std::string::npos) continue;
      preload += (preload.empty() ? "" : ":") + line.substr(at);
      break;
    }
  }
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  const Bytes escapes = {0xFA, 0xFA, 0xFA};
  struct Case {
    const char* how;      // "exit": the reader ends; "kill": SIGKILL after its read
    Bytes written;        // by the application once the stream is open (after a change to 19200 when one byte;
                          // none: the test control sets 38400 instead)
    int room;             // of the reader's one read
    const char* got;      // what that read hands out, in hex
    std::size_t nextSize; // what the next reader gets: that many bytes
  } cases[] = {
      // Room for two: one byte is taken, since it might have been 0xFA.
      {"exit", hello, 2, "68", 4},
      {"kill", hello, 2, "68", 4},
      // Three escapes, room for one: the other two are still the pty's.
      {"kill", escapes, 2, "fa00", 4},
      // A change of line and a byte, room for one: the notice's first byte goes, the byte stays.
      {"kill", {'x'}, 1, "fa", 83},
      // The test control's notice in the stream socket, room for one: the rest is still the
      // socket's, which the host reads back for the next reader.
      {"kill", {}, 1, "fa", 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " after a read of room " + std::to_string(c.room) + ", got " + c.got);
    const std::string log = m_root + "/reader.log";
    std::vector<std::string> command = {"python3",
                                        script,
                                        library,
                                        std::to_string(com),
                                        std::to_string(c.room),
                                        std::to_string(c.written.empty() ? 82 : c.written.size()),
                                        c.how};
    if (!preload.empty())
      command.insert(command.begin(), {"env", "LD_PRELOAD=" + preload, "ASAN_OPTIONS=detect_leaks=0"});
    pid_t reader = Spawn(command, log);
    ASSERT_GT(reader, 0);
    ASSERT_NE(waitFor(log, "open\n").find("open"), std::string::npos) << ReadWholeFile(log);
    const bool change = c.written.size() == 1;
    if (change) SetBaud(app, B19200);
    if (c.written.empty()) TestSetLine(com, {38400, 8, 0, 0});
    ASSERT_EQ(write(app, c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
    ASSERT_NE(waitFor(log, "got ").find(std::string("got ") + c.got + "\n"), std::string::npos) << ReadWholeFile(log);
    if (std::string(c.how) == "kill") kill(reader, SIGKILL);
    WaitChild(reader, 10000);
    const Bytes next = ReadStream(com, c.nextSize);
    if (c.written.empty()) {
      ASSERT_EQ(next.size(), 81u);
      EXPECT_EQ(next[0], 0x01) << "the notice's rest was lost";
      std::uint32_t baud = 0;
      std::memcpy(&baud, next.data() + 1, 4);
      EXPECT_EQ(baud, 38400u);
      continue;
    }
    if (!change) {
      const Bytes expected = c.written == hello ? Bytes{'e', 'l', 'l', 'o'} : Bytes{0xFA, 0x00, 0xFA, 0x00};
      EXPECT_EQ(next, expected);
      continue;
    }
    // The host announces the line again (the reader that began the notice is gone), then the byte.
    ASSERT_EQ(next.size(), 83u);
    EXPECT_EQ(Bytes(next.begin(), next.begin() + 2), (Bytes{0xFA, 0x01}));
    std::uint32_t baud = 0;
    std::memcpy(&baud, next.data() + 2, 4);
    EXPECT_EQ(baud, 19200u);
    EXPECT_EQ(next.back(), 'x');
    SetBaud(app, B9600);
    ReadStream(com, 82);
  }
}

TEST_F(PortStreamTest, ApplicationOutputComesEscapedWithNoticesInOrderAndSignalled) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegEvent(com, event), 0);
  // The first data request opens the stream; bytes the host held before come through it.
  const unsigned char before[] = {0x41, 0xFA};
  ASSERT_EQ(write(app, before, sizeof before), 2);
  ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(ReadStream(com, 3), (Bytes{0x41, 0xFA, 0x00}));

  // A settings change is announced ahead of the bytes written after it.
  SetBaud(app, B19200);
  const unsigned char c = 0x43;
  ASSERT_EQ(write(app, &c, 1), 1);
  const Bytes got = ReadStream(com, 82 + 1);
  ASSERT_EQ(got.size(), 83u);
  EXPECT_EQ(got[0], 0xFA);
  EXPECT_EQ(got[1], 0x01);
  std::uint32_t baud = 0;
  std::memcpy(&baud, got.data() + 2, 4);
  EXPECT_EQ(baud, 19200u);
  EXPECT_EQ(got[82], 0x43);

  // A read with less room than the stream holds leaves the rest, and the event fires again. It
  // takes no more of the application's bytes than its room carries coded: two take one, which
  // might have been 0xFA.
  const unsigned char three[] = {1, 2, 3};
  ASSERT_EQ(write(app, three, 3), 3);
  unsigned long count = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (GetWrittenCount(com, &count) == 0 && count < 3 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(count, 3u);
  while (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {}
  unsigned char buf[8] = {};
  unsigned long len = 2;
  ASSERT_EQ(ReadFromCom(com, &len, buf), 0);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  unsigned long rest = sizeof buf - len;
  ASSERT_EQ(ReadFromCom(com, &rest, buf + len), 0);
  EXPECT_EQ(Bytes(buf, buf + len + rest), (Bytes{1, 2, 3}));
  EXPECT_EQ(UnRegEvent(com), 0);
  CloseHandle(event);
}

// The output stream decoded unit by unit: the application's bytes and the notices' bodies.
// `fault` names the first unit no host makes (a notice that is none of `known`, which is what a
// notice with bytes or another notice inside it becomes, or an escape of another kind); `cut`
// tells that the stream ends inside a unit.
struct DecodedStream {
  Bytes data;
  std::vector<Bytes> notices;
  std::string fault;
  bool cut = false;
};
static DecodedStream DecodeStream(const Bytes& s, const std::vector<Bytes>& known) {
  constexpr std::size_t kUnit = 2 + velto::driverhost::kNoticeSizeNt;
  DecodedStream d;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != 0xFA) {
      d.data.push_back(s[i++]);
      continue;
    }
    if (i + 1 == s.size() || (s[i + 1] == 0x01 && i + kUnit > s.size())) {
      d.cut = true;
      break;
    }
    const Bytes around(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(std::min(s.size(), i + kUnit)));
    if (s[i + 1] == 0x00) {
      d.data.push_back(0xFA);
      i += 2;
    } else if (s[i + 1] == 0x01 &&
               std::find(known.begin(), known.end(), Bytes(around.begin() + 2, around.end())) != known.end()) {
      d.notices.emplace_back(around.begin() + 2, around.end());
      i += kUnit;
    } else {
      d.fault = "no unit of an output stream at byte " + std::to_string(i) + ": " + velto_test::HexText(around);
      break;
    }
  }
  return d;
}

// A reader of a lent port with little room, and a notice of the test control in the stream
// socket beside the application's bytes and line in the pty: whatever the room, every notice goes
// out whole, with no byte of the application's nor another notice inside it, and the rest of one
// the reader holds goes out before anything new.
TEST_F(PortStreamTest, ALentPortHandsOutWholeNoticesAtEveryRoom) {
  StartAndInit();
  using velto::driverhost::LineSettings;
  auto noticeOf = [](const LineSettings& s) {
    Bytes body(velto::driverhost::kNoticeSizeNt);
    velto::driverhost::MakeNotice(s, false, body.data());
    return body;
  };
  // 506 is FA 01 00 00: a notice that begins with what looks like another.
  const LineSettings pty19200{19200, 8, 0, 0}, pty1200{1200, 8, 0, 0}, test38400{38400, 7, 2, 1},
      test57600{57600, 8, 1, 2}, test506{506, 8, 0, 0};
  const LineSettings told[] = {{9600, 8, 0, 0}, pty19200, pty1200, test38400, test57600, test506};
  std::vector<Bytes> known;
  for (const LineSettings& s : told) known.push_back(noticeOf(s));
  auto applicationBytes = [](std::size_t size, int seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
      b[i] = i % 5 == 2 ? 0xFA : static_cast<unsigned char>('A' + (i * 7 + seed) % 26);
    return b;
  };
  // The stream a host makes of these notices and then these bytes of the application's.
  auto streamOf = [&](std::initializer_list<LineSettings> notices, const Bytes& data) {
    Bytes out;
    for (const LineSettings& s : notices) {
      const Bytes body = noticeOf(s);
      out.insert(out.end(), {0xFA, 0x01});
      out.insert(out.end(), body.begin(), body.end());
    }
    for (unsigned char b : data) {
      out.push_back(b);
      if (b == 0xFA) out.push_back(0x00);
    }
    return out;
  };
  // The reader's look at the stream socket is due again (it looks at most every 20 ms).
  auto letTheLookComeDue = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  // The notices of a decoded stream in their order, each named by the baud rate it tells (every
  // known notice has its own): the test control's (settings the application never sets), or the
  // application's own.
  auto nameOf = [&](const Bytes& notice) {
    const auto at = std::find(known.begin(), known.end(), notice);
    return std::to_string(told[at - known.begin()].baud);
  };
  auto noticesOf = [&](const DecodedStream& d, bool testControl) {
    std::vector<std::string> out;
    for (const Bytes& n : d.notices) {
      const std::string name = nameOf(n);
      if ((name == "38400" || name == "57600" || name == "506") == testControl) out.push_back(name);
    }
    return out;
  };

  const int rooms[] = {1, 2, 40, 81, 82, 83, 4096};
  enum class Row { HeldRestThenSocketNotice, SocketNoticeThenApplicationBytes, EverythingMeanwhile, RestLentAtTheOpen };
  std::uint32_t index = 0;
  for (const Row row : {Row::HeldRestThenSocketNotice, Row::SocketNoticeThenApplicationBytes, Row::EverythingMeanwhile,
                        Row::RestLentAtTheOpen}) {
    for (const int room : rooms) {
      const char* names[] = {"the rest of a notice held, then one in the socket",
                             "a notice in the socket, then the application's bytes", "everything meanwhile",
                             "the rest of a notice lent at the open"};
      SCOPED_TRACE(std::string(names[static_cast<int>(row)]) + ", room " + std::to_string(room));
      const int com = PlugIn(index++);
      const int app = OpenPort(com);
      HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
      ASSERT_EQ(RegEvent(com, event), 0);
      Bytes got;
      auto readOnce = [&] {
        Bytes buf(static_cast<std::size_t>(room));
        unsigned long len = static_cast<unsigned long>(room);
        EXPECT_EQ(ReadFromCom(com, &len, buf.data()), 0);
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(len));
        return len;
      };
      // The test control's notices in the order it set them, and the application's last line
      // (its last notice) where the row's stream is not known to the byte.
      std::vector<std::string> sent;
      std::string lastLine;
      // Reads until the stream holds all the application wrote, `notices` notices, all the test
      // control sent and the application's last line (or a unit no host makes, or the time-out).
      auto readUntil = [&](std::size_t data, std::size_t notices, const std::atomic<bool>* more = nullptr) {
        const auto deadline = Clock::now() + velto_test::kEventTimeout;
        for (;;) {
          const DecodedStream d = DecodeStream(got, known);
          if (!d.fault.empty() || Clock::now() > deadline) return;
          const std::vector<std::string> own = noticesOf(d, false);
          const bool lineTold = lastLine.empty() || (!own.empty() && own.back() == lastLine);
          if (!d.cut && d.data.size() >= data && d.notices.size() >= notices &&
              noticesOf(d, true).size() >= sent.size() && lineTold && !(more && *more))
            return;
          if (readOnce() == 0) WaitForSingleObject(event, 20);
        }
      };
      auto applicationWrites = [&](int seed) {
        const Bytes b = applicationBytes(24, seed);
        EXPECT_EQ(write(app, b.data(), b.size()), static_cast<ssize_t>(b.size()));
        return b;
      };
      Bytes written, expected;
      std::size_t notices = 0;
      if (row == Row::RestLentAtTheOpen) {
        // A plain read took the first two bytes of a notice from the host; the rest is what the
        // host holds when it lends the port, and it goes out before the application's bytes.
        UsePortStreams(0);
        TestSetLine(com, test506);
        unsigned char first[2];
        unsigned long len = sizeof first;
        ASSERT_EQ(ReadFromCom(com, &len, first), 0);
        ASSERT_EQ(len, 2u);
        got.assign(first, first + 2);
        UsePortStreams(1);
      }
      unsigned long count = 0;
      ASSERT_EQ(GetWrittenCount(com, &count), 0);     // the stream is open
      if (row != Row::RestLentAtTheOpen) readOnce();  // and its socket was looked at: empty
      switch (row) {
        case Row::HeldRestThenSocketNotice: {
          // The application's change of line, read with the room given: a small one leaves the
          // rest of the notice with the reader. Then the test control's notice in the socket,
          // and the application's bytes in the pty.
          SetBaud(app, B19200);
          readOnce();
          TestSetLine(com, test38400);
          letTheLookComeDue();
          written = applicationWrites(1);
          expected = streamOf({pty19200, test38400}, written);
          notices = 2;
          readUntil(written.size(), notices);
          break;
        }
        case Row::SocketNoticeThenApplicationBytes: {
          // The test control's notice, read in part, and right behind it the application's bytes.
          TestSetLine(com, test57600);
          letTheLookComeDue();
          written = applicationWrites(2);
          expected = streamOf({test57600}, written);
          notices = 1;
          readOnce();
          readOnce();
          readUntil(written.size(), notices);
          break;
        }
        case Row::EverythingMeanwhile: {
          // The application writes and changes its line, and the test control sets lines, while
          // the reader reads.
          written = applicationBytes(600, 3);
          std::atomic<bool> busy{true};
          std::thread writer([&] {
            for (std::size_t at = 0; at < written.size(); at += 20) {
              if (write(app, written.data() + at, 20) != 20) ADD_FAILURE() << "the application's write failed";
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
          });
          // Ten notices of the test control, none lost nor out of order among the rest; the
          // application's notices come as the host reads its line, so only the last is known.
          for (int i = 0; i < 10; ++i) sent.push_back(i % 2 ? "38400" : "57600");
          lastLine = "1200";
          notices = sent.size() + 1;
          std::thread changer([&] {
            for (int i = 0; i < 10; ++i) {
              TestSetLine(com, i % 2 ? test38400 : test57600);
              std::this_thread::sleep_for(std::chrono::milliseconds(3));
              SetBaud(app, i % 2 ? B1200 : B19200);
              std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
            busy = false;
          });
          readUntil(written.size(), notices, &busy);
          writer.join();
          changer.join();
          readUntil(written.size(), notices);
          break;
        }
        case Row::RestLentAtTheOpen: {
          written = applicationWrites(4);
          expected = streamOf({test506}, written);
          notices = 1;
          readUntil(written.size(), notices);
          break;
        }
      }
      const DecodedStream d = DecodeStream(got, known);
      EXPECT_EQ(d.fault, "") << "after " << got.size() << " bytes";
      EXPECT_FALSE(d.cut);
      EXPECT_TRUE(d.data == written) << "the application's bytes, decoded: " << d.data.size() << " of "
                                     << written.size() << ", or out of order";
      EXPECT_GE(d.notices.size(), notices);
      if (!sent.empty()) {
        EXPECT_EQ(noticesOf(d, true), sent);
      }
      if (!lastLine.empty()) {
        const std::vector<std::string> own = noticesOf(d, false);
        EXPECT_EQ(own.empty() ? std::string() : own.back(), lastLine) << own.size() << " notices of the application's";
      }
      if (!expected.empty()) {
        EXPECT_EQ(velto_test::HexText(got), velto_test::HexText(expected));
      }
      EXPECT_EQ(UnRegEvent(com), 0);
      CloseHandle(event);
    }
  }
}

TEST_F(PortStreamTest, AnApplicationThatDoesNotReadHoldsTheWriterBackAndLosesNothing) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  Bytes data(4 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + (i >> 11));

  // Nobody reads: the writes are taken up to a bound, then no more.
  std::size_t offered = 0;
  bool heldBack = false;
  for (int tries = 0; tries < 200 && !heldBack; ++tries) {
    unsigned long len = static_cast<unsigned long>(std::min<std::size_t>(65536, data.size() - offered));
    ASSERT_EQ(WriteToCom(com, &len, data.data() + offered), 0u);
    offered += len;
    if (len == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      unsigned long again = 1;
      ASSERT_EQ(WriteToCom(com, &again, data.data() + offered), 0u);
      offered += again;
      heldBack = again == 0;
    }
  }
  ASSERT_TRUE(heldBack) << "the writer was never held back";
  EXPECT_LT(offered, 2u << 20);

  // The application reads now: everything comes, in order, while the rest is written.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (offered < data.size() && Clock::now() < deadline) {
      unsigned long len = static_cast<unsigned long>(std::min<std::size_t>(65536, data.size() - offered));
      if (WriteToCom(com, &len, data.data() + offered) != 0) break;
      offered += len;
      if (len == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });
  const Bytes got = ReadApp(app, data.size(), 60000);
  writer.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes lost or out of order";
}

TEST_F(PortStreamTest, ASecondReaderIsServedByPlainRequestsAndAStreamSurvivesNoHost) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  unsigned long count = 0;
  ASSERT_EQ(GetWrittenCount(com, &count), 0);  // this process's handle holds the stream now

  // Another program's handle may not take the port's stream: its requests go to the host.
  DRIVER_HANDLE other = OpenDriverNoStart();
  ASSERT_NE(other, nullptr);
  EnablePortStreams(other, true);
  unsigned char request[8 + 2] = {};
  std::memcpy(request, &com, 4);
  const std::uint32_t two = 2;
  std::memcpy(request + 4, &two, 4);
  request[8] = 'o';
  request[9] = 'k';
  DWORD accepted = 0;
  ASSERT_EQ(DeviceIoControl(other, IOCTL_VIRCOM_WRITE, request, sizeof request, nullptr, 0, &accepted), 0u);
  EXPECT_EQ(accepted, 2u);
  EXPECT_EQ(ReadApp(app, 2), (Bytes{'o', 'k'}));
  CloseDriver(other);

  // The host goes and comes back: the old stream is let go and a new one opened.
  KillHost();
  StartHost();
  const int again = PlugIn(0);
  ASSERT_EQ(again, com);
  const int app2 = OpenPort(com);
  const unsigned char x = 'x';
  ASSERT_EQ(write(app2, &x, 1), 1);
  EXPECT_EQ(ReadStream(com, 1), (Bytes{'x'}));
  unsigned char y = 'y';
  unsigned long len = 1;
  ASSERT_EQ(WriteToCom(com, &len, &y), 0u);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(ReadApp(app2, 1), (Bytes{'y'}));
}

// A port whose COM number comes to name another port while its stream reads it (renumbered by
// another program) is taken back by the host, and given again once the number is back: the
// number's reader gets the other port's bytes while it names that port, and no byte of the
// application's is lost, doubled or reordered on the way, though the reader and the host take
// turns at the pty.
TEST_F(PortStreamTest, ARenumberedPortIsTakenBackAndGivenAgainWithEveryByteInOrder) {
  StartAndInit();
  const int com = PlugIn(0);
  const int other = PlugIn(1);
  const int app = OpenPort(com);
  const int otherApp = OpenPort(other);
  const std::string ours = SlaveOf(com), theirs = SlaveOf(other);

  // The application's bytes stay below 0xF0; the other port's marker is above.
  Bytes data(256 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 7 + (i >> 9)) % 0xF0);
  const Bytes marker = {0xF5, 0xF6, 0xF7};
  std::thread writer([&] {
    for (std::size_t at = 0; at < data.size();) {
      const ssize_t n = write(app, data.data() + at, std::min<std::size_t>(4096, data.size() - at));
      if (n > 0) at += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  std::mutex lock;
  Bytes got;
  std::size_t markerBytes = 0;
  std::thread reader([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (std::size_t total = 0; total < data.size() + marker.size() && Clock::now() < deadline;) {
      const Bytes part = ReadStream(com, 1, 100);
      std::lock_guard<std::mutex> guard(lock);
      got.insert(got.end(), part.begin(), part.end());
      markerBytes += static_cast<std::size_t>(std::count_if(part.begin(), part.end(), [](auto b) { return b >= 0xF0; }));
      total += part.size();
    }
  });
  auto markerSeen = [&] {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (; Clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      std::lock_guard<std::mutex> guard(lock);
      if (markerBytes == marker.size()) return true;
    }
    return false;
  };
  // Reads on through the swap: while the number names the other port, its reads get that port's
  // bytes, which only a reader that let go of the first port can see.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  PointAt(com, theirs);
  ASSERT_EQ(write(otherApp, marker.data(), marker.size()), static_cast<ssize_t>(marker.size()));
  EXPECT_TRUE(markerSeen()) << "the number's reader never got the port it names now";
  PointAt(com, ours);
  writer.join();
  reader.join();
  // The marker came whole, once, between two of the application's bytes; the rest is in order.
  const auto at = std::search(got.begin(), got.end(), marker.begin(), marker.end());
  ASSERT_NE(at, got.end());
  got.erase(at, at + static_cast<long>(marker.size()));
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes lost, doubled or out of order";
}

// Another program points a streamed port's COM number at another port, and back: the stream
// goes, and the number's reader and writer reach the port it names now, each time. The reader is
// woken only by the port's event and reads once per wake-up, as the manager's reader threads do,
// and the port is busy up to the change.
TEST_F(PortStreamTest, AStreamWhoseNumberNamesAnotherPortNowIsLetGo) {
  StartAndInit();
  const int comA = PlugIn(0), comB = PlugIn(1);
  const int appA = OpenPort(comA), appB = OpenPort(comB);
  const std::string slaveA = SlaveOf(comA), slaveB = SlaveOf(comB);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegEvent(comA, event), 0);
  std::mutex lock;
  Bytes got;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      if (WaitForSingleObject(event, 100) != WAIT_OBJECT_0) continue;
      unsigned char buf[256];
      unsigned long len = sizeof buf;
      if (ReadFromCom(comA, &len, buf) != 0) len = 0;
      std::lock_guard<std::mutex> guard(lock);
      got.insert(got.end(), buf, buf + len);
    }
  });
  auto gotByte = [&](unsigned char b) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (; Clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      std::lock_guard<std::mutex> guard(lock);
      if (std::find(got.begin(), got.end(), b) != got.end()) return true;
    }
    return false;
  };

  struct Round {
    const std::string* target;
    int app, otherApp;
    unsigned char byte;
  } rounds[] = {{&slaveB, appB, appA, 'b'}, {&slaveA, appA, appB, 'a'}, {&slaveB, appB, appA, 'B'}};
  int current = appA;
  for (const Round& r : rounds) {
    SCOPED_TRACE("COM" + std::to_string(comA) + " -> " + *r.target);
    // The application of the port named so far writes right up to the change.
    std::atomic<bool> busy{true};
    std::thread feeder([&, current] {
      while (busy) {
        [[maybe_unused]] ssize_t n = write(current, ".", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PointAt(comA, *r.target);
    busy = false;
    feeder.join();
    // The host looks at its streams once a second and takes a port back within 2 s after.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    unsigned char w = static_cast<unsigned char>(r.byte - 0x20);
    unsigned long len = 1;
    ASSERT_EQ(WriteToCom(comA, &len, &w), 0u);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(ReadApp(r.app, 1), Bytes{w}) << "a write to the number missed the port it names now";
    EXPECT_TRUE(ReadApp(r.otherApp, 1, 300).empty()) << "a write to the number reached the port it named before";
    // The event follows the port it was registered for: a program that learns of the change
    // registers it again.
    ASSERT_EQ(RegEvent(comA, event), 0);
    ASSERT_EQ(write(r.app, &r.byte, 1), 1);
    EXPECT_TRUE(gotByte(r.byte)) << "the number's reader did not get the port it names now";
    current = r.app;
  }
  stop = true;
  reader.join();
  EXPECT_EQ(UnRegEvent(comA), 0);
  CloseHandle(event);
}

// A port removed while a reader holds its stream (its SERIALCOMM value and device go; its DOS
// name stays until the host drops it): a reader that waits on the port's event is woken and its
// read fails with ERROR_FILE_NOT_FOUND. That is how the manager learns that a port it serves was
// removed.
TEST_F(PortStreamTest, AReaderOfARemovedPortIsWokenAndToldItWent) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegEvent(com, event), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> readBytes{0};
  std::atomic<unsigned long> lastError{0};
  std::thread reader([&] {
    while (!stop) {
      if (WaitForSingleObject(event, 100) != WAIT_OBJECT_0) continue;
      unsigned char buf[256];
      unsigned long len = sizeof buf;
      lastError = static_cast<unsigned long>(ReadFromCom(com, &len, buf));
      readBytes += static_cast<int>(len);
    }
  });
  const auto waitFor = [](auto done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_EQ(write(app, "x", 1), 1);
  ASSERT_TRUE(waitFor([&] { return readBytes.load() > 0; })) << "the reader took nothing from its stream";
  // The application writes once more just before the removal, so the reader has just looked.
  ASSERT_EQ(write(app, "y", 1), 1);
  RemoveSerialCommValue(0);
  RemovePortDevice(0);
  EXPECT_TRUE(waitFor([&] { return lastError.load() == ERROR_FILE_NOT_FOUND; }))
      << "the reader was not told that its port went (last read: " << lastError.load() << ")";
  stop = true;
  reader.join();
  CloseHandle(event);
}

// A program that only writes to a port (it never reads it, nor waits on its event) follows the
// port's COM number at its next write after another program pointed the number elsewhere.
TEST_F(PortStreamTest, AWriteOnlyClientFollowsTheNumberAtItsNextWrite) {
  StartAndInit();
  const int comA = PlugIn(0), comB = PlugIn(1);
  const int appA = OpenPort(comA), appB = OpenPort(comB);
  const std::string slaveA = SlaveOf(comA), slaveB = SlaveOf(comB);
  struct Step {
    const std::string* target;  // where the number points before the write
    int app, otherApp;          // the port it names then, and the other
  } steps[] = {{nullptr, appA, appB}, {&slaveB, appB, appA}, {&slaveA, appA, appB}};
  unsigned char byte = '1';
  for (const Step& s : steps) {
    if (s.target) {
      PointAt(comA, *s.target);
      // The host looks at its streams once a second, and a holder that does not let go loses the
      // port 2 s after.
      std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    }
    unsigned long len = 1;
    ASSERT_EQ(WriteToCom(comA, &len, &byte), 0u);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(ReadApp(s.app, 1), Bytes{byte}) << "write " << byte << " missed the port the number names";
    EXPECT_TRUE(ReadApp(s.otherApp, 1, 300).empty()) << "write " << byte << " reached the port the number named before";
    ++byte;
  }
}

// The manager lets go of a port's stream while the host still holds bytes it sent for an
// application that does not read, and takes up a new stream: what it writes then never
// overtakes those bytes.
TEST_F(PortStreamTest, BytesHeldForTheApplicationStayAheadOfANewStreamsWrites) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  Bytes data(2 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + (i >> 11));
  std::size_t offered = 0;
  auto offer = [&] {
    unsigned long len = static_cast<unsigned long>(std::min<std::size_t>(65536, data.size() - offered));
    EXPECT_EQ(WriteToCom(com, &len, data.data() + offered), 0u);
    offered += len;
    return len;
  };
  // Nobody reads: the pty fills and the host takes the rest, up to a bound.
  for (int tries = 0; tries < 200 && offer() > 0;) ++tries;
  ASSERT_GT(offered, 0u);
  for (int round = 0; round < 3 && offered < data.size(); ++round) {
    UsePortStreams(0);
    UsePortStreams(1);
    offer();
  }
  std::thread writer([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (offered < data.size() && Clock::now() < deadline)
      if (offer() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const Bytes got = ReadApp(app, data.size(), 60000);
  writer.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes lost or out of order";
}

// A lent port's reader announces a settings change at its first read after it, and its program
// asks for the settings at once: the answer already tells the new line.
TEST_F(PortStreamTest, SettingsAskedRightAfterTheReadersNoticeAreTheNewOnes) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  unsigned long count = 0;
  ASSERT_EQ(GetWrittenCount(com, &count), 0);  // the stream is open
  for (const speed_t speed : {B38400, B1200, B57600}) {
    SetBaud(app, speed);
    const Bytes notice = ReadStream(com, 82);
    ASSERT_EQ(notice.size(), 82u);
    std::uint32_t announced = 0;
    std::memcpy(&announced, notice.data() + 2, 4);
    int baud = 0, bits = 0, parity = 0, stop = 0;
    ASSERT_EQ(GetComPara(com, &baud, &bits, &parity, &stop), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(baud), announced);
    EXPECT_EQ(baud, speed == B38400 ? 38400 : speed == B1200 ? 1200 : 57600);
  }
}

// What a stream's holder tells the host over its lease, sent whole.
static bool TellLease(int lease, const Bytes& message) {
  std::size_t done = 0;
  while (done < message.size()) {
    const ssize_t n = send(lease, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

static Bytes LeaseLine(const velto::driverhost::PtyLineView& view) {
  Bytes m;
  velto::wire::AppendLeaseLine(&m, {view.baud, static_cast<std::uint32_t>(view.cflagBits)});
  return m;
}

// An Unread message that claims `size` bytes and brings `bytes`.
static Bytes LeaseUnread(std::uint32_t size, const Bytes& bytes) {
  Bytes m;
  velto::wire::AppendLeaseUnread(&m, bytes.data(), bytes.size());
  std::memcpy(m.data() + 1, &size, 4);
  return m;
}

static void CloseLoan(const RawClient::Loan& loan) {
  for (int fd : {loan.stream, loan.lease, loan.master})
    if (fd >= 0) close(fd);
}

// A holder announces a change of line in its stream and tells the host, and lets go only later,
// after the application went back to its first line: the host goes on from the line the holder
// announced, so the device hears of the way back.
TEST_F(PortStreamTest, TheLineAHolderAnnouncedCountsWhenItLetsGoLater) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  UsePortStreams(0);  // this process reads by plain requests: what the host has after the holder
  RawClient holder;
  ASSERT_TRUE(holder.Connected());
  const RawClient::Loan loan = holder.OpenStream(com);
  ASSERT_EQ(loan.error, 0);
  ASSERT_GE(loan.master, 0);
  SetBaud(app, B19200);
  velto::driverhost::PtyLineView view;
  ASSERT_TRUE(velto::driverhost::ReadPtyLine(loan.master, &view));
  ASSERT_EQ(view.baud, 19200u);
  ASSERT_TRUE(TellLease(loan.lease, LeaseLine(view)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SetBaud(app, B9600);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  CloseLoan(loan);
  const Bytes notice = ReadStream(com, 82);
  ASSERT_EQ(notice.size(), 82u) << "the device was left at the holder's 19200";
  std::uint32_t baud = 0;
  std::memcpy(&baud, notice.data() + 2, 4);
  EXPECT_EQ(baud, 9600u);
}

// A lease message that claims more than any port can have handed out ends that stream at once:
// the host holds none of it, takes the port back, and serves everyone else as before.
TEST_F(PortStreamTest, ALeaseMessageLargerThanAPortCanHandOutEndsTheStream) {
  StartAndInit();
  const int com = PlugIn(0);
  const int other = PlugIn(1);
  const int app = OpenPort(com);
  const int otherApp = OpenPort(other);
  UsePortStreams(0);
  RawClient holder;
  const RawClient::Loan loan = holder.OpenStream(com);
  ASSERT_EQ(loan.error, 0);
  ASSERT_GE(loan.lease, 0);
  const int flags = fcntl(loan.lease, F_GETFL);
  fcntl(loan.lease, F_SETFL, flags | O_NONBLOCK);
  const long residentBefore = HostResidentKiB();
  ASSERT_GT(residentBefore, 0);
  // About 2 GiB announced; 32 MiB sent while the host takes them.
  Bytes message = LeaseUnread(0x7FFFFFF0u, Bytes(1 << 20, 0x55));
  std::size_t sent = 0;
  bool ended = false;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!ended && sent < (32u << 20) && Clock::now() < deadline) {
    const std::size_t at = sent == 0 ? 0 : 5 + (sent - 5) % (1 << 20);
    const ssize_t n = send(loan.lease, message.data() + at, message.size() - at, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN) ended = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (sent >= message.size()) message.resize(5 + (1 << 20));
  }
  // The host closed its end of the lease.
  unsigned char b;
  pollfd p{loan.lease, POLLIN, 5000};
  ASSERT_EQ(poll(&p, 1, 5000), 1) << "the stream went on after " << sent << " bytes";
  EXPECT_LE(recv(loan.lease, &b, 1, MSG_DONTWAIT), 0);
  // Measured against the host's own size before the flood: what a sanitizer build adds to the
  // program is no part of what the message may cost, and 32 MiB held would show at any base.
  EXPECT_LT(HostResidentKiB() - residentBefore, 8 * 1024) << "before: " << residentBefore << " kB";
  CloseLoan(loan);
  // The port is the host's again, and the other port never noticed.
  ASSERT_EQ(write(app, "ok", 2), 2);
  EXPECT_EQ(ReadStream(com, 2), (Bytes{'o', 'k'}));
  ASSERT_EQ(write(otherApp, "go", 2), 2);
  EXPECT_EQ(ReadStream(other, 2), (Bytes{'g', 'o'}));
}

// The host stops reading for a while (stopped, swapped out): what the reader tells it meanwhile
// waits and arrives whole and in order, also the bytes it hands back as it lets go.
TEST_F(PortStreamTest, WhatAReaderTellsAStalledHostArrivesWhole) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  unsigned long count = 0;
  ASSERT_EQ(GetWrittenCount(com, &count), 0);  // the stream is open
  ASSERT_EQ(kill(m_host, SIGSTOP), 0);
  std::thread resume([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(m_host, SIGCONT);
  });
  // The application stops and restarts its output, far more often than the lease holds messages
  // while nobody reads it: the reader tells the host of each.
  unsigned char buf[64];
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(tcflow(app, i % 2 ? TCOON : TCOOFF), 0);
    unsigned long len = sizeof buf;
    ASSERT_EQ(ReadFromCom(com, &len, buf), 0);
  }
  // A change of line, and a read with room for one byte of its notice: the reader holds the rest.
  SetBaud(app, B19200);
  unsigned long len = 1;
  ASSERT_EQ(ReadFromCom(com, &len, buf), 0);
  ASSERT_EQ(len, 1u);
  EXPECT_EQ(buf[0], 0xFA);
  UsePortStreams(0);  // lets go: the rest goes to the host, which takes it once it runs again
  resume.join();
  const Bytes rest = ReadStream(com, 81);
  ASSERT_EQ(rest.size(), 81u);
  EXPECT_EQ(rest[0], 0x01) << "the notice's rest was lost";
  std::uint32_t baud = 0;
  std::memcpy(&baud, rest.data() + 1, 4);
  EXPECT_EQ(baud, 19200u);
}

// A client asks for a port's stream again while one of its threads still holds the first: the
// host lends the port again only once the first was let go, through the same let-go as any
// other, and what the first handed back comes first.
TEST_F(PortStreamTest, AClientAskingAgainGetsItsStreamOnceTheFirstIsLetGo) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  UsePortStreams(0);
  RawClient client;
  const RawClient::Loan first = client.OpenStream(com);
  ASSERT_EQ(first.error, 0);
  ASSERT_GE(first.master, 0);
  const RawClient::Loan second = client.OpenStream(com);
  EXPECT_EQ(second.error, 170) << "two streams read one pty";
  CloseLoan(second);
  // The first holder read "hi" and handed out only the "h".
  ASSERT_EQ(write(app, "hi", 2), 2);
  unsigned char packet[8] = {};
  pollfd p{first.master, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_EQ(read(first.master, packet, sizeof packet), 3);
  ASSERT_EQ(Bytes(packet, packet + 3), (Bytes{0, 'h', 'i'}));
  ASSERT_TRUE(TellLease(first.lease, LeaseUnread(1, {'i'})));
  CloseLoan(first);
  RawClient::Loan third;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while ((third = client.OpenStream(com)).error == 170 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(third.error, 0);
  unsigned char got[8] = {};
  pollfd s{third.stream, POLLIN, 0};
  ASSERT_EQ(poll(&s, 1, 5000), 1);
  EXPECT_EQ(recv(third.stream, got, sizeof got, MSG_DONTWAIT), 1);
  EXPECT_EQ(got[0], 'i');
  CloseLoan(third);
}

// A reader lets go while it holds the rest of a notice it began and the test control's notice
// waits in the stream socket: the next reader gets the rest first, then the socket's notice, so
// a program that goes on by plain requests reads both whole.
TEST_F(PortStreamTest, WhatALetGoHandsBackGoesAheadOfWhatTheSocketHeld) {
  StartAndInit();
  const int com = PlugIn(0);
  const int app = OpenPort(com);
  unsigned char buf[8];
  unsigned long len = 1;
  ASSERT_EQ(ReadFromCom(com, &len, buf), 0);  // the stream is open, its socket empty
  SetBaud(app, B19200);
  len = 1;
  ASSERT_EQ(ReadFromCom(com, &len, buf), 0);
  ASSERT_EQ(len, 1u);
  ASSERT_EQ(buf[0], 0xFA);
  TestSetLine(com, {38400, 8, 0, 0});
  UsePortStreams(0);  // lets go
  const Bytes next = ReadStream(com, 81 + 82);
  ASSERT_EQ(next.size(), 81u + 82u);
  std::uint32_t first = 0, second = 0;
  std::memcpy(&first, next.data() + 1, 4);
  EXPECT_EQ(next[0], 0x01) << "the rest of the notice the reader began is not first";
  EXPECT_EQ(first, 19200u);
  EXPECT_EQ(Bytes(next.begin() + 81, next.begin() + 83), (Bytes{0xFA, 0x01}));
  std::memcpy(&second, next.data() + 83, 4);
  EXPECT_EQ(second, 38400u);
}
