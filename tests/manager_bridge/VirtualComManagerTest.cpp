// Port objects and reader threads on a fake driver and fake links.
#include "BridgeFakes.h"
#include "LinkCallbacks.h"
#include "VeltoMonitor.h"
#include "VirtualComManager.h"
#include "WinEvent.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <ctime>
#include <thread>

namespace {

Bytes Notice() { return Bytes(80, 0x33); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFakes();
    World().links[7].channel = 3;
    World().links[8].channel = 5;
    World().links[8].mac[5] = 0x66;
  }
  void TearDown() override {
    StopVirtualComThreads();
    DeleteAllVirtualComManagers();
  }
  // One pass on COM n as a reader thread makes it.
  void Pass(int com, const Bytes& bytes) {
    World().Write(com, bytes);
    std::lock_guard table(g_portTableLock);
    g_portTable[com - 1]->ReadFromVirtualCom();
  }
  CVirtualComManager* Port(int com) { return g_portTable[com - 1]; }
};

TEST_F(PortTest, PayloadReachesEveryLinkInOnePiece) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  Port(5)->AddLink(7);
  Port(5)->AddLink(8);
  Pass(5, B({0x41, 0xFA, 0x00, 0x42}));
  EXPECT_EQ(World().SentTo(7), std::vector<Bytes>{B({0x41, 0xFA, 0x42})});
  EXPECT_EQ(World().SentTo(8), std::vector<Bytes>{B({0x41, 0xFA, 0x42})});
}

TEST_F(PortTest, TrailingEscapeWaitsForTheNextPassWithoutResending) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  Port(5)->AddLink(7);
  Pass(5, B({0x41, 0xFA}));
  Pass(5, B({0x00, 0x43}));
  EXPECT_EQ(World().SentTo(7), (std::vector<Bytes>{B({0x41}), B({0xFA, 0x43})}));
}

TEST_F(PortTest, PartialNoticeSendsDataFirstAndSettingsWhenComplete) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  Port(5)->AddLink(7);
  World().ports[5].baud = 19200;
  World().ports[5].stopBits = 2;
  const Bytes notice = Notice();
  Pass(5, Cat({B({0x41, 0xFA, 0x01}), Bytes(notice.begin(), notice.begin() + 30)}));
  EXPECT_EQ(World().SentTo(7), std::vector<Bytes>{B({0x41})});
  EXPECT_TRUE(World().ParasTo(7).empty());
  Pass(5, Cat({Bytes(notice.begin() + 30, notice.end()), B({0x42})}));
  EXPECT_EQ(World().ParasTo(7), std::vector<Bytes>{B({0x03, 0x00, 0x4B, 0x00, 0x00, 'N', 8, 2, 0xFF, 0xFF})});
  EXPECT_EQ(World().SentTo(7), (std::vector<Bytes>{B({0x41}), B({0x42})}));
}

TEST_F(PortTest, NoticeAlonePushesSettingsOncePerLink) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  Port(5)->AddLink(7);
  Port(5)->AddLink(8);
  Pass(5, Cat({B({0xFA, 0x01}), Notice()}));
  Pass(5, B({}));
  EXPECT_EQ(World().ParasTo(7).size(), 1u);
  EXPECT_EQ(World().ParasTo(8).size(), 1u);
  EXPECT_EQ(World().ParasTo(8)[0][0], 5);  // each link's own channel in byte 0
  EXPECT_TRUE(World().SentTo(7).empty());
}

TEST_F(PortTest, FailedSettingsReadSendsNothing) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  Port(5)->AddLink(7);
  World().ports[5].paraFails = true;
  EXPECT_FALSE(Port(5)->SendComParameters());
  EXPECT_TRUE(World().ParasTo(7).empty());
}

TEST_F(PortTest, LinkAttachedTwiceGetsEachPayloadTwiceAndDetachRemovesBoth) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  AddLinkToVirtualCom(5, 7);
  AddLinkToVirtualCom(5, 7);
  EXPECT_EQ(World().ParasTo(7).size(), 3u);  // every attach pushes to every attached link
  Pass(5, B({0x10}));
  EXPECT_EQ(World().SentTo(7).size(), 2u);
  RemoveLinkFromVirtualCom(5, 7);
  EXPECT_TRUE(Port(5)->LinkIds().empty());
  AddLinkToVirtualCom(6, 7);  // no port object: nothing
  AddLinkToVirtualCom(0, 7);
  AddLinkToVirtualCom(300, 7);
  EXPECT_TRUE(World().ParasTo(7).size() == 3u);
}

