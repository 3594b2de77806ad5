// Link callbacks on a fake device list, fake links and the real port table.
#include "BridgeFakes.h"
#include "DeviceInfoAsks.h"
#include "LinkCallbacks.h"
#include "VeltoMonitor.h"
#include "VirtualComManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFakes();
    auto& a = World().links[1];
    a.channel = 1;
    a.model = 0x8102;  // taken as signed 16-bit
    a.peerIp = static_cast<int>(0xC0A80105u);
    a.peerPort = 4001;
    World().links[2] = a;
    World().links[2].channel = 2;
    World().links[3] = a;  // same channel as link 1: a later link of the same device channel
    World().ports[5].baud = 19200;
    World().configurableResult = 1;
    list.nextVirtualCom = 5;
  }
  void TearDown() override {
    World().infoHold = false;
    // No answer of this test may reach the next one's rows.
    StopDeviceInfoAsks();
    QCoreApplication::processEvents();
    g_bMonitoring = 0;
    DeleteAllVirtualComManagers();
  }
  // Waits for cond while the posted answers of the configuration services come in.
  template <class F>
  bool Pump(F cond, int timeoutMs = 10000) {
    return WaitFor(
        [&] {
          QCoreApplication::processEvents();
          return cond();
        },
        timeoutMs);
  }
  std::unique_ptr<QCoreApplication> app = CoreAppForLogLines();
  FakeDeviceList list;
  ScopedFakeView view{list};
};

TEST_F(CallbackTest, ConnectedBindsFillsAndAttachesTheRow) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  OnLinkConnected(1);
  FakeRow* row = list.Find("00.11.22.33.44.55", 1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->linkId, 1);
  EXPECT_EQ(row->connected, 1);
  EXPECT_EQ(row->model, static_cast<short>(0x8102));
  EXPECT_EQ(row->ip, "192.168.1.5");
  EXPECT_EQ(row->port, 4001);
  EXPECT_TRUE(Pump([&] { return row->configurable == 1; }));
  EXPECT_EQ(list.rowChanges, 2);  // filled, then the configurable answer
  EXPECT_EQ(g_linkRecordMap.at(1), FakeDeviceList::Rec(row));
  EXPECT_EQ(g_portTable[4]->LinkIds(), std::vector<int>{1});
  ASSERT_EQ(World().ParasTo(1).size(), 1u);  // line settings pushed on attach
  EXPECT_EQ(Hex(World().ParasTo(1)[0]), "01 00 4B 00 00 4E 08 01 FF FF");
}

// A device may say who it is again at any time: the same MAC and channel attach nothing more, push
// no more line settings and ask the configuration service no more.
TEST_F(CallbackTest, RepeatedIdentificationAttachesOnce) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  for (int i = 0; i < 4; ++i) OnLinkConnected(1);
  EXPECT_EQ(g_portTable[4]->LinkIds(), std::vector<int>{1});
  EXPECT_EQ(World().ParasTo(1).size(), 1u);
  EXPECT_EQ(list.rowChanges, 1);
  EXPECT_TRUE(Pump([&] { return list.Find("00.11.22.33.44.55", 1)->configurable == 1; }));
  EXPECT_EQ(World().infoAsks.load(), 1);
}

// An identification under another MAC or channel takes the link off its old row and port before it
// binds the new ones.
TEST_F(CallbackTest, IdentificationAsAnotherDeviceChannelMovesTheLink) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  ASSERT_TRUE(CreateVirtualComManager(6));
  struct Case {
    const char* what;
    int id;
    void (*change)(FakeLink&);
    const char* newMac;
    unsigned newChannel;
  };
  const Case cases[] = {
      {"other MAC", 1, [](FakeLink& k) { k.mac[5] = 0x66; }, "00.11.22.33.44.66", 1},
      {"other channel", 2, [](FakeLink& k) { k.channel = 3; }, "00.11.22.33.44.55", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned oldChannel = static_cast<unsigned>(World().links[c.id].channel);
    list.nextVirtualCom = 5;
    OnLinkConnected(c.id);
    c.change(World().links[c.id]);
    list.nextVirtualCom = 6;
    OnLinkConnected(c.id);

    FakeRow* before = list.Find("00.11.22.33.44.55", oldChannel);
    FakeRow* after = list.Find(c.newMac, c.newChannel);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->linkId, 0);
    EXPECT_EQ(before->connected, 0);
    EXPECT_EQ(after->linkId, c.id);
    EXPECT_EQ(after->connected, 1);
    EXPECT_EQ(g_linkRecordMap.at(c.id), FakeDeviceList::Rec(after));
    const std::vector<int> on5 = g_portTable[4]->LinkIds(), on6 = g_portTable[5]->LinkIds();
    EXPECT_EQ(std::count(on5.begin(), on5.end(), c.id), 0);
    EXPECT_EQ(std::count(on6.begin(), on6.end(), c.id), 1);
    EXPECT_EQ(World().ParasTo(c.id).size(), 2u);  // one attach each
  }
}

