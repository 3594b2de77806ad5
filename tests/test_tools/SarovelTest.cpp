// The communication objects of Sarovel: UDP channels on loopback ports and serial ports on real
// ptys reached through their DOS device names; notifications on the library's thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Sarovel.h"
#include "SerialLine.h"
#include "TempSystemRoot.h"

namespace {

using namespace std::chrono_literals;

// Records every notification of its objects; the create notification starts the first read.
struct Owner {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CZuComm*> created, closed;
  std::string received;
  int reads = 0;
  std::vector<int> written;
  std::vector<std::pair<int, int>> errors;
  int readTimeout = 0;
  std::chrono::milliseconds readDelay{0};
  std::thread::id thread;

  void OnCreate(CZuComm* object) {
    object->SetCloseNotify(&Owner::OnClose);
    object->SetReadCompleteNotify(&Owner::OnRead);
    object->SetWriteCompleteNotify(&Owner::OnWrite);
    object->SetErrorNotify(&Owner::OnError);
    object->Read(0, readTimeout, 0, 0);
    Add([&] { created.push_back(object); });
  }
  void OnClose(CZuComm* object) {
    Add([&] { closed.push_back(object); });
  }
  void OnRead(const BYTE* data, int length, CZuComm* object) {
    std::this_thread::sleep_for(readDelay);
    Add([&] {
      ++reads;
      if (data) received.append(reinterpret_cast<const char*>(data), length);
    });
    object->Read(0, readTimeout, 0, 0);
  }
  void OnWrite(int length, CZuComm*) {
    Add([&] { written.push_back(length); });
  }
  void OnError(int kind, int code, CZuComm*) {
    Add([&] { errors.emplace_back(kind, code); });
  }

