// The calls of the outside Setting library that the device commands make themselves, as a table
// that tests replace (the setting and status sheets call the library on their own). Window
// thread; every call blocks it up to its time-out.
#pragma once

#include <cstdint>

#include "VeltoRecords.h"

struct SettingCalls {
  int (*SearchDevice)(DeviceSearchEntry* entries, int capacity, int timeoutMs);  // entries filled
  int (*GetVeltoModelInfo)(int modelId, VeltoModelInfo* info);                   // nonzero: id known
  int (*GetAllModelID)(uint16_t* ids, int capacity);                             // ids filled
  int (*GetModelString)(int modelId, char* text, int textLength);                // nonzero: name written
  int (*GetVeltoSetting)(const char* mac, VeltoNetSetting* net, VeltoSocketSetting* sockets, VeltoComSetting* coms,
                         int* count, int timeoutMs);
  int (*SetVeltoSetting)(const char* mac, const VeltoNetSetting* net, const VeltoSocketSetting* sockets,
                         const VeltoComSetting* coms, int count, int timeoutMs);
  int (*Reset)(const char* mac, int timeoutMs);
  int (*SetWebPassword)(const char* mac, const char* password, int timeoutMs);
};

const SettingCalls& Setting();
SettingCalls RealSettingCalls();
void SetSettingCalls(const SettingCalls& calls);
