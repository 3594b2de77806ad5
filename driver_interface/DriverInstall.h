// The steps of the driver installation and removal, for the exported install functions and the
// port removal. Calling thread only (the window thread of the manager or the driver installer).
#pragma once

namespace pivenna {

// 0 installed, 1 installed and a restart is needed, 2 failed, 3 the driver already opens.
int InstallDriverFromFolder(const char* folderName);
int InstallBusDriver(const char* infPath, const char* hardwareId);
// True when a present device lists the hardware id (exact case); the last error stays as the
// search left it (ERROR_NO_MORE_ITEMS after a search that ended normally).
bool FindDeviceByHardwareId(const char* hardwareId);
bool InstallRootDevice(const char* hardwareId, const char* infPath, int* restart);
int InstallLegacyDriver();

// Each returns false when something it should have removed is still there.
bool RemoveDevicesByHardwareId(const char* hardwareId);
bool RemoveDriverDevices();
bool DeleteAllSerialCommValues();

}  // namespace pivenna
