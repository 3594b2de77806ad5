// The host's side of a lent port, driven in this process one step at a time, so that a test can
// place what a holder does exactly between two steps of one turn of the host's loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DriverChannel.h"
#include "DriverHost.h"
#include "DriverWire.h"
#include "LineSettings.h"
#include "PlugAndPlay.h"

#include "BusDevice.h"
#include "TempSystemRoot.h"
#include "TestTimeouts.h"

namespace velto::driverhost {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The holder of a stream the host wants back lets go just as the take-back is due: its lease
// brings the line it announced last and the bytes it read and did not hand out, after the loop
// looked at what was ready and before the tick that takes the port back. Both count: the bytes
// come first for the next reader, and the host goes on from the holder's line.
TEST(LeaseTakeBack, WhatAHolderSaysInTheTurnOfTheTakeBackCounts) {
  velto_test::TempSystemRoot root("velto-tb");
  ASSERT_FALSE(root.Path().empty());
  velto_test::InstallBusDevice();
  DriverHost host;
  BYTE block[kPlugInBlockSize];
  MakePlugInBlock(0, block);
  ASSERT_EQ(host.Handle(1, IOCTL_VIRCOM_PLUGIN_PORT, block, sizeof block, sizeof block, -1).error, 0u);
  const std::uint32_t com = static_cast<std::uint32_t>(ComNumberOfIndex(0));
  ASSERT_NE(com, 0u);
  const std::uint8_t* in = reinterpret_cast<const std::uint8_t*>(&com);
  const Reply lent = host.Handle(7, IOCTL_VELTO_OPEN_STREAM, in, 4, wire::kStreamReplySize, -1);
  ASSERT_EQ(lent.error, 0u);
  ASSERT_GE(lent.passFd3, 0);
  VirtualPort& port = *host.Ports().at(0);
  // The same client asks again: the host wants the port back, and waits for the let-go.
  EXPECT_EQ(host.Handle(7, IOCTL_VELTO_OPEN_STREAM, in, 4, wire::kStreamReplySize, -1).error, 170u);
  ASSERT_TRUE(port.Releasing());
  const auto deadline = std::chrono::steady_clock::now() + kReleaseTimeout + velto_test::kEventTimeout;
  while (!port.ReleaseOverdue(std::chrono::steady_clock::now()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(velto_test::kPollInterval);
  ASSERT_TRUE(port.ReleaseOverdue(std::chrono::steady_clock::now()));

  PtyLineView announced;
  ASSERT_TRUE(ReadPtyLine(lent.passFd3, &announced));
  const PtyLineView atFirst = announced;
  announced.baud = 19200;
  Bytes said;
  wire::AppendLeaseLine(&said, {announced.baud, static_cast<std::uint32_t>(announced.cflagBits)});
  const Bytes unread = {'h', 'i'};
  wire::AppendLeaseUnread(&said, unread.data(), unread.size());
  ASSERT_EQ(send(lent.passFd2, said.data(), said.size(), MSG_NOSIGNAL), static_cast<ssize_t>(said.size()));
  for (int fd : {lent.passFd, lent.passFd2, lent.passFd3}) close(fd);
  host.CheckSettings();  // the tick of that turn

  EXPECT_FALSE(port.HasDataStream());
  // What the holder handed back, then the way back from its 19200 to the line the pty has.
  Bytes expected = unread;
  std::uint8_t notice[kNoticeSizeNt];
  expected.push_back(0xFA);
  expected.push_back(0x01);
  expected.insert(expected.end(), notice, notice + MakeNotice(SettingsFromPty(atFirst), false, notice));
  Bytes stream(port.Stream().Size());
  port.Stream().Read(stream.data(), stream.size());
  EXPECT_EQ(stream, expected);
}

}  // namespace
}  // namespace velto::driverhost
