// The real Quintaro, offscreen, on a temp system root: the simulated devices on one side, an
// application on the virtual COM port's pty on the other.
#include "BridgeE2EFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>

using namespace bridge_e2e;
using velto::sim::PcEventKind;
using velto::sim::SimConfig;
using velto::sim::SimDevice;
using velto::sim::SimMode;

namespace {

bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

Bytes RandomFaRich(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) {
    const unsigned r = rng();
    x = (r & 3) == 0 ? 0xFA : static_cast<uint8_t>(r >> 8);
  }
  return b;
}

// Devices A on channel 1 and B on channel 3 dialling Quintaro, and an application on COM5.
struct ChannelsOnCom5 {
  explicit ChannelsOnCom5(const ManagerSystem& sys)
      : app(sys.ComPath(5)), a(ClientDevice(sys.localPort, kMacA, {1})), b(ClientDevice(sys.localPort, kMacB, {3})) {}
  // False when the application could not open the port, or a device's link was not attached to
  // its port (its line settings pushed) within 15 s.
  bool Attach() {
    if (!app.Open() || !a.Start() || !b.Start()) return false;
    la = a.WaitLink(1, 1, 15000);
    lb = b.WaitLink(3, 1, 15000);
    const auto attached = [](const std::shared_ptr<velto::sim::SimLink>& l) {
      return l && l->WaitUntil([&] { return l->Count(PcEventKind::ComPara) >= 1; }, 15000);
    };
    return attached(la) && attached(lb);
  }
  // One write of the application reaches both devices, each on its own channel.
  void ExpectOneWriteReachesBoth() {
    ASSERT_TRUE(app.Write({0x31, 0x32}));
    ASSERT_TRUE(la->WaitUntil([&] { return la->DataReceived().size() >= 2; }, 15000));
    ASSERT_TRUE(lb->WaitUntil([&] { return lb->DataReceived().size() >= 2; }, 15000));
    EXPECT_TRUE(Contains(la->Received(), {0xFA, 0x01, 0x01, 0x31, 0x32}));
    EXPECT_TRUE(Contains(lb->Received(), {0xFA, 0x01, 0x03, 0x31, 0x32}));
  }

  PtyApp app;
  SimDevice a, b;
  std::shared_ptr<velto::sim::SimLink> la, lb;
};

TEST_F(BridgeE2E, ClientDeviceBindsAndBytesFlowBothWaysWithLineSettings) {
  sys.comMap = {{kKeyA1, 5}};
  StartManager();
  const auto log = sys.Log();
  auto creating = std::find_if(log.begin(), log.end(), [](const std::string& l) {
    return l.find("Creating virtual serial port ......") != std::string::npos;
  });
  ASSERT_NE(creating, log.end());

  PtyApp app(sys.ComPath(5));
  ASSERT_TRUE(app.Open()) << sys.ComPath(5);

  SimDevice device(ClientDevice(sys.localPort, kMacA));
  ASSERT_TRUE(device.Start()) << device.LastError();
  auto link = device.WaitLink(1, 1, 15000);
  ASSERT_TRUE(link);
  // Attaching the link pushes the port's line settings.
  ASSERT_TRUE(link->WaitUntil([&] { return link->Count(PcEventKind::ComPara) >= 1; }, 15000));

  ASSERT_TRUE(app.Write({0x41, 0xFA, 0x42}));
  ASSERT_TRUE(link->WaitUntil([&] { return link->DataReceived().size() >= 3; }, 15000));
  EXPECT_EQ(link->DataReceived(), (Bytes{0x41, 0xFA, 0x42}));
  EXPECT_TRUE(Contains(link->Received(), {0xFA, 0x01, 0x01, 0x41, 0xFA, 0x00, 0x42}));

  link->SendData({0x48, 0x49});
  EXPECT_EQ(app.Read(2, 15000), (Bytes{'H', 'I'}));

  const std::size_t before = link->Count(PcEventKind::ComPara);
  ASSERT_TRUE(app.SetLine(19200, 2));
  ASSERT_TRUE(link->WaitUntil([&] { return link->Count(PcEventKind::ComPara) > before; }, 15000));
  EXPECT_TRUE(Contains(link->Received(), {0xFA, 0x10, 0x01, 0x00, 0x4B, 0x00, 0x00, 0x4E, 0x08, 0x02, 0xFF, 0xFF}));

  EXPECT_EQ(sys.Stop(), 0);
  EXPECT_TRUE(sys.WaitLog("Stop transmitting successfully!", 10000)) << sys.LogText();
  EXPECT_TRUE(::access(sys.ComPath(5).c_str(), F_OK) == 0);  // the virtual port stays
}