TEST_F(PortTest, ComParaBlockFromTheDriversCodes) {
  struct Case {
    int baud, data, parity, stop;
    const char* block;
  } cases[] = {
      {9600, 8, 2, 1, "00 80 25 00 00 45 08 FF FF FF"},   {19200, 8, 0, 2, "00 00 4B 00 00 4E 08 02 FF FF"},
      {115200, 7, 1, 0, "00 00 C2 01 00 4F 07 01 FF FF"}, {300, 5, 3, 0, "00 2C 01 00 00 4D 05 01 FF FF"},
      {1200, 6, 4, 0, "00 B0 04 00 00 53 06 01 FF FF"},   {1200, 8, 9, 7, "00 B0 04 00 00 4E 08 FF FF FF"},
  };
  for (const auto& c : cases) {
    BYTE block[10];
    BuildComParaBlock(block, c.baud, c.data, c.parity, c.stop);
    EXPECT_EQ(Hex(Bytes(block, block + 10)), c.block);
  }
  // On channel 3, 9600 8 E 1.5 gives 03 80 25 00 00 45 08 FF FF FF.
  ASSERT_TRUE(CreateVirtualComManager(5));
  World().ports[5].parity = 2;
  World().ports[5].stopBits = 1;
  AddLinkToVirtualCom(5, 7);
  EXPECT_EQ(Hex(World().ParasTo(7).at(0)), "03 80 25 00 00 45 08 FF FF FF");
}

TEST_F(PortTest, PortWithoutLinkStillFeedsMonitorsOfChannelsMappedToIt) {
  FakeDeviceList list;
  ScopedFakeView view(list);
  list.nextVirtualCom = 5;
  list.FindOrAddRecord("00.11.22.33.44.55", 1);
  list.nextVirtualCom = 6;
  list.FindOrAddRecord("00.11.22.33.44.55", 2);
  CVeltoMonitor onFive("00.11.22.33.44.55", 1);
  CVeltoMonitor onSix("00.11.22.33.44.55", 2);
  g_bMonitoring = 1;
  ASSERT_TRUE(CreateVirtualComManager(5));
  Pass(5, B({0x61, 0x62}));
  g_bMonitoring = 0;
  ASSERT_EQ(onFive.GetPacketCount(), 1);
  EXPECT_EQ(onFive.GetPacket(0)->nDirection, CVeltoMonitor::SEND);
  EXPECT_EQ(onFive.m_nSendBytes.load(), 2u);
  EXPECT_EQ(onSix.GetPacketCount(), 0);
}

TEST_F(PortTest, SendMarksTheRowOfTheLinksPortKey) {
  FakeDeviceList list;
  ScopedFakeView view(list);
  list.FindOrAddRecord("00.11.22.33.44.55", 3);
  list.FindOrAddRecord("00.11.22.33.44.55", 4);
  ASSERT_TRUE(CreateVirtualComManager(5));
  Port(5)->AddLink(7);
  Pass(5, B({0x01}));
  EXPECT_EQ(list.rows[0].sending.load(), 1);
  EXPECT_EQ(list.rows[1].sending.load(), 0);
}

