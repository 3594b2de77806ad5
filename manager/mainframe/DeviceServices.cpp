/*
 * Hands out one table of device services, built by RealServices with one lambda per Pivenna call.
 * It lives in a function-local static, so every caller gets the same table by reference. A test
 * can overwrite entries, and ResetDeviceServices rebuilds them all. Without Setting.h the model
 * lookup always fails.
 */
#include "DeviceServices.h"

#include <cstring>

#include "Pivenna.h"

#if __has_include("Setting.h")
#include "Setting.h"
#define QUINTARO_HAVE_SETTING 1
#endif

namespace {

DeviceServices RealServices() {
  DeviceServices s;
  s.getComInfo = [](unsigned char* states, int count) { return ::GetComInfo(states, count); };
  s.isComNumUsed = [](int n) { return ::IsComNumUsed(n); };
  s.isVirtualCom = [](int n) { return ::IsVirtualCom(n); };
  s.isVirtualComV2 = [](int n) { return ::IsVirtualComV2(n); };
  s.getMaxComNum = [] { return ::GetMaxComNum(); };
  s.getModelName = [](int model, QString& name) {
#ifdef QUINTARO_HAVE_SETTING
    // A zeroed 312-byte record. strnlen is capped at 260 bytes, so a name with no terminator still
    // stops at the record's end.
    unsigned char info[312] = {};
    if (!::GetVeltoModelInfo(static_cast<short>(model), info)) return false;
    // The model name is the text at byte 52 of the record.
    name = QString::fromLatin1(reinterpret_cast<const char*>(info + 52),
                               static_cast<int>(strnlen(reinterpret_cast<const char*>(info + 52), 312 - 52)));
    return true;
#else
    (void)model;
    (void)name;
    return false;
#endif
  };
  return s;
}

DeviceServices& Table() {
  // Built on the first call; later calls reuse it.
  static DeviceServices services = RealServices();
  return services;
}

}  // namespace

DeviceServices& GetDeviceServices() { return Table(); }

void ResetDeviceServices() { Table() = RealServices(); }
