// The library's side of the driver boundary against a driver that answers wrongly: sizes that
// come back from the driver are checked, and nothing lands beyond the caller's buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AllocFailure.h"
#include "DeviceInstall.h"
#include "DriverChannel.h"
#include "DriverWire.h"
#include "WinEvent.h"
#include "Pivenna.h"

#include "BusDevice.h"
#include "TempSystemRoot.h"

namespace {

bool ReadExactly(int fd, void* p, std::size_t n) {
  auto* c = static_cast<char*>(p);
  while (n) {
    ssize_t r = read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// A driver host of the test's own where the library looks for one: it reads each request whole
// and lets `answer` reply on the connection (false ends it).
class FakeHost {
 public:
  using Answer = std::function<bool(int connection, const velto::wire::RequestHeader& h)>;
  explicit FakeHost(Answer answer) : m_answer(std::move(answer)) {
    m_listen = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = DriverSocketPath();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    unlink(path.c_str());
    EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    listen(m_listen, 4);
    m_thread = std::thread([this] { Serve(); });
  }
  ~FakeHost() { Stop(); }
  void Stop() {
    if (!m_thread.joinable()) return;
    // The library keeps its driver handle open: end its connection from this side.
    shutdown(m_client.load(), SHUT_RDWR);
    shutdown(m_listen, SHUT_RDWR);
    close(m_listen);
    m_thread.join();
  }

 private:
  void Serve() {
    for (;;) {
      int c = accept(m_listen, nullptr, nullptr);
      if (c < 0) return;
      m_client = c;
      // Bounded, so the destructor's join cannot wait on a connection it did not see.
      timeval tv{1, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      velto::wire::RequestHeader h;
      while (ReadExactly(c, &h, sizeof h)) {
        std::vector<char> in(h.inSize);
        if (!ReadExactly(c, in.data(), in.size()) || !m_answer(c, h)) break;
      }
      m_client = -1;
      close(c);
    }
  }

  Answer m_answer;
  int m_listen = -1;
  std::atomic<int> m_client{-1};
  std::thread m_thread;
};

// A driver that answers every request with `extra` payload bytes beyond what was asked for and
// a reported count `countBeyond` larger than the room; with `claimed`, a reply header that claims
// that many payload bytes and nothing after it.
class LyingDriver {
 public:
  LyingDriver(std::uint32_t extra, std::uint32_t countBeyond, std::uint32_t claimed = 0)
      : m_host([=](int c, const velto::wire::RequestHeader& h) {
          if (claimed != 0) {
            const velto::wire::ReplyHeader r{0, 0, claimed};
            return write(c, &r, sizeof r) == static_cast<ssize_t>(sizeof r);
          }
          const std::uint32_t payload = h.outSize + extra;
          velto::wire::ReplyHeader r{0, h.outSize + countBeyond, payload};
          std::vector<char> out(sizeof r + payload, 'Z');
          std::memcpy(out.data(), &r, sizeof r);
          return write(c, out.data(), out.size()) == static_cast<ssize_t>(out.size());
        }) {}

 private:
  FakeHost m_host;
};

// A host that lends every port's stream with descriptors the test holds the other ends of: the
// test speaks for the host on the stream socket and the lease, and no one reads the pty's slave,
// so the pty fills. Other requests get a zeroed answer.
class LendingHost {
 public:
  LendingHost()
      : m_host([this](int c, const velto::wire::RequestHeader& h) {
          if (h.code == IOCTL_VIRCOM_WRITE) ++plainWrites;
          if (h.code == IOCTL_VELTO_OPEN_STREAM && stream < 0) return Lend(c);
          const velto::wire::ReplyHeader r{0, h.outSize, h.outSize};
          std::vector<char> out(sizeof r + h.outSize, 0);
          std::memcpy(out.data(), &r, sizeof r);
          return write(c, out.data(), out.size()) == static_cast<ssize_t>(out.size());
        }) {}
  ~LendingHost() {
    m_host.Stop();
    for (int fd : {stream.load(), lease.load(), m_slave})
      if (fd >= 0) close(fd);
  }
  // The host's ends of the lent stream, once lent.
  std::atomic<int> stream{-1}, lease{-1};
  std::atomic<int> plainWrites{0};  // write requests that came to the host itself

 private:
  bool Lend(int c) {
    int pair[2], leasePair[2];
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    m_slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_slave < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, leasePair) != 0)
      return false;
    // The line and the held count are of no matter to writes.
    std::vector<std::uint8_t> reply(sizeof(velto::wire::ReplyHeader) + velto::wire::kStreamReplySize, 0);
    const velto::wire::ReplyHeader r{0, velto::wire::kStreamReplySize, velto::wire::kStreamReplySize};
    velto::wire::EncodeReplyHeader(r, reply.data());
    // The host's ends are there before the reply: the library writes as soon as it has it.
    stream = pair[0];
    lease = leasePair[0];
    const int theirs[3] = {pair[1], leasePair[1], master};
    const bool sent = velto::wire::SendWithDescriptors(c, reply.data(), reply.size(), theirs, 3, MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(reply.size());
    for (int fd : theirs) close(fd);
    return sent;
  }

  int m_slave = -1;
  FakeHost m_host;  // last: it serves once the rest is there, and stops first
};

class DriverChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_root.Path().empty());
    velto_test::InstallBusDevice();
  }
  velto_test::TempSystemRoot m_root{"velto-dc"};
};