TEST_F(PortTest, ReadinessAndRequiredCounts) {
  ASSERT_FALSE(CreateVirtualComManager(0));
  ASSERT_FALSE(CreateVirtualComManager(256));
  ASSERT_TRUE(CreateVirtualComManager(3));
  ASSERT_TRUE(CreateVirtualComManager(3));  // existing: still true, still one
  ASSERT_TRUE(CreateVirtualComManager(4));
  EXPECT_EQ(CountVirtualComManagers(), 2);

  World().states[2] = 3;  // COM3 usable
  World().states[3] = 0;  // COM4 missing
  EXPECT_FALSE(AreVirtualComPortsReady());
  World().states[3] = 0xFF;  // COM4 is a port that is not ours: counts as ready
  EXPECT_TRUE(AreVirtualComPortsReady());

  World().states[9] = 3;   // COM10 a virtual port, idle
  World().states[10] = 3;  // COM11 held by an application
  World().busy.insert(11);
  EXPECT_EQ(CountVirtualComPorts(), 3);
  EXPECT_EQ(CountRequiredVirtualComPorts(), 3);  // two port objects + the held COM11

  World().comInfoFails = true;
  EXPECT_EQ(CountVirtualComPorts(), 0);
  EXPECT_EQ(CountRequiredVirtualComPorts(), 0);
  EXPECT_FALSE(AreVirtualComPortsReady());
  EXPECT_FALSE(RenumberVirtualComPorts());
}

TEST_F(PortTest, RenumberMovesIdlePortsButNeverAHeldOne) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  ASSERT_TRUE(CreateVirtualComManager(6));
  World().states[2] = 3;  // COM3 held by an application
  World().busy.insert(3);
  World().states[3] = 3;  // COM4 idle
  World().states[7] = 3;  // COM8 idle
  World().states[8] = 3;  // COM9 idle
  EXPECT_TRUE(RenumberVirtualComPorts());
  EXPECT_EQ(World().renumbers, (std::vector<std::pair<DWORD, DWORD>>{{4, 5}, {8, 6}}));

  World().renumbers.clear();
  World().states[7] = 0;  // too few ports now: nothing moves
  World().states[8] = 0;
  EXPECT_FALSE(RenumberVirtualComPorts());
  EXPECT_TRUE(World().renumbers.empty());
}

TEST_F(PortTest, CreatePortsAsksForTheRequiredCount) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  ASSERT_TRUE(CreateVirtualComManager(9));
  EXPECT_TRUE(CreateVirtualComPorts());
  EXPECT_EQ(World().enumerations, std::vector<DWORD>{2});
}

TEST_F(PortTest, WriteVirtualComHandsOverWhatTheApplicationTakesAtOnce) {
  EXPECT_FALSE([] {
    DWORD n = 1;
    BYTE b = 0;
    return WriteVirtualCom(5, &b, &n);
  }());  // no port object
  ASSERT_TRUE(CreateVirtualComManager(5));
  World().ports[5].acceptLimit = 3;
  const Bytes data = B({1, 2, 3, 4, 5, 6, 7, 8});
  DWORD n = static_cast<DWORD>(data.size());
  EXPECT_TRUE(WriteVirtualCom(5, data.data(), &n));
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(World().ports[5].written, data);
  EXPECT_EQ(Port(5)->PendingBytes(), 0u);
}

// An application that reads nothing: the call returns at once, the data wait in the port's
// queue, the port's links (and the delivering one) are paused at the bound and resumed once the
// application has read; every byte arrives once, in order.
TEST_F(PortTest, DataForAnApplicationThatDoesNotReadWaitAndPauseThePortsLinks) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  Port(5)->AddLink(7);
  World().links[9].channel = 1;  // delivers to COM5 without being attached (a row mapped anew)
  World().ports[5].room = 0;
  Bytes all;
  const Bytes block(16 * 1024, 0x5A);
  for (std::size_t sent = 0; sent < kPortPendingBound; sent += block.size()) {
    Bytes piece = block;
    piece[0] = static_cast<BYTE>(sent / block.size());
    DWORD n = static_cast<DWORD>(piece.size());
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteVirtualCom(5, piece.data(), &n, 9));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
    EXPECT_EQ(n, piece.size());
    all.insert(all.end(), piece.begin(), piece.end());
    const bool full = all.size() >= kPortPendingBound;
    EXPECT_EQ(World().links[7].paused, full) << all.size();
    EXPECT_EQ(World().links[9].paused, full) << all.size();
  }
  EXPECT_TRUE(World().ports[5].written.empty());
  EXPECT_EQ(Port(5)->PendingBytes(), all.size());

  // The application reads a little: the links stay paused until little waits.
  World().ports[5].room = kPortPendingBound - kPortPendingResume;
  EXPECT_TRUE(FlushPendingVirtualComData());
  EXPECT_TRUE(World().links[7].paused);
  World().ports[5].room = SIZE_MAX;
  EXPECT_FALSE(FlushPendingVirtualComData());
  EXPECT_FALSE(World().links[7].paused);
  EXPECT_FALSE(World().links[9].paused);
  EXPECT_EQ(World().links[7].pauses, 1);
  EXPECT_EQ(World().links[7].resumes, 1);
  EXPECT_TRUE(World().ports[5].written == all);

  // Data that arrive while some wait go behind them.
  World().ports[5].written.clear();
  World().ports[5].room = 0;
  DWORD n = 2;
  WriteVirtualCom(5, B({1, 2}).data(), &n);
  World().ports[5].room = 1;
  n = 2;
  WriteVirtualCom(5, B({3, 4}).data(), &n);
  World().ports[5].room = SIZE_MAX;
  FlushPendingVirtualComData();
  EXPECT_EQ(World().ports[5].written, B({1, 2, 3, 4}));
}