TEST_F(BridgeE2E, MapAllSendsOneWriteToEveryDeviceOnItsOwnChannel) {
  sys.mapToOne = true;
  sys.vcomNum = 5;
  // Known device channels (their own numbers are ignored while every channel maps to COM5).
  sys.comMap = {{kKeyA1, 7}, {"02.7B.D3.00.00.02+3", 0}};
  StartManager();
  ChannelsOnCom5 c(sys);
  ASSERT_TRUE(c.Attach());
  c.ExpectOneWriteReachesBoth();
}

// Two rows may name one COM number: the start takes both and bridges them on one port, as
// map-all does (what an application writes reaches both channels, what either sends reaches the
// application), and the exit's save keeps both rows.
TEST_F(BridgeE2E, RowsSharingAComNumberAreBridgedOnOnePortAndBothAreSaved) {
  const std::string keyB3 = "02.7B.D3.00.00.02+3";
  sys.comMap = {{kKeyA1, 5}, {keyB3, 5}};
  StartManager();
  EXPECT_EQ(sys.LogText().find("refused"), std::string::npos) << sys.LogText();
  ChannelsOnCom5 c(sys);
  ASSERT_TRUE(c.Attach()) << sys.LogText();
  c.ExpectOneWriteReachesBoth();
  c.la->SendData({'A'});
  EXPECT_EQ(c.app.Read(1, 15000), (Bytes{'A'}));
  c.lb->SendData({'B'});
  EXPECT_EQ(c.app.Read(1, 15000), (Bytes{'B'}));

  EXPECT_EQ(sys.Stop(), 0);
  const std::string config = FileText(sys.Program() + "/config.ini");
  for (const std::string& row : {std::string(kKeyA1) + "=5", keyB3 + "=5"})
    EXPECT_NE(config.find("\n" + row + "\n"), std::string::npos) << row << "\n" << config;
}

TEST_F(BridgeE2E, DroppedLinkRebindsWhenTheDeviceReturns) {
  sys.comMap = {{kKeyA1, 5}};
  StartManager();
  PtyApp app(sys.ComPath(5));
  ASSERT_TRUE(app.Open());
  SimDevice device(ClientDevice(sys.localPort, kMacA));
  ASSERT_TRUE(device.Start());
  auto first = device.WaitLink(1, 1, 15000);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->WaitUntil([&] { return first->Count(PcEventKind::ComPara) >= 1; }, 15000));
  device.ResetAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(device.Restart());
  auto second = device.WaitLink(1, 2, 15000);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->WaitUntil([&] { return second->Count(PcEventKind::ComPara) >= 1; }, 15000));
  ASSERT_TRUE(app.Write({0x77}));
  ASSERT_TRUE(second->WaitUntil([&] { return second->DataReceived().size() >= 1; }, 15000));
  EXPECT_EQ(second->DataReceived(), Bytes{0x77});
}

long HostPid(const std::string& root) {
  long pid = -1;
  if (std::FILE* f = std::fopen((root + "/run/driver.pid").c_str(), "r")) {
    if (std::fscanf(f, "%ld", &pid) != 1) pid = -1;
    std::fclose(f);
  }
  return pid;
}