TEST_F(DriverChannelTest, ReplyLargerThanTheBufferIsRefusedWhole) {
  LyingDriver driver(16, 0);
  DRIVER_HANDLE h = OpenDriver("\\\\?\\test");
  ASSERT_NE(h, nullptr);
  unsigned char out[12];
  std::memset(out, 0xAB, sizeof out);
  unsigned char in[8] = {1};
  DWORD n = 77;
  EXPECT_EQ(DeviceIoControl(h, IOCTL_VIRCOM_WRITTEN_COUNT, in, sizeof in, out, 8, &n), ERROR_INVALID_DATA);
  EXPECT_EQ(n, 0u);
  for (unsigned char b : out) EXPECT_EQ(b, 0xAB);
  // The connection stays in step: the next request is answered (and refused) the same way.
  EXPECT_EQ(DeviceIoControl(h, IOCTL_VIRCOM_WRITTEN_COUNT, in, sizeof in, out, 8, &n), ERROR_INVALID_DATA);
  CloseDriver(h);
}

TEST_F(DriverChannelTest, ReadCountBeyondTheRoomDeliversNothing) {
  LyingDriver driver(0, 40);
  ASSERT_EQ(InitDevice(), 0);
  unsigned char buf[16];
  std::memset(buf, 0xAB, sizeof buf);
  unsigned long len = 4;
  EXPECT_NE(ReadFromCom(3, &len, buf), 0);
  EXPECT_EQ(len, 0u);
  for (unsigned char b : buf) EXPECT_EQ(b, 0xAB);
  // A write that the driver claims to have taken more of than was given reports no more than given.
  unsigned char data[4] = {1, 2, 3, 4};
  len = sizeof data;
  EXPECT_EQ(WriteToCom(3, &len, data), 0u);
  EXPECT_EQ(len, sizeof data);
}

TEST_F(DriverChannelTest, ReplyLengthBeyondAnyRequestDropsTheConnectionAtOnce) {
  LyingDriver driver(0, 0, 0xFFFFFFFFu);
  DRIVER_HANDLE h = OpenDriver("\\\\?\\test");
  ASSERT_NE(h, nullptr);
  unsigned char in[8] = {1};
  unsigned char out[8];
  DWORD n = 77;
  // Room the size of the claim cannot be had: the reply must be refused without asking for it.
  testsupport::ScopedAllocFailure noRoom(0xFFFFFFFFu);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DeviceIoControl(h, IOCTL_VIRCOM_WRITTEN_COUNT, in, sizeof in, out, sizeof out, &n), ERROR_INVALID_DATA);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // no wait for the claimed bytes
  EXPECT_EQ(n, 0u);
  // The next request goes over a new connection.
  EXPECT_EQ(DeviceIoControl(h, IOCTL_VIRCOM_WRITTEN_COUNT, in, sizeof in, out, sizeof out, &n), ERROR_INVALID_DATA);
  EXPECT_EQ(testsupport::RefusedAllocations(), 0);
  CloseDriver(h);
}

