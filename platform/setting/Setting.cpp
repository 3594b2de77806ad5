// Until devices answer a configuration service, no device is found and none is configurable.
#include "Setting.h"

// C linkage and default visibility keep these names exported even when the library is built with
// hidden symbols.
#define SETTING_EXPORT extern "C" __attribute__((visibility("default")))

// Every function here returns 0 and leaves the caller's buffers untouched.
SETTING_EXPORT int SearchDevice(unsigned char*, int, int) { return 0; }
SETTING_EXPORT int GetDeviceInfo(const char*, unsigned char*, int) { return 0; }
SETTING_EXPORT int GetVeltoModelInfo(int, unsigned char*) { return 0; }
SETTING_EXPORT int GetAllModelID(uint16_t*, int) { return 0; }
// The text is emptied when there is room, so a caller that shows it anyway shows an empty name.
SETTING_EXPORT int GetModelString(int, char* text, int textLength) {
  if (text != nullptr && textLength > 0) text[0] = '\0';
  return 0;
}
SETTING_EXPORT int GetVeltoSetting(const char*, unsigned char*, unsigned char*, unsigned char*, int*, int) { return 0; }
SETTING_EXPORT int SetVeltoSetting(const char*, const unsigned char*, const unsigned char*, const unsigned char*, int, int) {
  return 0;
}
SETTING_EXPORT int GetVeltoStatus(const char*, unsigned char*, unsigned char*, unsigned char*, int*, int) { return 0; }
SETTING_EXPORT int Reset(const char*, int) { return 0; }
SETTING_EXPORT int SetWebPassword(const char*, const char*, int) { return 0; }