// A driver that answers with an error (gone, about to come back) loses nothing either.
TEST_F(PortTest, DataKeptWhileTheDriverFailsGoOnOnceItAnswers) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  World().ports[5].writeFails = true;
  DWORD n = 3;
  EXPECT_FALSE(WriteVirtualCom(5, B({1, 2, 3}).data(), &n));
  EXPECT_EQ(Port(5)->PendingBytes(), 3u);
  World().ports[5].writeFails = false;
  n = 1;
  EXPECT_TRUE(WriteVirtualCom(5, B({4}).data(), &n));
  EXPECT_EQ(World().ports[5].written, B({1, 2, 3, 4}));
  EXPECT_EQ(Port(5)->PendingBytes(), 0u);
}

// A port whose link has a full send queue leaves the application's data in the driver; as the
// queue drains, the reader takes only what fits.
TEST_F(PortTest, ReaderLeavesDataInTheDriverWhileALinkIsOverTheSendBound) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  Port(5)->AddLink(7);
  Port(5)->AddLink(8);
  World().links[8].queued = kLinkSendBound;
  Pass(5, B({1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(Port(5)->IsHeld());
  EXPECT_TRUE(World().SentTo(7).empty());
  EXPECT_EQ(World().ports[5].stream.size(), 6u);

  World().links[8].queued = kLinkSendBound - 4;  // the fullest link sets the room
  World().links[7].queued = 100;
  Pass(5, B({}));
  EXPECT_FALSE(Port(5)->IsHeld());
  EXPECT_EQ(World().SentTo(7), std::vector<Bytes>{B({1, 2, 3, 4})});
  EXPECT_EQ(World().ports[5].stream, B({5, 6}));

  World().links[8].queued = 0;
  Pass(5, B({}));
  EXPECT_EQ(World().SentTo(8), (std::vector<Bytes>{B({1, 2, 3, 4}), B({5, 6})}));
}

// A held port gets no event when its links drain: its reader tries it again by itself.
TEST_F(PortTest, ReaderThreadRetriesAHeldPortWithoutANewEvent) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  AddLinkToVirtualCom(5, 7);
  World().links[7].queued = kLinkSendBound;
  ASSERT_TRUE(StartVirtualComThreads());
  World().Write(5, B({0x42}));
  ASSERT_TRUE(WaitFor([&] { return Port(5)->IsHeld(); }));
  EXPECT_TRUE(World().SentTo(7).empty());
  {
    std::lock_guard l(World().lock);
    World().links[7].queued = 0;
  }
  EXPECT_TRUE(WaitFor([&] { return World().SentTo(7).size() == 1; }));
}

TEST_F(PortTest, ReaderThreadsServeSignalledPortsAndStopCleanly) {
  for (int com : {1, 64, 65, 200, 255}) ASSERT_TRUE(CreateVirtualComManager(com));
  for (int com : {1, 64, 65, 200, 255}) World().links[com * 10].channel = 1;
  for (int com : {1, 64, 65, 200, 255}) AddLinkToVirtualCom(com, com * 10);
  World().ports[65].event = reinterpret_cast<HANDLE>(1);  // an earlier registration is withdrawn
  ASSERT_TRUE(StartVirtualComThreads());
  EXPECT_EQ(World().ports[65].unregCount, 1);
  for (int com : {1, 64, 65, 200, 255}) ASSERT_NE(World().ports[com].event, nullptr) << com;
  for (int com : {1, 64, 65, 200, 255}) World().Write(com, B({com & 0xFF, 0xFA, 0x00}));
  for (int com : {1, 64, 65, 200, 255}) {
    EXPECT_TRUE(WaitFor([&] { return World().SentTo(com * 10).size() == 1; })) << com;
    EXPECT_EQ(World().SentTo(com * 10).at(0), B({com & 0xFF, 0xFA})) << com;
  }
  StopVirtualComThreads();
  EXPECT_EQ(CountVirtualComManagers(), 0);
  for (HANDLE h : g_portEvents) EXPECT_EQ(h, nullptr);
}

// A read pass that waits in the driver holds back neither the device data for the same port nor
// another reader thread's ports.
TEST_F(PortTest, PassWaitingInTheDriverHoldsBackNoDeliveryAndNoOtherReader) {
  for (int com : {5, 70}) ASSERT_TRUE(CreateVirtualComManager(com));
  World().links[60].channel = 1;
  AddLinkToVirtualCom(5, 7);
  AddLinkToVirtualCom(70, 60);
  ASSERT_TRUE(StartVirtualComThreads());
  World().readHold = 5;
  World().Write(5, B({0x41}));
  ASSERT_TRUE(WaitFor([&] { return World().readsHeld.load() == 1; }));

  std::atomic<bool> delivered{false};
  std::thread window([&] {
    DWORD n = 2;
    WriteVirtualCom(5, B({0x10, 0x11}).data(), &n, 7);
    delivered = true;
  });
  EXPECT_TRUE(WaitFor([&] { return delivered.load(); }, 5000));
  EXPECT_EQ(World().ports[5].written, B({0x10, 0x11}));
  World().Write(70, B({0x42}));
  EXPECT_TRUE(WaitFor([&] { return World().SentTo(60).size() == 1; }, 5000));
  EXPECT_TRUE(World().SentTo(7).empty());  // all of it while the first pass still waited

  World().readHold = 0;
  window.join();
  EXPECT_TRUE(WaitFor([&] { return World().SentTo(7).size() == 1; }));
  EXPECT_EQ(World().SentTo(7).at(0), B({0x41}));
}

// A block whose events could not be made (the wait fails at once) must not spin a core.
TEST_F(PortTest, FailedWaitDoesNotSpin) {
  g_bPortThreadsRunning = 1;
  std::thread reader(VirtualComThreadProc, 64);  // slots 64..127 hold no event
  const std::clock_t before = std::clock();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
  g_bPortThreadsRunning = 0;
  reader.join();
  EXPECT_LT(cpuMs, 100.0);
}

TEST_F(PortTest, ProtocolErrorIsQueuedToTheWindowThreadNotWaitedFor) {
  std::unique_ptr<QCoreApplication> owned = CoreAppForLogLines();
  std::vector<std::string> lines;
  SetBridgeLogger([&](const std::string& s) { lines.push_back(s); });
  ASSERT_TRUE(CreateVirtualComManager(5));
  Port(5)->AddLink(7);
  Pass(5, B({0xFA, 0x05}));
  EXPECT_TRUE(lines.empty());  // nothing ran on the reader's own call
  EXPECT_EQ(World().SentTo(7), std::vector<Bytes>{B({0x05})});
  QCoreApplication::processEvents();
  EXPECT_EQ(lines, std::vector<std::string>{"protocol error!"});
  SetBridgeLogger(nullptr);
}

// The driver ends under running reader threads: the watch logs the loss, has the ports made again
// (retrying while they are not ready, and saying why once, and again when the reason changes),
// registers the port's event again, pushes the line settings to the attached link and logs the
// recovery; data flows again through the same port object.
TEST_F(PortTest, DriverThatEndsIsRecoveredWithTheSamePorts) {
  std::unique_ptr<QCoreApplication> owned = CoreAppForLogLines();
  std::vector<std::string> lines;
  SetBridgeLogger([&](const std::string& s) { lines.push_back(s); });

  static std::atomic<int> watches{0}, recreates{0};
  watches = 0;
  recreates = 0;
  DriverOps ops = Driver();
  ops.WaitDriverHostGone = [](HANDLE stop, HANDLE, int) -> int {
    if (watches++ == 0) {
      // The driver dies: its ports and registrations are gone, the devices stay.
      std::lock_guard l(World().lock);
      World().states[4] = 2;
      World().ports[5].event = nullptr;
      return 0;
    }
    return WaitForSingleObject(stop, INFINITE) == WAIT_OBJECT_0 ? 1 : 0;
  };
  // Attempts 1 and 2 find the driver unable to start for one reason, attempt 3 for another, and
  // attempt 4 plugs the port in again.
  ops.ReCreateAllExistingCom = []() -> int {
    static const char* const kWhy[] = {"disk full", "disk full", "no driver file"};
    const int attempt = recreates++;
    std::lock_guard l(World().lock);
    if (attempt < 3)
      World().failureText = kWhy[attempt];
    else
      World().states[4] = 3;
    return 1;
  };
  SetDriverOps(ops);
  World().states[4] = 3;
  ASSERT_TRUE(CreateVirtualComManager(5));
  AddLinkToVirtualCom(5, 7);
  const std::size_t parasBefore = World().ParasTo(7).size();
  ASSERT_TRUE(StartVirtualComThreads());

  auto pump = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  ASSERT_TRUE(pump([&] { return lines.size() >= 4; })) << lines.size();
  const std::string notBack = std::string(kDriverNotBackLog) + ": ";
  EXPECT_EQ(lines, (std::vector<std::string>{kDriverLostLog, notBack + "disk full", notBack + "no driver file",
                                             std::string(kDriverRecoveredLog) + " COM5"}));
  EXPECT_EQ(recreates.load(), 4);
  {
    std::lock_guard l(World().lock);
    EXPECT_NE(World().ports[5].event, nullptr) << "the event was not registered again";
  }
  EXPECT_EQ(World().ParasTo(7).size(), parasBefore + 1);

  World().Write(5, B({0x51}));
  EXPECT_TRUE(WaitFor([&] { return World().SentTo(7).size() == 1; }));
  StopVirtualComThreads();
  EXPECT_EQ(watches.load(), 2);
  SetBridgeLogger(nullptr);
}

}  // namespace