// The configuration service is asked on a worker: the connected callback returns while the ask
// still waits, and the answer marks the row when it comes.
TEST_F(CallbackTest, ConfigurableMarkFollowsTheAnswerWithoutHoldingTheCallback) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  World().infoHold = true;
  OnLinkConnected(1);
  FakeRow* row = list.Find("00.11.22.33.44.55", 1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->connected, 1);
  EXPECT_EQ(g_portTable[4]->LinkIds(), std::vector<int>{1});
  ASSERT_TRUE(WaitFor([] { return World().infoInFlight.load() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(row->configurable, 0);
  World().infoHold = false;
  EXPECT_TRUE(Pump([&] { return row->configurable == 1; }));
}

// An answer that comes after its link closed, or after the link named another device, marks
// nothing; the ask for the link's new device marks that device's row.
TEST_F(CallbackTest, LateAnswersMarkOnlyTheRowTheyWereAskedFor) {
  World().infoHold = true;
  OnLinkConnected(1);
  OnLinkConnected(2);
  ASSERT_TRUE(WaitFor([] { return World().infoInFlight.load() == 2; }));
  OnLinkClosed(1);
  World().links[2].mac[5] = 0x77;
  OnLinkConnected(2);  // asked once the ask about its first identity has its answer
  EXPECT_EQ(QueuedDeviceInfoAsks(), 1);
  World().infoHold = false;
  ASSERT_TRUE(Pump([&] { return list.Find("00.11.22.33.44.77", 2)->configurable == 1; }));
  StopDeviceInfoAsks();  // every answer has been posted
  QCoreApplication::processEvents();
  EXPECT_EQ(World().infoDone.load(), 3);
  EXPECT_EQ(list.Find("00.11.22.33.44.55", 1)->configurable, 0);
  EXPECT_EQ(list.Find("00.11.22.33.44.55", 2)->configurable, 0);
}

// A device that keeps changing who it is has one ask under way at a time: the changes meanwhile
// leave one ask waiting, for the newest identity, which follows a rest after the first answer.
TEST_F(CallbackTest, ALinkThatKeepsChangingIdentityHasOneAskAtATime) {
  World().infoHold = true;
  OnLinkConnected(1);
  ASSERT_TRUE(WaitFor([] { return World().infoInFlight.load() == 1; }));
  for (int i = 0; i < 100; ++i) {
    World().links[1].mac[5] = static_cast<BYTE>(0x60 + i % 2);
    OnLinkConnected(1);
  }
  EXPECT_EQ(QueuedDeviceInfoAsks(), 1);
  EXPECT_FALSE(WaitFor([] { return World().infoInFlight.load() > 1; }, 200));
  World().infoHold = false;
  ASSERT_TRUE(WaitFor([] { return World().infoDone.load() == 1; }));
  EXPECT_FALSE(WaitFor([] { return World().infoAsks.load() > 1; }, kDeviceInfoAskRestMs / 2));
  ASSERT_TRUE(Pump([&] { return list.Find("00.11.22.33.44.61", 1)->configurable == 1; }));
  StopDeviceInfoAsks();
  EXPECT_EQ(World().infoAsks.load(), 2);
  EXPECT_EQ(World().infoMostInFlight.load(), 1);
  EXPECT_EQ(list.Find("00.11.22.33.44.60", 1)->configurable, 0);
}

// Silent devices are asked in parallel, never by more than kDeviceInfoWorkers at once; a link that
// closes before its turn is not asked at all.
TEST_F(CallbackTest, SilentDevicesAreAskedInParallelWithABound) {
  World().infoHold = true;
  constexpr int kLinks = 40;
  for (int id = 10; id < 10 + kLinks; ++id) {
    World().links[id] = World().links[1];
    World().links[id].mac[4] = static_cast<BYTE>(id);
    OnLinkConnected(id);
  }
  ASSERT_TRUE(WaitFor([] { return World().infoInFlight.load() == kDeviceInfoWorkers; }));
  EXPECT_EQ(QueuedDeviceInfoAsks(), kLinks - kDeviceInfoWorkers);
  for (int id = 10 + kLinks - 4; id < 10 + kLinks; ++id) OnLinkClosed(id);
  EXPECT_EQ(QueuedDeviceInfoAsks(), kLinks - kDeviceInfoWorkers - 4);
  World().infoHold = false;
  ASSERT_TRUE(Pump([&] {
    return std::all_of(list.rows.begin(), list.rows.end() - 4, [](const FakeRow& r) { return r.configurable == 1; });
  }));
  EXPECT_EQ(World().infoAsks.load(), kLinks - 4);
  EXPECT_EQ(World().infoMostInFlight.load(), kDeviceInfoWorkers);
}

// Whatever a link event changes in a row, the list is told of that row, so that it shows the change
// without waiting for anything else to repaint it.
TEST_F(CallbackTest, EveryChangeOfARowIsReportedToTheList) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  struct Step {
    const char* what;
    std::function<void()> event;
  };
  const Step steps[] = {
      {"link up", [] { OnLinkConnected(1), OnLinkConnected(2); }},
      {"configurable answer",
       [&] {
         EXPECT_TRUE(
             Pump([&] { return list.rows.size() == 2 && list.rows[0].configurable + list.rows[1].configurable == 2; }));
       }},
      {"identity moved to another row", [] { World().links[1].mac[5] = 0x66, OnLinkConnected(1); }},
      {"new link of a row the moved link left", [] { OnLinkConnected(3); }},
      {"closed", [] { OnLinkClosed(2), OnLinkClosed(3); }},
  };
  for (const Step& step : steps) {
    step.event();
    EXPECT_EQ(list.Unshown(), std::vector<std::string>{}) << step.what;
  }
  EXPECT_EQ(list.Find("00.11.22.33.44.55", 1)->connected, 0);
  EXPECT_EQ(list.Find("00.11.22.33.44.66", 1)->linkId, 1);
}

TEST_F(CallbackTest, NewRowWithoutPortObjectStaysUnbridged) {
  OnLinkConnected(1);  // no port object for COM5
  FakeRow* row = list.Find("00.11.22.33.44.55", 1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->connected, 1);
  EXPECT_TRUE(World().ParasTo(1).empty());
  const Bytes data = B({0x48, 0x49});
  OnLinkData(1, 1, data.data(), 2);
  EXPECT_EQ(row->receiving, 1);
  EXPECT_TRUE(World().ports[5].written.empty());
}

TEST_F(CallbackTest, OtherChannelOfTheSameDeviceBindsAnotherRow) {
  OnLinkConnected(1);
  OnLinkConnected(2);
  ASSERT_EQ(list.rows.size(), 2u);
  EXPECT_EQ(list.Find("00.11.22.33.44.55", 2)->linkId, 2);
  EXPECT_EQ(list.Find("00.11.22.33.44.55", 1)->linkId, 1);
}

TEST_F(CallbackTest, DataGoesToTheRowsPortAndItsMonitor) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  OnLinkConnected(1);
  CVeltoMonitor monitor("00.11.22.33.44.55", 1);
  g_bMonitoring = 1;
  const Bytes data = B({0x48, 0x49});
  OnLinkData(1, 7 /* ignored: the link's own channel counts */, data.data(), 2);
  EXPECT_EQ(World().ports[5].written, data);
  EXPECT_EQ(list.Find("00.11.22.33.44.55", 1)->receiving, 1);
  ASSERT_EQ(monitor.GetPacketCount(), 1);
  EXPECT_EQ(monitor.GetPacket(0)->nDirection, CVeltoMonitor::RECEIVE);
  EXPECT_EQ(monitor.m_nLinkId.load(), 1u);

  OnLinkClosed(1);
  EXPECT_EQ(monitor.m_nLinkId.load(), 0u);
}

