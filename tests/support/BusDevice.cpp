/*
 * Installs the bus as a root-enumerated System-class device, then registers kDriverInterface on
 * it; ASSERT_EQ returns from the function on failure, so registration runs only after a successful
 * install.
 */
#include "BusDevice.h"

#include <gtest/gtest.h>

namespace velto_test {

void InstallBusDevice() {
  velto::DeviceRecord bus;
  bus.instanceId = kBusInstance;
  bus.classGuid = GUID_DEVCLASS_SYSTEM;
  bus.className = "System";
  bus.hardwareIds = {"root\\busenum"};
  bus.deviceDesc = "Tervosk Virtual Serial Bus";
  ASSERT_EQ(velto::InstallDevice(bus, true), ERROR_SUCCESS);
  ASSERT_EQ(velto::RegisterDeviceInterface(kBusInstance, kDriverInterface, ""), ERROR_SUCCESS);
}

}  // namespace velto_test
