/*
 * Routes the device commands' library calls through a table of function pointers. g_calls starts
 * as the real table, Setting() hands it out, and SetSettingCalls copies another table over it.
 */
#include "SettingCalls.h"

#include "Setting.h"

namespace {

// Each wrapper has exactly the table's signature and forwards its arguments and result unchanged;
// the :: prefix reaches the library's global function instead of a struct member of the same name.
int SSearchDevice(DeviceSearchEntry* entries, int capacity, int timeoutMs) {
  return ::SearchDevice(entries, capacity, timeoutMs);
}
int SGetVeltoModelInfo(int id, VeltoModelInfo* info) { return ::GetVeltoModelInfo(id, info); }
int SGetAllModelID(uint16_t* ids, int capacity) { return ::GetAllModelID(ids, capacity); }
int SGetModelString(int id, char* text, int length) { return ::GetModelString(id, text, length); }
int SGetVeltoSetting(const char* mac, VeltoNetSetting* net, VeltoSocketSetting* sockets, VeltoComSetting* coms,
                     int* count, int timeoutMs) {
  return ::GetVeltoSetting(mac, net, sockets, coms, count, timeoutMs);
}
int SSetVeltoSetting(const char* mac, const VeltoNetSetting* net, const VeltoSocketSetting* sockets,
                     const VeltoComSetting* coms, int count, int timeoutMs) {
  return ::SetVeltoSetting(mac, net, sockets, coms, count, timeoutMs);
}
int SReset(const char* mac, int timeoutMs) { return ::Reset(mac, timeoutMs); }
int SSetWebPassword(const char* mac, const char* password, int timeoutMs) {
  return ::SetWebPassword(mac, password, timeoutMs);
}

// The table is filled with the real calls during static initialisation of this file.
SettingCalls g_calls = RealSettingCalls();

}  // namespace

SettingCalls RealSettingCalls() {
  return SettingCalls{SSearchDevice,    SGetVeltoModelInfo, SGetAllModelID, SGetModelString,
                      SGetVeltoSetting, SSetVeltoSetting,   SReset,         SSetWebPassword};
}
const SettingCalls& Setting() { return g_calls; }
// The whole table is replaced at once; passing RealSettingCalls() brings the library calls back.
void SetSettingCalls(const SettingCalls& calls) { g_calls = calls; }