// Out of memory inside the library: every exported function answers with a failure; none throws.
TEST_F(DriverChannelTest, NoExceptionLeavesTheLibrary) {
  LyingDriver driver(0, 0);
  ASSERT_EQ(InitDevice(), 0);
  unsigned char buffer[64] = {};
  unsigned long length = 0, count = 0, ms = 0;
  int baud = 0, bits = 0, parity = 0, stop = 0;
  _Set_Param set{};
  set.ComNum = 3;
  _COM_GET_PARAMETER get{};
  get.ComNum = 3;
  _DEV_PARAM dev{};
  dev.ComNum = 3;
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Each call with the result that says it failed (1 for "not 0"); -1: any result will do.
  const std::vector<std::tuple<const char*, long, std::function<long()>>> calls = {
      {"ReadFromCom", 1,
       [&] {
         length = 8;
         return static_cast<long>(ReadFromCom(3, &length, buffer) != 0 && length == 0);
       }},
      {"WriteToCom", 1,
       [&] {
         length = 8;
         return static_cast<long>(WriteToCom(3, &length, buffer) != 0 && length == 0);
       }},
      {"GetWrittenCount", 1, [&] { return static_cast<long>(GetWrittenCount(3, &count) != 0); }},
      {"RegEvent", 1, [&] { return static_cast<long>(RegEvent(3, event) != 0); }},
      {"RegSetEvent", 1, [&] { return static_cast<long>(RegSetEvent(3, event) != 0); }},
      {"UnRegEvent", 1, [&] { return static_cast<long>(UnRegEvent(3) != 0); }},
      {"UnRegSetEvent", 1, [&] { return static_cast<long>(UnRegSetEvent(3, event) != 0); }},
      {"GetReadExtendTimeout", 1, [&] { return static_cast<long>(GetReadExtendTimeout(&ms) != 0); }},
      {"SetReadExtendTimeout", 1, [&] { return static_cast<long>(SetReadExtendTimeout(&ms) != 0); }},
      {"GetSetParam", 1, [&] { return static_cast<long>(GetSetParam(&set) != 0); }},
      {"ComGetParam", 1, [&] { return static_cast<long>(ComGetParam(&get) != 0); }},
      {"Win9xGetSetParam", 1, [&] { return static_cast<long>(Win9xGetSetParam(&dev) != 0); }},
      {"GetComPara", 0, [&] { return static_cast<long>(GetComPara(3, &baud, &bits, &parity, &stop)); }},
      {"GetMaxComNum", -1, [] { return static_cast<long>(GetMaxComNum()); }},
      {"IsComNumUsed", -1, [] { return static_cast<long>(IsComNumUsed(3)); }},
      {"IsVirtualCom", 0, [] { return static_cast<long>(IsVirtualCom(3)); }},
      {"IsVirtualComV2", 0, [] { return static_cast<long>(IsVirtualComV2(3)); }},
      {"GetNextVirtualComIndex", -1, [] { return static_cast<long>(GetNextVirtualComIndex()); }},
      {"GetComNumFromVirtualComIndex", 0, [] { return static_cast<long>(GetComNumFromVirtualComIndex(0)); }},
      {"GetComInfo", 0,
       [&] {
         unsigned char states[256];
         return static_cast<long>(GetComInfo(states, 256));
       }},
      {"CreateCom", 0, [] { return static_cast<long>(CreateCom(3)); }},
      {"EnumationComNumber", -1, [] { return static_cast<long>(EnumationComNumber(2)); }},
      {"ReCreateAllExistingCom", -1, [] { return static_cast<long>(ReCreateAllExistingCom()); }},
      {"ChangeComNumber", -1, [] { return static_cast<long>(ChangeComNumber(3, 4)); }},
      {"UninstallVirtualCom", -1, [] { return static_cast<long>(UninstallVirtualCom(3)); }},
      {"PnPRefresh", -1, [] { return static_cast<long>(PnPRefresh()); }},
      {"InstallVirtualComDriver", -1, [] { return static_cast<long>(InstallVirtualComDriver()); }},
      {"UninstallVirtualComDriver", -1, [] { return static_cast<long>(UninstallVirtualComDriver()); }},
      {"UninstallDriver", -1, [] { return static_cast<long>(UninstallDriver()); }},
      {"InitDevice", 1, [] { return static_cast<long>(InitDevice()); }},
      {"stdInitDevice", 1, [] { return static_cast<long>(stdInitDevice()); }},
  };
  for (const auto& [name, failed, call] : calls) {
    bool threw = false;
    long result = 0;
    {
      testsupport::ScopedAllocFailure outOfMemory(testsupport::kEveryAllocation);
      try {
        result = call();
      } catch (...) {
        threw = true;
      }
    }
    EXPECT_FALSE(threw) << name;
    if (failed >= 0 && !threw) EXPECT_EQ(result, failed) << name;
  }
  CloseHandle(event);
}