  template <class F>
  void Add(F f) {
    std::lock_guard lock(mutex);
    thread = std::this_thread::get_id();
    f();
    changed.notify_all();
  }
  template <class P>
  bool Wait(P pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }
};

class UdpSocket {
 public:
  UdpSocket() {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
    m_port = ntohs(a.sin_port);
    timeval tv{5, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~UdpSocket() { close(m_fd); }
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  uint16_t Port() const { return m_port; }
  void SendTo(uint16_t port, const std::string& text) {
    sockaddr_in a = Loopback(port);
    sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::string Receive() {
    char buffer[2048];
    const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, n) : std::string();
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

uint16_t FreeUdpPort() {
  UdpSocket s;
  return s.Port();
}

class SarovelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempRoot = std::make_unique<velto_test::TempSystemRoot>("velto-sarovel");
    m_root = m_tempRoot->Path();
    ASSERT_FALSE(m_root.empty());
    ASSERT_TRUE(CZuComm::Startup());
  }
  void TearDown() override {
    if (m_cleanup) CZuComm::Cleanup();
    for (int fd : m_fds) close(fd);
    m_tempRoot.reset();
  }

  // A pty whose slave is the DOS device name (as a virtual port's is); the master fd.
  int MakePort(const std::string& name) {
    int master = -1, slave = -1;
    char slaveName[256] = {};
    EXPECT_EQ(openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
    m_fds.push_back(master);
    m_fds.push_back(slave);
    std::filesystem::create_directories(m_root + "/dev");
    std::filesystem::create_symlink(slaveName, m_root + "/dev/" + name);
    m_slave = slave;
    return master;
  }

  std::unique_ptr<velto_test::TempSystemRoot> m_tempRoot;
  std::string m_root;
  std::vector<int> m_fds;
  int m_slave = -1;
  bool m_cleanup = true;
};

TEST_F(SarovelTest, UdpListenAnswersLastSender) {
  Owner owner;
  const uint16_t port = FreeUdpPort();
  const std::string params = "L:" + std::to_string(port);
  CZuComm* object = CZuComm::NewObject(CZuComm::CLASSID_ZUUDP, params.c_str(), &owner, &Owner::OnCreate);
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(CZuComm::IsValidObject(object, 0));
  ASSERT_TRUE(owner.Wait([&] { return owner.created.size() == 1; }));
  EXPECT_NE(owner.thread, std::this_thread::get_id());  // notifications come on the library's thread

  UdpSocket peer;
  peer.SendTo(port, "ping");
  ASSERT_TRUE(owner.Wait([&] { return owner.received == "ping"; }));
  const BYTE pong[] = {'p', 'o', 'n', 'g'};
  EXPECT_TRUE(object->Write(pong, 4));
  EXPECT_EQ(peer.Receive(), "pong");
  ASSERT_TRUE(owner.Wait([&] { return owner.written == std::vector<int>{4}; }));
  EXPECT_EQ(object->Configure("9600,N,8,1,N"), 1);  // accepted and ignored

  EXPECT_TRUE(object->Close());
  ASSERT_TRUE(owner.Wait([&] { return owner.closed.size() == 1; }));
  EXPECT_EQ(owner.closed[0], object);
}

TEST_F(SarovelTest, UdpConnectSendsToPeerAndListenSenderGetsNoWriteWithoutPeer) {
  Owner owner;
  UdpSocket peer;
  const std::string params = "C:0,127.0.0.1," + std::to_string(peer.Port());
  CZuComm* object = CZuComm::NewObject(CZuComm::CLASSID_ZUUDP, params.c_str(), &owner, &Owner::OnCreate);
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(owner.Wait([&] { return owner.created.size() == 1; }));
  const BYTE hello[] = {'h', 'e', 'l', 'l', 'o'};
  object->Write(hello, 5);
  EXPECT_EQ(peer.Receive(), "hello");

  // A listen object that nobody spoke to has no one to write to: a write error.
  Owner lonely;
  const std::string listen = "L:" + std::to_string(FreeUdpPort());
  CZuComm* quiet = CZuComm::NewObject(CZuComm::CLASSID_ZUUDP, listen.c_str(), &lonely, &Owner::OnCreate);
  ASSERT_NE(quiet, nullptr);
  ASSERT_TRUE(lonely.Wait([&] { return lonely.created.size() == 1; }));
  quiet->Write(hello, 5);
  ASSERT_TRUE(lonely.Wait([&] { return lonely.errors.size() == 1; }));
  EXPECT_EQ(lonely.errors[0].first, CZuComm::WRITE);
}

TEST_F(SarovelTest, ParametersThatOpenNothing) {
  MakePort("COM3");
  const struct {
    UINT classId;
    const char* params;
  } cases[] = {{CZuComm::CLASSID_ZUUDP, ""},
               {CZuComm::CLASSID_ZUUDP, "X:5000"},
               {CZuComm::CLASSID_ZUUDP, "L:"},
               {CZuComm::CLASSID_ZUUDP, "L:0"},
               {CZuComm::CLASSID_ZUUDP, "L:70000"},
               {CZuComm::CLASSID_ZUUDP, "L:12ab"},
               {CZuComm::CLASSID_ZUUDP, "C:0,300.1.1.1,5000"},
               {CZuComm::CLASSID_ZUUDP, "C:0,127.0.0.1,0"},
               {CZuComm::CLASSID_ZUUDP, "C:0,127.0.0.1"},
               {CZuComm::CLASSID_ZUUDP, "C:x,127.0.0.1,5000"},
               {CZuComm::CLASSID_ZUUDP, "L:5000,300.1.1.1"},
               {CZuComm::CLASSID_ZUUDP, "L:5000,127.0.0.1,9"},
               {CZuComm::CLASSID_ZUUDP, "C:0,127.0.0.1,5000,"},
               {CZuComm::CLASSID_ZUCOM, "COM99"},      // no such DOS device name
               {CZuComm::CLASSID_ZUCOM, "/dev/ptmx"},  // paths are never opened
               {CZuComm::CLASSID_ZUCOM, "../dev/COM3"},
               {CZuComm::CLASSID_ZUCOM, ""},
               {0x1234, "COM3"}};
  Owner owner;
  for (const auto& c : cases)
    EXPECT_EQ(CZuComm::NewObject(c.classId, c.params, &owner, &Owner::OnCreate), nullptr) << c.params;
  EXPECT_EQ(CZuComm::IsValidObject(nullptr, 0), 0);
}

TEST_F(SarovelTest, SerialPortThroughDosNameCarriesDataAndSettings) {
  const int master = MakePort("COM7");
  Owner owner;
  owner.readTimeout = 10;
  CZuComm* port = CZuComm::NewObject(CZuComm::CLASSID_ZUCOM, "COM7", &owner, &Owner::OnCreate);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(owner.Wait([&] { return owner.created.size() == 1; }));

  // What a pty carries: baud rate (any, 28800 too), stop bits and flow control. Linux ptys force
  // 8 data bits and no parity on every change.
  const struct {
    const char* text;
    unsigned baud;
    int stop;
    char flow;
  } settings[] = {{"28800,N,8,1,N", 28800, 1, 'N'},
                  {"19200,O,8,2,H", 19200, 2, 'H'},
                  {"300,E,7,1,S", 300, 1, 'S'},
                  {"9600,N,8,1,N", 9600, 1, 'N'}};
  for (const auto& s : settings) {
    EXPECT_EQ(port->Configure(s.text), 1) << s.text;
    SerialLineSettings now;
    ASSERT_TRUE(ReadSerialSettings(m_slave, now));
    EXPECT_EQ(now.baud, s.baud) << s.text;
    EXPECT_EQ(now.stopBits, s.stop) << s.text;
    EXPECT_EQ(now.flow, s.flow) << s.text;
  }
  for (const char* bad :
       {"9600,N,8,1", "9600,X,8,1,N", "0,N,8,1,N", "9600,N,9,1,N", "9600,N,8,3,N", "fast,N,8,1,N", ""})
    EXPECT_EQ(port->Configure(bad), 0) << bad;

  ASSERT_EQ(write(master, "abc", 3), 3);
  ASSERT_TRUE(owner.Wait([&] { return owner.received == "abc"; }));
  const BYTE hello[] = {'h', 'e', 'l', 'l', 'o'};
  port->Write(hello, 5);
  ASSERT_TRUE(owner.Wait([&] { return owner.written == std::vector<int>{5}; }));
  char buffer[16] = {};
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string got;
  for (int i = 0; i < 500 && got.size() < 5; ++i) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0)
      got.append(buffer, n);
    else
      std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(got, "hello");
}

TEST_F(SarovelTest, SettingsTextParsing) {
  SerialLineSettings s;
  ASSERT_TRUE(ParseSerialSettings("19200,O,8,2,H", s));
  EXPECT_EQ(s.baud, 19200u);
  EXPECT_EQ(s.parity, 'O');
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.stopBits, 2);
  EXPECT_EQ(s.flow, 'H');
  ASSERT_TRUE(ParseSerialSettings("300,M,6,1,S", s));
  EXPECT_EQ(s.parity, 'M');
  EXPECT_EQ(s.dataBits, 6);
  EXPECT_FALSE(ParseSerialSettings("9600,N,8,1,N,", s));
  EXPECT_FALSE(ParseSerialSettings("9600,,8,1,N", s));
}

// The line's error counters: each counter that moved gives its flag, a wrapped counter too; a pty
// keeps no counters at all.
TEST(SerialLineErrors, CounterChangesGiveFlags) {
  const LineErrorCounts zero;
  auto counts = [](unsigned frame, unsigned overrun, unsigned parity, unsigned brk, unsigned bufOverrun) {
    LineErrorCounts c;
    c.frame = frame;
    c.overrun = overrun;
    c.parity = parity;
    c.brk = brk;
    c.bufOverrun = bufOverrun;
    return c;
  };
  const struct {
    LineErrorCounts before, now;
    unsigned flags;
  } cases[] = {
      {zero, zero, 0},
      {counts(3, 1, 2, 4, 5), counts(3, 1, 2, 4, 5), 0},
      {zero, counts(0, 0, 1, 0, 0), 0x0004},
      {zero, counts(2, 0, 0, 0, 0), 0x0008},
      {zero, counts(0, 1, 0, 0, 0), 0x0002},
      {zero, counts(0, 0, 0, 1, 0), 0x0010},
      {zero, counts(0, 0, 0, 0, 7), 0x0001},
      {counts(1, 1, 1, 1, 1), counts(2, 1, 9, 1, 1), 0x000C},
      {zero, counts(1, 1, 1, 1, 1), 0x001F},
      {counts(0xFFFFFFFFu, 0, 0, 0, 0), counts(0, 0, 0, 0, 0), 0x0008},
  };
  for (const auto& c : cases) EXPECT_EQ(LineErrorFlags(c.before, c.now), c.flags) << std::hex << c.flags;

  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  LineErrorCounts pty;
  EXPECT_FALSE(ReadLineErrorCounts(slave, pty));
  close(master);
  close(slave);
}

// A line that went away refuses new settings: an OPEN error with the line's errno. A close that
// fails is told as a CLOSE error before the close notification.
TEST_F(SarovelTest, OpenAndCloseErrorsOfALine) {
  const int master = MakePort("COM6");
  Owner owner;
  CZuComm* port = CZuComm::NewObject(CZuComm::CLASSID_ZUCOM, "COM6", &owner, &Owner::OnCreate);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(owner.Wait([&] { return owner.created.size() == 1; }));
  EXPECT_EQ(port->Configure("19200,N,8,1,N"), 1);
  {
    std::lock_guard lock(owner.mutex);
    EXPECT_TRUE(owner.errors.empty());
  }

  // The other side hangs up: the line takes no settings any more.
  close(master);
  m_fds.erase(std::find(m_fds.begin(), m_fds.end(), master));
  EXPECT_EQ(port->Configure("9600,N,8,1,N"), 0);
  ASSERT_TRUE(owner.Wait([&] {
    return std::find(owner.errors.begin(), owner.errors.end(), std::pair<int, int>{CZuComm::OPEN, EIO}) !=
           owner.errors.end();
  }));

  // The object's descriptor of the line, closed behind its back: its own close then fails.
  const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(m_slave));
  int objectFd = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd != m_slave && std::filesystem::read_symlink(entry.path(), ec) == target) objectFd = fd;
  }
  ASSERT_GE(objectFd, 0);
  close(objectFd);
  EXPECT_EQ(port->Close(), 1);
  ASSERT_TRUE(owner.Wait([&] { return owner.closed.size() == 1; }));
  std::lock_guard lock(owner.mutex);
  ASSERT_FALSE(owner.errors.empty());
  EXPECT_EQ(owner.errors.back(), (std::pair<int, int>{CZuComm::CLOSE, EBADF}));
}