// Whether an application holds a port is asked of the system for all idle ports at once: one
// question per port meant a walk over every process's descriptors for each of 255 ports.
namespace held_once {
int g_looks = 0;
int g_singleQuestions = 0;
void ComsHeldOpen(const bool* asked, bool* held, int count) {
  ++g_looks;
  for (int i = 0; i < count; ++i) held[i] = asked[i] && World().busy.count(i + 1) != 0;
}
bool CanOpenComExclusively(int com) {
  ++g_singleQuestions;
  return World().busy.count(com) == 0;
}
}  // namespace held_once

TEST_F(PortTest, IdlePortsAreAskedAboutInOneLookPerCall) {
  DriverOps ops = Driver();
  ops.ComsHeldOpen = held_once::ComsHeldOpen;
  ops.CanOpenComExclusively = held_once::CanOpenComExclusively;
  SetDriverOps(ops);
  held_once::g_looks = held_once::g_singleQuestions = 0;
  for (int i = 0; i < 254; ++i) World().states[i] = 3;  // COM1..COM254 idle virtual ports
  World().busy.insert(1);                               // COM1 held by an application
  ASSERT_TRUE(CreateVirtualComManager(255));            // COM255 wanted but missing

  EXPECT_EQ(CountRequiredVirtualComPorts(), 2);
  EXPECT_EQ(held_once::g_looks, 1);
  EXPECT_TRUE(RenumberVirtualComPorts());
  EXPECT_EQ(held_once::g_looks, 2);
  EXPECT_EQ(held_once::g_singleQuestions, 0);
  // The held COM1 stays; the first idle one moves.
  EXPECT_EQ(World().renumbers, (std::vector<std::pair<DWORD, DWORD>>{{2, 255}}));
}
