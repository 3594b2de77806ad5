// Traffic monitors, their recording steps and the shared block heap.
#include "BridgeFakes.h"
#include "VeltoMonitor.h"
#include "WinEvent.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Rows and monitors are keyed "MAC+channel", so channel 1 of this MAC is "00.11.22.33.44.55+1".
const char* kMac = "00.11.22.33.44.55";

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.nextVirtualCom = 5;
    FakeRow* row = FakeDeviceList::Row(list.FindOrAddRecord(kMac, 1));
    row->ip = "127.0.0.1";
    row->linkId = 9;
  }
  // g_bMonitoring is a global, so it is reset for the next test to start with the sheet closed.
  void TearDown() override { g_bMonitoring = 0; }
  FakeDeviceList list;
  ScopedFakeView view{list};
};

TEST(ZuHeap, AllocFreeAndTheEmptyEvent) {
  CZuHeap heap;
  // An empty heap has its event signalled. Allocating a block clears the event until the last
  // block is freed.
  EXPECT_EQ(WaitForSingleObject(heap.EmptyEvent(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(heap.Alloc(0), nullptr);
  EXPECT_EQ(heap.Alloc(-5), nullptr);
  void* a = heap.Alloc(10);
  void* b = heap.Alloc(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(WaitForSingleObject(heap.EmptyEvent(), 0), WAIT_TIMEOUT);
  int foreign = 0;
  // Free refuses pointers it did not hand out, null, and a second free of the same block.
  EXPECT_FALSE(heap.Free(&foreign));
  EXPECT_FALSE(heap.Free(nullptr));
  EXPECT_TRUE(heap.Free(a));
  EXPECT_FALSE(heap.Free(a));
  EXPECT_EQ(WaitForSingleObject(heap.EmptyEvent(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(heap.Free(b));
  EXPECT_EQ(WaitForSingleObject(heap.EmptyEvent(), 0), WAIT_OBJECT_0);
  // This block is left allocated so the destructor has one to release.
  heap.Alloc(3);  // left for the destructor
}

TEST(VeltoMonitorTicks, SpanAcrossTheWrap) {
  // The span is taken modulo 2^32: 0x100 - 0xFFFFFF00 wraps to 0x100 + 0x100 = 512.
  EXPECT_EQ(CVeltoMonitor::TickSpan(0xFFFFFF00u, 0x100u), 512u);
  EXPECT_EQ(CVeltoMonitor::TickSpan(1234u, 1234u), 0u);
  EXPECT_EQ(CVeltoMonitor::TickSpan(10u, 25u), 15u);
}

TEST_F(MonitorTest, CopiesTheRowAndRegistersUnderItsKey) {
  {
    CVeltoMonitor monitor(kMac, 1);
    EXPECT_EQ(monitor.m_strIp, "127.0.0.1");
    EXPECT_EQ(monitor.m_nVirtualCom, 5u);
    EXPECT_EQ(monitor.m_nLinkId.load(), 9u);
    std::lock_guard map(g_monitorMapLock);
    // The map is read under g_monitorMapLock. The destructor removes the entry, as the next check
    // shows.
    EXPECT_EQ(g_monitorMap.at(std::string(kMac) + "+1"), &monitor);
  }
  EXPECT_EQ(g_monitorMap.count(std::string(kMac) + "+1"), 0u);

  // Channel 4 has no row, so this monitor copies nothing.
  CVeltoMonitor orphan(kMac, 4);  // no row: empty IP, zeros, records nothing
  EXPECT_EQ(orphan.m_strIp, "");
  EXPECT_EQ(orphan.m_nVirtualCom, 0u);
  const BYTE x = 1;
  EXPECT_EQ(orphan.AddPacket(&x, 1, CVeltoMonitor::SEND), nullptr);
}

TEST_F(MonitorTest, WhatIsNotRecorded) {
  CVeltoMonitor monitor(kMac, 1);
  const Bytes data = B({1, 2, 3});
  // Sheet closed.
  RecordReceivedData(monitor.PortKey(), 9, data.data(), 3);
  g_bMonitoring = 1;
  EXPECT_EQ(monitor.AddPacket(data.data(), 0, CVeltoMonitor::RECEIVE), nullptr);
  EXPECT_EQ(monitor.AddPacket(nullptr, 3, CVeltoMonitor::RECEIVE), nullptr);
  // PAUSE and STOP both drop traffic.
  monitor.m_nState = CVeltoMonitor::PAUSE;
  RecordReceivedData(monitor.PortKey(), 9, data.data(), 3);
  monitor.m_nState = CVeltoMonitor::STOP;
  // Sent data is matched by virtual COM number, while received data is matched by port key and
  // link id.
  RecordSentData(5, data.data(), 3);
  EXPECT_EQ(monitor.GetPacketCount(), 0);
  EXPECT_EQ(monitor.m_nRecvBytes.load() + monitor.m_nSendBytes.load(), 0u);

  FakeDeviceList::Row(list.FindOrAddRecord(kMac, 1))->monitored = 0;
  // The row's monitored flag is read when the monitor is constructed.
  CVeltoMonitor unchecked(kMac, 1);  // Monitor flag off when the sheet opened
  RecordSentData(5, data.data(), 3);
  EXPECT_EQ(unchecked.GetPacketCount(), 0);
}

TEST_F(MonitorTest, NumbersTimesCountersAndRemoval) {
  CVeltoMonitor monitor(kMac, 1);
  g_bMonitoring = 1;
  const Bytes data = B({1, 2, 3});
  RecordReceivedData(monitor.PortKey(), 9, data.data(), 3);
  RecordSentData(5, data.data(), 2);
  RecordSentData(6, data.data(), 2);  // another port
  RecordReceivedData(monitor.PortKey(), 9, data.data(), 1);
  ASSERT_EQ(monitor.GetPacketCount(), 3);
  // Numbering starts at 1, and the first packet has no previous one, so its interval is 0.
  EXPECT_EQ(monitor.GetPacket(0)->nNumber, 1u);
  EXPECT_EQ(monitor.GetPacket(0)->dwSincePrevious, 0u);
  EXPECT_EQ(monitor.GetPacket(2)->nNumber, 3u);
  // Receives total 3 + 1 = 4 bytes in 2 packets, sends 2 bytes in 1. The send on COM 6 is not
  // counted.
  EXPECT_EQ(monitor.m_nRecvBytes.load(), 4u);
  EXPECT_EQ(monitor.m_nRecvPackets.load(), 2u);
  EXPECT_EQ(monitor.m_nSendBytes.load(), 2u);
  EXPECT_EQ(monitor.m_nSendPackets.load(), 1u);
  EXPECT_EQ(Hex(Bytes(monitor.GetPacket(1)->pData, monitor.GetPacket(1)->pData + 2)), "01 02");
  EXPECT_EQ(monitor.GetPacket(3), nullptr);
  EXPECT_EQ(monitor.GetPacket(-1), nullptr);

  // Removing a packet does not renumber the rest: the new first packet keeps number 2. An index
  // past the end, such as 7, changes nothing.
  monitor.RemovePacket(0);
  ASSERT_EQ(monitor.GetPacketCount(), 2);
  EXPECT_EQ(monitor.GetPacket(0)->nNumber, 2u);
  monitor.RemovePacket(7);
  EXPECT_EQ(monitor.GetPacketCount(), 2);

  // Clear resets the counters and the numbering, so the next packet is number 1 with interval 0.
  monitor.Clear();
  EXPECT_EQ(monitor.GetPacketCount(), 0);
  EXPECT_EQ(monitor.m_nRecvBytes.load(), 0u);
  const BYTE one = 7;
  MonitorPacket* p = monitor.AddPacket(&one, 1, CVeltoMonitor::SEND);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nNumber, 1u);
  EXPECT_EQ(p->dwSincePrevious, 0u);
}

// Reset Count from the window thread while a reader thread records: the first packet recorded
// after the clear is number 1 and numbers stay unique and ascending.
TEST_F(MonitorTest, ClearUnderLiveTrafficRestartsNumberingAtOne) {
  CVeltoMonitor monitor(kMac, 1);
  g_bMonitoring = 1;
  std::atomic<bool> run{true};
  std::thread reader([&] {
    const BYTE b = 0x55;
    while (run) RecordSentData(5, &b, 1);
  });
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(WaitFor([&] { return monitor.GetPacketCount() > 5; }));
    monitor.Clear();
    // Holding the monitor's m_lock stops the reader thread from appending while the numbers are
    // checked.
    std::lock_guard lock(monitor.m_lock);
    for (std::size_t i = 0; i < monitor.m_packets.size(); ++i)
      ASSERT_EQ(monitor.m_packets[i]->nNumber, i + 1) << "round " << round;
  }
  run = false;
  reader.join();
}

TEST_F(MonitorTest, DestroyingWhileAReaderRecordsIsSafe) {
  g_bMonitoring = 1;
  std::atomic<bool> run{true};
  std::thread reader([&] {
    const BYTE b = 0x55;
    while (run) RecordSentData(5, &b, 1);
  });
  // Each monitor is destroyed while the reader keeps recording on COM 5. Afterwards no heap block
  // may remain, so every recorded packet's block was freed.
  for (int i = 0; i < 200; ++i) {
    CVeltoMonitor monitor(kMac, 1);
    std::this_thread::yield();
  }
  run = false;
  reader.join();
  EXPECT_EQ(g_monitorHeap.BlockCount(), 0u);
}

}  // namespace