TEST_F(CallbackTest, RowWithoutVirtualComGetsTheMarkButNoWrite) {
  list.nextVirtualCom = 0;
  OnLinkConnected(1);
  const Bytes data = B({0x01});
  OnLinkData(1, 1, data.data(), 1);
  EXPECT_EQ(list.Find("00.11.22.33.44.55", 1)->receiving, 1);
  for (auto& [com, port] : World().ports) EXPECT_TRUE(port.written.empty()) << com;
}

TEST_F(CallbackTest, UnknownLinksAreIgnored) {
  const Bytes data = B({0x01});
  OnLinkData(99, 1, data.data(), 1);
  OnLinkClosed(99);
  EXPECT_TRUE(list.rows.empty());
  list.refuseNewRows = true;
  OnLinkConnected(1);
  EXPECT_TRUE(g_linkRecordMap.empty());
}

TEST_F(CallbackTest, ClosedUnbindsOnceAndDetaches) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  OnLinkConnected(1);
  OnLinkClosed(1);
  FakeRow* row = list.Find("00.11.22.33.44.55", 1);
  EXPECT_EQ(row->linkId, 0);
  EXPECT_EQ(row->connected, 0);
  EXPECT_TRUE(g_portTable[4]->LinkIds().empty());
  EXPECT_NE(g_portTable[4], nullptr);  // the port object stays
  row->connected = 42;                 // a second report must not touch the row
  OnLinkClosed(1);
  EXPECT_EQ(row->connected, 42);
}

