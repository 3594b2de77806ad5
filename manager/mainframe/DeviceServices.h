// The driver and device-record services that the main window and the device list call: the COM
// number queries of Pivenna and the model lookup of Setting. They go through this table so that
// tests can answer them without a driver host or a device. Window thread.
#pragma once

#include <QString>
#include <functional>

struct DeviceServices {
  // GetComInfo: states[n-1] for COM n (0xFF taken by another port); nonzero on success.
  std::function<int(unsigned char* states, int count)> getComInfo;
  std::function<int(int)> isComNumUsed;
  std::function<int(int)> isVirtualCom;
  std::function<int(int)> isVirtualComV2;
  std::function<int()> getMaxComNum;
  // GetVeltoModelInfo: true with the model name when the model is known.
  std::function<bool(int model, QString& name)> getModelName;
};

// The table in force (the real services unless a test replaced them).
DeviceServices& GetDeviceServices();
// Puts the real services back.
void ResetDeviceServices();
