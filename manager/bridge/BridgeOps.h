// The calls of the manager into the driver interface (Pivenna) and the link library (Ombrelis),
// gathered in two tables of function pointers: the bridge's port objects and the device list's COM
// numbers and model names all go through them. In the program they are the libraries' own
// functions; tests put fakes in their place (SetDriverOps / SetLinkOps) to drive a port object or
// the device list without a driver host or a device. Set the tables before transmission starts; reading them is
// safe from any thread.
#pragma once

#include "WinTypes.h"

#include <string>

struct DriverOps {
  int (*InitDevice)();
  int (*GetMaxComNum)();
  int (*GetComInfo)(BYTE* states, int count);                                        // 1 ok
  int (*EnumationComNumber)(DWORD count);                                            // failed plug-ins
  int (*ChangeComNumber)(DWORD oldCom, DWORD newCom);                                // 0 ok
  int (*RegEvent)(DWORD com, HANDLE event);                                          // 0 ok
  int (*UnRegEvent)(DWORD com);                                                      // 0 ok
  int (*GetWrittenCount)(DWORD com, DWORD* count);                                   // 0 ok
  int (*ReadFromCom)(DWORD com, DWORD* length, BYTE* buffer);                        // 0 ok; length in/out
  int (*WriteToCom)(DWORD com, DWORD* length, const BYTE* data);                     // 0 ok; length in/out
  int (*GetComPara)(int com, int* baud, int* dataBits, int* parity, int* stopBits);  // 1 ok
  int (*PnPRefresh)();
  int (*ReCreateAllExistingCom)();
  int (*SetReadExtendTimeout)(DWORD ms);
  // Whether the device path of COM n can be opened exclusively (false: an application holds it).
  bool (*CanOpenComExclusively)(int com);
  // Who owns COM n: 0 free; nonzero a virtual port of either driver generation.
  int (*IsComNumUsed)(int com);
  int (*IsVirtualCom)(int com);
  int (*IsVirtualComV2)(int com);
  // For each COM n (index n - 1, count entries) with asked[n - 1] set: held[n - 1] is true when
  // CanOpenComExclusively(n) would be false. One look at the system answers all of them. May be
  // null: then CanOpenComExclusively answers each port.
  void (*ComsHeldOpen)(const bool* asked, bool* held, int count);
  // Waits until the driver ends (0), stopEvent is signalled (1), or lookEvent is signalled or
  // timeoutMs (negative: none) passed (kHostWaitLook). Null: the driver is not watched (a fake
  // driver never ends).
  int (*WaitDriverHostGone)(HANDLE stopEvent, HANDLE lookEvent, int timeoutMs);
  // IsVirtualComDriverInstalled: 1 installed, 0 uninstalled, -1 cannot tell. May be null (a fake
  // driver stays installed).
  int (*IsDriverInstalled)();
  // Why this thread's last EnumationComNumber or InitDevice failed (empty: no reason known). May be
  // null.
  const char* (*GetLastFailureText)();
};

struct LinkOps {
  int (*GetCOM)(int id);
  int (*GetMAC)(int id, BYTE* out, int outLength);
  int (*GetModel)(int id);
  int (*GetPeerIP)(int id);
  int (*GetPeerPort)(int id);
  int (*SendToCOM)(int id, int channel, const BYTE* data, int length);
  int (*SetCOMPara)(int id, int channel, BYTE* block, int length);
  int (*CloseConnect)(int id);
  int (*CloseAllConnect)();
  int (*StartListen)(const char* localAddress, int port);
  int (*StopListen)();
  int (*OpenConnect)(const char* peerIP, int peerPort, const char* localIP, int localPort);
  // Setting's GetDeviceInfo: nonzero when the device answers its configuration service.
  int (*GetDeviceInfo)(const char* mac, void* entry, int flags);
  // Setting's model record: true with the model's name when the model is known.
  bool (*GetModelName)(int model, std::string& name);
  // Flow control: the bytes a link has queued for its device; pausing and resuming its reads.
  // May be null in a fake table (then nothing is queued and nothing is paused).
  int (*GetSendQueueSize)(int id);
  int (*PauseReceive)(int id);
  int (*ResumeReceive)(int id);
};

const DriverOps& Driver();
const LinkOps& Links();
// The real libraries' functions.
DriverOps RealDriverOps();
LinkOps RealLinkOps();
void SetDriverOps(const DriverOps& ops);
void SetLinkOps(const LinkOps& ops);

// The link's MAC text ("%02X.%02X.%02X.%02X.%02X.%02X"); empty when the link has no MAC.
void LinkMacText(int id, char text[20]);