// The link library closes an older link of the same device late (its close was deferred), after
// the new link has bound the row: the live row stays connected and attached.
TEST_F(CallbackTest, LateCloseOfAReplacedLinkKeepsTheLiveRow) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  OnLinkConnected(1);
  OnLinkConnected(3);
  OnLinkClosed(1);
  FakeRow* row = list.Find("00.11.22.33.44.55", 1);
  EXPECT_EQ(row->linkId, 3);
  EXPECT_EQ(row->connected, 1);
  EXPECT_EQ(g_portTable[4]->LinkIds(), std::vector<int>{3});
  OnLinkClosed(3);
  EXPECT_EQ(row->connected, 0);
}

TEST_F(CallbackTest, NothingHappensWithoutAMainView) {
  SetDeviceList(nullptr);
  OnLinkConnected(1);
  EXPECT_TRUE(g_linkRecordMap.empty());
  OnLinkError(4, 10054);  // the error callback still closes
  EXPECT_EQ(World().closedIds, std::vector<int>{4});
}

// Made-up identities cannot grow the list without bound: once it is full a new device channel is
// closed (and the full list logged once), while devices already in it still bind.
TEST_F(CallbackTest, FullListRefusesNewDevicesButNotKnownOnes) {
  std::vector<std::string> lines;
  SetBridgeLogger([&](const std::string& s) { lines.push_back(s); });
  for (std::size_t i = 0; i + 1 < kMaxDeviceRows; ++i) {
    FakeRow& r = list.rows.emplace_back();
    r.mac = "02.00.00.00." + std::to_string(i / 100) + "." + std::to_string(i % 100);
    r.channel = 1;
  }
  OnLinkConnected(2);  // the last free row
  ASSERT_NE(list.Find("00.11.22.33.44.55", 2), nullptr);
  ASSERT_EQ(list.rows.size(), kMaxDeviceRows);

  World().links[4] = World().links[1];
  World().links[4].channel = 4;
  for (int id : {1, 4}) OnLinkConnected(id);
  EXPECT_EQ(list.rows.size(), kMaxDeviceRows);
  EXPECT_EQ(g_linkRecordMap.count(1), 0u);
  EXPECT_EQ(World().closedIds, (std::vector<int>{1, 4}));
  QCoreApplication::processEvents();
  EXPECT_EQ(lines, std::vector<std::string>{kDeviceListFullLog});

  // A known device channel comes back on a new link and binds as before.
  World().links[5] = World().links[2];
  OnLinkConnected(5);
  EXPECT_EQ(g_linkRecordMap.count(5), 1u);
  SetBridgeLogger(nullptr);
}

// Channel 0 is no device channel: an identification that names it makes no row and is told once
// a link, however often the device says it; a bound link that says it leaves its row and port.
// A link that closes and a new one are told again.
TEST_F(CallbackTest, ChannelZeroMakesNoRowAndIsToldOnceALink) {
  ASSERT_TRUE(CreateVirtualComManager(5));
  std::vector<std::string> lines;
  SetBridgeLogger([&](const std::string& s) { lines.push_back(s); });
  OnLinkConnected(1);
  FakeRow* row = list.Find("00.11.22.33.44.55", 1);
  ASSERT_NE(row, nullptr);

  World().links[1].channel = 0;
  for (int i = 0; i < 3; ++i) OnLinkConnected(1);
  EXPECT_EQ(list.Find("00.11.22.33.44.55", 0), nullptr);
  EXPECT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(row->linkId, 0);
  EXPECT_EQ(row->connected, 0);
  EXPECT_EQ(g_linkRecordMap.count(1), 0u);
  EXPECT_TRUE(g_portTable[4]->LinkIds().empty());
  EXPECT_TRUE(World().closedIds.empty()) << "the link stays";

  OnLinkClosed(1);
  OnLinkConnected(1);
  QCoreApplication::processEvents();
  const std::string told = ChannelZeroLog("00.11.22.33.44.55");
  EXPECT_EQ(told, "The identification of device 00.11.22.33.44.55 names channel 0, which is no channel; it is not "
                  "mapped.");
  EXPECT_EQ(lines, (std::vector<std::string>{told, told}));
  SetBridgeLogger(nullptr);
}

}  // namespace