// The driver host is killed while data flows: the manager brings the port back under its own
// name within seconds and says so, and an application that opens it again talks to the device.
TEST_F(BridgeE2E, KilledDriverComesBackUnderTheSameNameAndDataFlowsAgain) {
  sys.comMap = {{kKeyA1, 5}};
  StartManager();
  auto app = std::make_unique<PtyApp>(sys.ComPath(5));
  ASSERT_TRUE(app->Open());
  SimDevice device(ClientDevice(sys.localPort, kMacA));
  ASSERT_TRUE(device.Start()) << device.LastError();
  auto link = device.WaitLink(1, 1, 15000);
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->WaitUntil([&] { return link->Count(PcEventKind::ComPara) >= 1; }, 15000));
  ASSERT_TRUE(app->Write({0x10, 0x11}));
  ASSERT_TRUE(link->WaitUntil([&] { return link->DataReceived().size() >= 2; }, 15000));
  link->SendData({0x20});
  ASSERT_EQ(app->Read(1, 15000), Bytes{0x20});

  const long oldHost = HostPid(sys.Root());
  ASSERT_GT(oldHost, 0);
  const std::size_t paras = link->Count(PcEventKind::ComPara);
  // Data keeps coming from the device while the host dies.
  std::atomic<bool> flowing{true};
  std::thread feeder([&] {
    while (flowing) {
      link->SendData({0x21});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_EQ(::kill(static_cast<pid_t>(oldHost), SIGKILL), 0);
  const bool recovered = sys.WaitLog("Virtual serial ports recreated: COM5", 10000);
  flowing = false;
  feeder.join();
  ASSERT_TRUE(recovered) << sys.LogText();
  EXPECT_TRUE(sys.WaitLog("The virtual serial port driver stopped; recreating the virtual serial ports ......", 1000));
  EXPECT_NE(HostPid(sys.Root()), oldHost);
  // The devices learn the new port's settings as at an attach.
  EXPECT_TRUE(link->WaitUntil([&] { return link->Count(PcEventKind::ComPara) > paras; }, 15000));

  app.reset();
  PtyApp again(sys.ComPath(5));
  ASSERT_TRUE(again.Open()) << sys.ComPath(5);
  const std::size_t before = link->DataReceived().size();
  ASSERT_TRUE(again.Write({0x30, 0x31}));
  ASSERT_TRUE(link->WaitUntil([&] { return link->DataReceived().size() >= before + 2; }, 15000));
  EXPECT_TRUE(Contains(link->DataReceived(), {0x30, 0x31}));
  link->SendData({0x40, 0x41});
  const Bytes got = again.Read(64, 3000);
  EXPECT_TRUE(Contains(got, {0x40, 0x41})) << got.size();
}

// Another process holding the registry's lock (shared, as a reader of another user could before
// the root was private; or exclusive) neither stops the data nor the window's updates.
TEST_F(BridgeE2E, LockHeldOnTheRegistryDoesNotStopTheData) {
  sys.comMap = {{kKeyA1, 5}};
  StartManager();
  PtyApp app(sys.ComPath(5));
  ASSERT_TRUE(app.Open());
  SimDevice device(ClientDevice(sys.localPort, kMacA));
  ASSERT_TRUE(device.Start()) << device.LastError();
  auto link = device.WaitLink(1, 1, 15000);
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->WaitUntil([&] { return link->Count(PcEventKind::ComPara) >= 1; }, 15000));
  for (int mode : {LOCK_SH, LOCK_EX}) {
    const int fd = ::open((sys.Root() + "/registry/.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, mode), 0);
    const std::size_t before = link->DataReceived().size();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.Write({0x55, 0x56}));
    const bool up = link->WaitUntil([&] { return link->DataReceived().size() >= before + 2; }, 15000);
    link->SendData({0x57});
    const Bytes down = app.Read(1, 15000);
    const auto spent = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_TRUE(up) << "mode " << mode;
    EXPECT_EQ(down, Bytes{0x57}) << "mode " << mode;
    EXPECT_LT(spent, std::chrono::seconds(5)) << "mode " << mode;
  }
  EXPECT_TRUE(sys.Running());
}

TEST_F(BridgeE2E, TakenListeningPortFailsToStart) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(sys.localPort));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_TRUE(sys.Start());
  EXPECT_TRUE(sys.WaitLog("Failed to start transmitting!", 30000)) << sys.LogText();
  ::close(fd);
  EXPECT_FALSE(sys.WaitLog("start transmitting successfully!", 500));
}

TEST_F(BridgeE2E, ServerDeviceIsDialledAtStart) {
  SimConfig c;
  c.mode = SimMode::Server;
  c.mac = kMacA;
  c.port = 0;
  SimDevice device(c);
  ASSERT_TRUE(device.Start()) << device.LastError();
  sys.servers = {"127.0.0.1:" + std::to_string(device.ListenPort(1)), ":", "127.0.0.1:0"};
  sys.comMap = {{kKeyA1, 5}};
  StartManager();
  auto link = device.WaitLink(1, 1, 15000);
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->WaitUntil([&] { return link->Count(PcEventKind::ComPara) >= 1; }, 15000));
  PtyApp app(sys.ComPath(5));
  ASSERT_TRUE(app.Open());
  link->SendData({0x4F, 0x4B});
  EXPECT_EQ(app.Read(2, 15000), (Bytes{'O', 'K'}));
}

