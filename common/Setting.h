/*
 * Setting: device search and configuration over the LAN (the outside library of the manager and
 * the link test tool). The records are those of VeltoRecords.h, passed as caller-owned buffers;
 * the callers zero-fill the setting and status records before a call. Every call returns nonzero
 * on success (SearchDevice and GetAllModelID: the number of entries filled) and may block the
 * calling thread up to its time-out in milliseconds. Any thread; calls do not share state.
 *
 * Where the devices are asked: the list [Targets] Hosts ("address:port,address:port") of the file
 * setting.ini beside libSetting.so; without it, 127.0.0.1 on SETTING_DEFAULT_PORT. The
 * environment variable VELTO_SETTING_HOSTS, when set, takes the place of that list. The models
 * come from the catalogue file SettingModels.ini beside the library.
 */
#ifndef VELTO_SETTING_H
#define VELTO_SETTING_H

#include <stdint.h>

#ifdef __cplusplus
#include "VeltoRecords.h"
extern "C" {
#endif

#define SETTING_DEFAULT_PORT 20010

/* entries: DeviceSearchEntry[capacity]; never more than capacity are written. */
int SearchDevice(void* entries, int capacity, int timeoutMs);
/* Nonzero when the device answers its configuration service; the entry is scratch. waitMs 0
   selects the library's own wait (300 ms). */
int GetDeviceInfo(const char* mac, void* scratchEntry, int waitMs);
/* modelInfo: VeltoModelInfo. Only the low 16 bits of the id count. */
int GetVeltoModelInfo(int modelId, void* modelInfo);
int GetAllModelID(uint16_t* ids, int capacity);
/* The name, zero-terminated and cut to textLength - 1 bytes. */
int GetModelString(int modelId, char* text, int textLength);
/* net: VeltoNetSetting; sockets, coms: *count records each. *count goes in as the number of
   records the caller holds and comes back as the number filled (never more). */
int GetVeltoSetting(const char* mac, void* net, void* sockets, void* coms, int* count, int timeoutMs);
int SetVeltoSetting(const char* mac, const void* net, const void* sockets, const void* coms, int count, int timeoutMs);
/* net: VeltoNetStatus; sockets: VeltoSocketStatus, coms: VeltoComStatus, *count each. */
int GetVeltoStatus(const char* mac, void* net, void* sockets, void* coms, int* count, int timeoutMs);
int Reset(const char* mac, int timeoutMs);
int SetWebPassword(const char* mac, const char* password, int timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
