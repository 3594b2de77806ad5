// The virtual serial bus device as the driver installation leaves it: root-enumerated, with the
// driver's device interface registered, so the driver channel finds the driver host. Test thread.
#pragma once

#include "DeviceInstall.h"

namespace velto_test {

// {D35F7840-6A0C-11D2-B841-00C04FAD5171}: the interface the driver channel opens.
constexpr GUID kDriverInterface = {0xD35F7840, 0x6A0C, 0x11D2, {0xB8, 0x41, 0x00, 0xC0, 0x4F, 0xAD, 0x51, 0x71}};
constexpr const char* kBusInstance = "ROOT\\SYSTEM\\0000";

// Installs the bus device in the current VELTO_ROOT; fails the test when it cannot.
void InstallBusDevice();

}  // namespace velto_test
