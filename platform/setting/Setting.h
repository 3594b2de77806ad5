/*
 * Setting: device search and configuration over the LAN (outside library of the manager).
 * This build answers every call with "not found / not configurable" (result 0); the records are
 * passed as caller-owned byte buffers of the fixed sizes below. Every call is made on the
 * manager's window thread and may block up to its time-out.
 */
#ifndef VELTO_SETTING_H
#define VELTO_SETTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SETTING_MODEL_INFO_SIZE 312
#define SETTING_SEARCH_ENTRY_SIZE 248
#define SETTING_NET_SETTING_SIZE 284
#define SETTING_SOCKET_SETTING_SIZE 332
#define SETTING_COM_SETTING_SIZE 244
#define SETTING_NET_STATUS_SIZE 280
#define SETTING_SOCKET_STATUS_SIZE 272
#define SETTING_COM_STATUS_SIZE 240

int SearchDevice(unsigned char* entries, int capacity, int timeoutMs);          /* entries filled */
int GetDeviceInfo(const char* mac, unsigned char* scratchEntry, int flags);     /* nonzero: configurable */
int GetVeltoModelInfo(int modelId, unsigned char* modelInfo);                  /* nonzero: id known */
int GetAllModelID(uint16_t* ids, int capacity);                                /* ids filled */
int GetModelString(int modelId, char* text, int textLength);                   /* nonzero: name written */
int GetVeltoSetting(const char* mac, unsigned char* net, unsigned char* sockets,
                    unsigned char* coms, int* count, int timeoutMs);
int SetVeltoSetting(const char* mac, const unsigned char* net, const unsigned char* sockets,
                    const unsigned char* coms, int count, int timeoutMs);
int GetVeltoStatus(const char* mac, unsigned char* net, unsigned char* sockets,
                   unsigned char* coms, int* count, int timeoutMs);
int Reset(const char* mac, int timeoutMs);
int SetWebPassword(const char* mac, const char* password, int timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
