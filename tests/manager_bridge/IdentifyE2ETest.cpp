// Devices that say who they are more than once, through the real Quintaro, driver host and a
// scripted device: a repeated identification attaches the link to its port once, and one under
// another MAC moves the link to that device's port.
#include "BridgeE2EFixture.h"

#include <gtest/gtest.h>

using namespace bridge_e2e;
using velto::sim::EncodeIdentify;
using velto::sim::EncodeMac;
using velto::sim::PcEventKind;
using velto::sim::SimDevice;

namespace {

const velto::sim::MacAddress kMacWitness = {0x02, 0x7B, 0xD3, 0x00, 0x00, 0x03};
const char* kKeyB1 = "02.7B.D3.00.00.02+1";
const char* kKeyWitness1 = "02.7B.D3.00.00.03+1";

Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// The channel data the device has received once it has at least atLeast bytes (or after 15 s).
Bytes DataAfter(velto::sim::SimLink& link, std::size_t atLeast) {
  link.WaitUntil([&] { return link.DataReceived().size() >= atLeast; }, 15000);
  return link.DataReceived();
}

TEST_F(BridgeE2E, RepeatedIdentificationAttachesTheLinkOnce) {
  sys.comMap = {{kKeyA1, 5}};
  StartManager();
  PtyApp app(sys.ComPath(5));
  ASSERT_TRUE(app.Open());
  SimDevice device(ClientDevice(sys.localPort, kMacA));
  ASSERT_TRUE(device.Start()) << device.LastError();
  auto link = AttachedLink(device);
  ASSERT_TRUE(link);

  // A first write passes every line-settings notice of the application's open before it.
  ASSERT_TRUE(app.Write(Text("0")));
  ASSERT_EQ(DataAfter(*link, 1), Text("0"));
  const std::size_t paras = link->Count(PcEventKind::ComPara);

  // Three more identifications, then data: once the data reached the application, the manager has
  // handled the identifications before it.
  for (int i = 0; i < 3; ++i) link->SendRaw(EncodeIdentify());
  link->SendData(Text("x"));
  ASSERT_EQ(app.Read(1, 15000), Text("x"));
  // ABC reaches the device once: the D written after it comes next.
  ASSERT_TRUE(app.Write(Text("ABC")));
  ASSERT_GE(DataAfter(*link, 4).size(), 4u);
  ASSERT_TRUE(app.Write(Text("D")));
  EXPECT_EQ(DataAfter(*link, 5), Text("0ABCD"));
  EXPECT_EQ(link->Count(PcEventKind::ComPara), paras);

  // A burst of 12 KB of identifications neither grows the manager nor keeps the data waiting long.
  const long before = sys.ResidentKb();
  Bytes burst;
  while (burst.size() < 12 * 1024) {
    const Bytes identify = EncodeIdentify();
    burst.insert(burst.end(), identify.begin(), identify.end());
  }
  link->SendRaw(burst);
  link->SendData(Text("y"));
  ASSERT_EQ(app.Read(1, 30000), Text("y"));
  EXPECT_LT(sys.ResidentKb() - before, 50 * 1024);
  ASSERT_TRUE(app.Write(Text("E")));
  EXPECT_EQ(DataAfter(*link, 6), Text("0ABCDE"));
  EXPECT_EQ(link->Count(PcEventKind::ComPara), paras);
}

// The device says it is another device: its link leaves the first device's port (whose
// application now reaches no device) and serves the other device's port.
TEST_F(BridgeE2E, IdentificationUnderAnotherMacMovesTheLinkToThatPort) {
  sys.comMap = {{kKeyA1, 5}, {kKeyB1, 6}, {kKeyWitness1, 7}};
  StartManager();
  PtyApp app5(sys.ComPath(5)), app6(sys.ComPath(6)), app7(sys.ComPath(7));
  ASSERT_TRUE(app5.Open() && app6.Open() && app7.Open());
  SimDevice witness(ClientDevice(sys.localPort, kMacWitness));
  SimDevice device(ClientDevice(sys.localPort, kMacA));
  ASSERT_TRUE(witness.Start() && device.Start());
  auto seen = AttachedLink(witness);
  auto link = AttachedLink(device);
  ASSERT_TRUE(seen && link);

  const std::size_t paras = link->Count(PcEventKind::ComPara);

  Bytes rename = EncodeMac(kMacB);
  const Bytes identify = EncodeIdentify();
  rename.insert(rename.end(), identify.begin(), identify.end());
  link->SendRaw(rename);
  link->SendData(Text("m"));
  ASSERT_EQ(app6.Read(1, 15000), Text("m"));
  // Attaching to COM6 pushed that port's line settings.
  EXPECT_TRUE(link->WaitUntil([&] { return link->Count(PcEventKind::ComPara) > paras; }, 15000));

  // COM5's write has been handed out once the witness has COM7's, written after it: one reader
  // thread serves both, the lower port first. COM6's comes after them on the same thread, so
  // anything of COM5's would reach the device first.
  ASSERT_TRUE(app5.Write(Text("P")));
  ASSERT_TRUE(app7.Write(Text("W")));
  EXPECT_EQ(DataAfter(*seen, 1), Text("W"));
  ASSERT_TRUE(app6.Write(Text("Q")));
  EXPECT_EQ(DataAfter(*link, 1), Text("Q"));
}

}  // namespace
