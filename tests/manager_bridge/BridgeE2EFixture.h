// The fixture of the bridge's end-to-end tests: Quintaro on a temp system root (ManagerSystem),
// checked for sanitizer reports when it ends, and simulated client devices that dial it.
#pragma once

#include "ManagerHarness.h"
#include "SimDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bridge_e2e {

inline const velto::sim::MacAddress kMacA = {0x02, 0x7B, 0xD3, 0x00, 0x00, 0x01};
inline const velto::sim::MacAddress kMacB = {0x02, 0x7B, 0xD3, 0x00, 0x00, 0x02};
inline const char* const kKeyA1 = "02.7B.D3.00.00.01+1";  // channel 1 of kMacA

inline velto::sim::SimConfig ClientDevice(int pcPort, velto::sim::MacAddress mac, std::vector<uint8_t> channels = {1}) {
  velto::sim::SimConfig c;
  c.mode = velto::sim::SimMode::Client;
  c.port = static_cast<uint16_t>(pcPort);
  c.mac = mac;
  c.model = 0x0102;
  c.channels = std::move(channels);
  return c;
}

class BridgeE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sys.Ready()) << sys.Why(); }
  void TearDown() override {
    if (!sys.Ready()) return;
    sys.Stop();
    // The sanitizer build reports into the program's stderr, which the harness captures.
    const std::string log = sys.LogText();
    EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("LeakSanitizer"), std::string::npos) << log;
  }
  // Starts Quintaro and waits for the bridge to run.
  void StartManager() {
    ASSERT_TRUE(sys.Start());
    ASSERT_TRUE(sys.WaitLog("start transmitting successfully!", 30000)) << sys.LogText();
  }
  // The device's first link of the channel once it is attached to its port (the port's line
  // settings have reached the device); null when that does not happen within 15 s.
  static std::shared_ptr<velto::sim::SimLink> AttachedLink(velto::sim::SimDevice& device, uint8_t channel = 1) {
    auto link = device.WaitLink(channel, 1, 15000);
    if (!link || !link->WaitUntil([&] { return link->Count(velto::sim::PcEventKind::ComPara) >= 1; }, 15000))
      return nullptr;
    return link;
  }
  ManagerSystem sys;
};

}  // namespace bridge_e2e