// A read with time-out 0 waits without spinning: no empty read-complete, no CPU burnt.
TEST_F(SarovelTest, QuietLineWithTimeoutZeroDoesNotSpin) {
  MakePort("COM4");
  Owner owner;
  owner.readTimeout = 0;
  CZuComm* port = CZuComm::NewObject(CZuComm::CLASSID_ZUCOM, "COM4", &owner, &Owner::OnCreate);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(owner.Wait([&] { return owner.created.size() == 1; }));
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(400ms);
  getrusage(RUSAGE_SELF, &after);
  const auto cpuUs = [](const rusage& r) {
    return r.ru_utime.tv_sec * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_sec * 1000000L + r.ru_stime.tv_usec;
  };
  EXPECT_LT(cpuUs(after) - cpuUs(before), 200000L);
  std::lock_guard lock(owner.mutex);
  EXPECT_EQ(owner.reads, 0);
}

// After DetachOwner returns, no notification of that owner runs: a notification in progress is
// waited for, and later ones (the close included) are dropped.
TEST_F(SarovelTest, DetachOwnerWaitsAndSilences) {
  auto owner = std::make_unique<Owner>();
  owner->readDelay = 300ms;
  const uint16_t port = FreeUdpPort();
  const std::string params = "L:" + std::to_string(port);
  CZuComm* object = CZuComm::NewObject(CZuComm::CLASSID_ZUUDP, params.c_str(), owner.get(), &Owner::OnCreate);
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(owner->Wait([&] { return owner->created.size() == 1; }));
  UdpSocket peer;
  peer.SendTo(port, "one");
  std::this_thread::sleep_for(100ms);  // the read notification is now sleeping inside the owner
  CZuComm::DetachOwner(owner.get());
  {
    std::lock_guard lock(owner->mutex);
    EXPECT_EQ(owner->received, "one");  // finished before DetachOwner returned
  }
  object->Close();
  owner.reset();  // a notification that reached it now would be a use after free
  peer.SendTo(port, "two");
  std::this_thread::sleep_for(200ms);
}

// A program may end without Cleanup, with objects open (the link test tool does): the library
// ends its thread at exit. This test runs last and leaves the layer running for the exit.
TEST_F(SarovelTest, ZzExitWithoutCleanup) {
  static Owner owner;  // outlives the exit's notifications, of which there are none
  const std::string params = "L:" + std::to_string(FreeUdpPort());
  ASSERT_NE(CZuComm::NewObject(CZuComm::CLASSID_ZUUDP, params.c_str(), &owner, &Owner::OnCreate), nullptr);
  ASSERT_TRUE(owner.Wait([&] { return owner.created.size() == 1; }));
  m_cleanup = false;
}

}  // namespace