// The host says its written count and then what no host says, in one go: the stream ends (its
// holder lets go at the next request, which goes to the host), and the lease bytes the holder kept
// are dropped cleanly. Run apart, since the library must not take the test program down with it.
TEST_F(DriverChannelTest, AWrittenCountFollowedByWhatNoHostSaysEndsTheStream) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scenario = [] {
    LendingHost host;
    DRIVER_HANDLE h = OpenDriver("\\\\?\\test");
    ASSERT_NE(h, nullptr);
    EnablePortStreams(h, true);
    std::vector<unsigned char> request(8 + 4096, 'w');
    const std::uint32_t com = 3, size = 4096;
    std::memcpy(request.data(), &com, 4);
    std::memcpy(request.data() + 4, &size, 4);
    DWORD accepted = 0;
    // Writes until the pty is full and the holder hands the rest to the host over the socket.
    int waiting = 0;
    for (int i = 0; i < 1000 && waiting == 0; ++i) {
      ASSERT_EQ(DeviceIoControl(h, IOCTL_VIRCOM_WRITE, request.data(), static_cast<DWORD>(request.size()), nullptr, 0,
                                &accepted),
                0u);
      if (host.stream >= 0) ioctl(host.stream, FIONREAD, &waiting);
    }
    ASSERT_GT(waiting, 0) << "the pty never filled";
    ASSERT_EQ(host.plainWrites, 0);
    std::uint64_t sent = 0;
    unsigned char buf[65536];
    for (ssize_t n; (n = recv(host.stream, buf, sizeof buf, MSG_DONTWAIT)) > 0;) sent += static_cast<std::uint64_t>(n);
    std::vector<std::uint8_t> said;
    velto::wire::AppendLeaseWritten(&said, sent);
    said.push_back('Z');  // no kind of the host's
    ASSERT_EQ(send(host.lease, said.data(), said.size(), MSG_NOSIGNAL), static_cast<ssize_t>(said.size()));
    // The write that reads it, and the one after, which goes to the host itself.
    ASSERT_EQ(DeviceIoControl(h, IOCTL_VIRCOM_WRITE, request.data(), static_cast<DWORD>(request.size()), nullptr, 0,
                              &accepted),
              0u);
    ASSERT_EQ(DeviceIoControl(h, IOCTL_VIRCOM_WRITE, request.data(), static_cast<DWORD>(request.size()), nullptr, 0,
                              &accepted),
              0u);
    EXPECT_EQ(host.plainWrites, 1) << "the stream went on";
    // The holder let go: its lease closed.
    pollfd p{host.lease, POLLIN, 0};
    bool closed = false;
    while (!closed && poll(&p, 1, 5000) == 1) closed = recv(host.lease, buf, sizeof buf, MSG_DONTWAIT) == 0;
    EXPECT_TRUE(closed) << "the lease stayed open";
    CloseDriver(h);
  };
  EXPECT_EXIT(
      {
        scenario();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