// The redial (every 2 s here instead of 30 s) never replaces a healthy link, and reaches the device
// again after it restarted.
TEST_F(BridgeE2E, ServerDeviceIsRedialledAfterARestartButAHealthyLinkIsKept) {
  SimConfig c;
  c.mode = SimMode::Server;
  c.mac = kMacA;
  SimDevice device(c);
  ASSERT_TRUE(device.Start()) << device.LastError();
  sys.servers = {"127.0.0.1:" + std::to_string(device.ListenPort(1))};
  sys.comMap = {{kKeyA1, 5}};
  sys.reconnectMs = 2000;
  StartManager();
  auto first = device.WaitLink(1, 1, 15000);
  ASSERT_TRUE(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(5000));  // two redial rounds
  EXPECT_EQ(device.LinkCount(1), 1u);
  EXPECT_TRUE(first->Connected());
  ASSERT_TRUE(device.Restart());
  auto second = device.WaitLink(1, 2, 20000);
  ASSERT_TRUE(second);
  PtyApp app(sys.ComPath(5));
  ASSERT_TRUE(app.Open());
  ASSERT_TRUE(second->WaitUntil([&] { return second->Count(PcEventKind::ComPara) >= 1; }, 15000));
  second->SendData({0x52});
  EXPECT_EQ(app.Read(1, 15000), Bytes{0x52});
}

// Random 0xFA-rich data both ways through `ports` ports at once (one device with a channel per
// port, COM5 upward): every byte arrives, in order, on each side.
void Flood(ManagerSystem& sys, int ports, std::size_t bytesPerPort) {
  std::vector<uint8_t> channels;
  for (int p = 0; p < ports; ++p) {
    channels.push_back(static_cast<uint8_t>(p + 1));
    sys.comMap.emplace_back("02.7B.D3.00.00.01+" + std::to_string(p + 1), 5 + p);
  }
  ASSERT_TRUE(sys.Start());
  ASSERT_TRUE(sys.WaitLog("start transmitting successfully!", 30000)) << sys.LogText();
  SimConfig c = ClientDevice(sys.localPort, kMacA, channels);
  SimDevice device(c);
  ASSERT_TRUE(device.Start());
  std::vector<std::unique_ptr<PtyApp>> apps;
  std::vector<std::shared_ptr<velto::sim::SimLink>> links;
  for (int p = 0; p < ports; ++p) {
    apps.push_back(std::make_unique<PtyApp>(sys.ComPath(5 + p)));
    ASSERT_TRUE(apps.back()->Open());
    auto link = device.WaitLink(static_cast<uint8_t>(p + 1), 1, 15000);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->WaitUntil([&] { return link->Count(PcEventKind::ComPara) >= 1; }, 15000));
    links.push_back(link);
  }
  std::vector<Bytes> got(ports);
  std::vector<std::thread> threads;
  for (int p = 0; p < ports; ++p) {
    threads.emplace_back([&, p] {
      const Bytes up = RandomFaRich(bytesPerPort, 100 + p);
      const Bytes down = RandomFaRich(bytesPerPort, 200 + p);
      std::thread reader([&] { got[p] = apps[p]->Read(bytesPerPort, 120000); });
      for (std::size_t off = 0; off < bytesPerPort; off += 64 * 1024)
        links[p]->SendData(Bytes(down.begin() + static_cast<std::ptrdiff_t>(off),
                                 down.begin() + static_cast<std::ptrdiff_t>(std::min(bytesPerPort, off + 64 * 1024))));
      EXPECT_TRUE(apps[p]->Write(up));
      reader.join();
    });
  }
  for (auto& t : threads) t.join();
  for (int p = 0; p < ports; ++p) {
    EXPECT_TRUE(links[p]->WaitUntil([&] { return links[p]->DataReceived().size() >= bytesPerPort; }, 60000))
        << "port " << p << ": " << links[p]->DataReceived().size();
    EXPECT_TRUE(links[p]->DataReceived() == RandomFaRich(bytesPerPort, 100 + p)) << "port " << p;
    EXPECT_EQ(got[p].size(), bytesPerPort) << "port " << p;
    EXPECT_TRUE(got[p] == RandomFaRich(bytesPerPort, 200 + p)) << "port " << p;
  }
}

TEST_F(BridgeE2E, TenMegabytesBothWaysThroughOnePort) { Flood(sys, 1, 10u << 20); }

TEST_F(BridgeE2E, TenMegabytesBothWaysAcrossEightPortsAtOnce) { Flood(sys, 8, (10u << 20) / 8); }

}  // namespace
