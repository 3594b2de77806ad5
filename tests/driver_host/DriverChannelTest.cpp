// The library's side of the driver boundary against a driver that answers wrongly: sizes that
// come back from the driver are checked, and nothing lands beyond the caller's buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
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

// A driver that answers every request with `extra` payload bytes beyond what was asked for and
// a reported count `countBeyond` larger than the room; with `claimed`, a reply header that claims
// that many payload bytes and nothing after it.
class LyingDriver {
 public:
  LyingDriver(std::uint32_t extra, std::uint32_t countBeyond, std::uint32_t claimed = 0)
      : m_extra(extra), m_countBeyond(countBeyond), m_claimed(claimed) {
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
  ~LyingDriver() {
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
        if (!ReadExactly(c, in.data(), in.size())) break;
        if (m_claimed != 0) {
          const velto::wire::ReplyHeader r{0, 0, m_claimed};
          if (write(c, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) break;
          continue;
        }
        const std::uint32_t payload = h.outSize + m_extra;
        velto::wire::ReplyHeader r{0, h.outSize + m_countBeyond, payload};
        std::vector<char> out(sizeof r + payload, 'Z');
        std::memcpy(out.data(), &r, sizeof r);
        if (write(c, out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
      }
      m_client = -1;
      close(c);
    }
  }

  std::uint32_t m_extra, m_countBeyond, m_claimed;
  int m_listen = -1;
  std::atomic<int> m_client{-1};
  std::thread m_thread;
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

}  // namespace
