/*
 * Ombrelis: the device link library. TCP links to the serial channels of Velto device
 * servers, the escape-coded device protocol, and six application callbacks.
 *
 * Threads: every socket event, and every callback it fires, runs on the thread that
 * loaded the library: its Qt event loop, or, for a caller without Qt, ReceiveData, which waits
 * for and dispatches the library's own socket events (and nothing else) up to its time-out.
 * Without an event loop the keepalive does not run, and connections that never identify are
 * timed out only when the next one is accepted. Callbacks fired inside CloseConnect,
 * CloseAllConnect, SetSocket and OpenConnect run on the calling thread. SendToCOM,
 * SetCOMPara, GetCOM, GetMAC, mac_ntoa and the flow-control calls may be called from any thread; the calls that
 * open, close or free links belong on the loading thread.
 *
 * Results: 1 success, 0 failure, fixed values from the getters for an absent link id.
 * No exception leaves any of these functions or a callback invocation.
 * Buffers handed to a callback belong to the library and are valid during the call only.
 */
#ifndef OMBRELIS_H
#define OMBRELIS_H

#ifdef __cplusplus
#include "WinTypes.h"
extern "C" {
#else
#include <stdint.h>
typedef uint8_t BYTE;
typedef uint32_t DWORD;
typedef int BOOL;
#endif

#if defined(OMBRELIS_BUILDING)
#define OMBRELIS_API __attribute__((visibility("default")))
#else
#define OMBRELIS_API
#endif

/* Error codes of the error callback besides the Windows socket codes (10035, 10054, ...). */
#define OMBRELIS_ERROR_PROTOCOL 1000 /* data before FA 01, channel outside 1..8, unknown command */
#define OMBRELIS_ERROR_OVERFLOW 1001 /* the device reported an overflow (FA F1) */
#define OMBRELIS_ERROR_NOMEMORY 1002 /* the built-in data sink could not grow */

/* Length of the configuration block (FA F0 from the device, FA F2 to it). */
#define OMBRELIS_CONFIG_BLOCK_SIZE 512
/* Length of the line-settings block of SetCOMPara; byte 0 is replaced by the link's channel. */
#define OMBRELIS_COMPARA_SIZE 10

/* The device identified itself (FA FF); in raw mode as soon as the TCP connection stands. */
typedef void (*ConnectedCallback)(int id);
/* The link is closed for whatever reason, also when it never reached ConnectedCallback. */
typedef void (*ClosedCallback)(int id);
/* A receive or send error (Windows socket code), 1000 protocol, 1001 overflow, 1002 no memory. */
typedef void (*ErrorCallback)(int id, int error);
/* The device sent its configuration block (length 512). */
typedef void (*ConfigDataCallback)(int id, const BYTE* block, int length);
/* Channel data of one decoding pass (channel 1..8); in raw mode every receive as channel 1. */
typedef void (*DataCallback)(int id, int channel, const BYTE* data, int length);
/* A switch line's value after identification, and each known line at identification. */
typedef void (*SwitchChangedCallback)(int id, int line, int value);

/* The export list is aligned by hand so each function's result reads in one column. */
/* clang-format off */
/* Links */
OMBRELIS_API int StartListen(const char* localAddress, int port);      /* 1 listening (also already), 0 failed */
OMBRELIS_API int StopListen(void);                                     /* 1 */
OMBRELIS_API int OpenConnect(const char* peerIP, int peerPort,
                             const char* localIP, int localPort);      /* 1 connected, connecting or reused; 0 failed */
OMBRELIS_API int CloseConnect(int id);                                 /* 1 closed, deferred or id 0; 0 absent id */
OMBRELIS_API int CloseAllConnect(void);                                /* 1 */
OMBRELIS_API int SetCallback(ConnectedCallback connected, ClosedCallback closed,
                             ErrorCallback error, ConfigDataCallback config,
                             DataCallback data, SwitchChangedCallback switchChanged);
                                                                       /* 1 stored; 0 while listening or a link exists */

/* Data */
OMBRELIS_API int SendToCOM(int id, int channel, const BYTE* data, int length);  /* 1 queued; 0 refused */
/* Without a data callback the library keeps up to 1 MiB per link (more while a ReceiveData asks for
 * more); beyond that the link stops reading and TCP holds the device back until ReceiveData takes
 * some. Nothing is dropped. */
OMBRELIS_API int ReceiveData(int id, BYTE* buffer, int length, int timeoutMs);   /* bytes copied, 0..length */

/* Line settings: length must be 10 */
OMBRELIS_API int SetCOMPara(int id, int channel, BYTE* block, int length);      /* 1 queued; 0 refused */

/* Device configuration */
OMBRELIS_API int RequestConfigData(int id);                                     /* 1 queued; 0 refused */
OMBRELIS_API int SetConfigData(int id, const BYTE* data, int length);           /* 1 queued; 0 refused */
OMBRELIS_API int ResetBoard(int id);                                            /* 1 queued; 0 refused */

/* Switch lines 1..128; 3 = not reported by the device, or line/id unknown */
OMBRELIS_API int GetSwitchValue(int id, int line);
OMBRELIS_API int SetSwitchValue(int id, int line, int value);                   /* 1 sent and stored; 0 refused */
OMBRELIS_API int GetSwitchDirection(int id, int line);                          /* 0 output, 1 input, 3 unknown */

/* Identity and addresses (addresses and ports in host byte order) */
OMBRELIS_API int GetMAC(int id, BYTE* out, int outLength);  /* 6; 0 when outLength < 6, raw mode or absent id */
OMBRELIS_API int GetModel(int id);                          /* 16-bit model; 0 in raw mode or absent id */
OMBRELIS_API int GetCOM(int id);                            /* device channel; 1 in raw mode or absent id */
OMBRELIS_API int GetPeerIP(int id);                         /* IPv4 bits (cast to DWORD); 0 absent id */
OMBRELIS_API int GetPeerPort(int id);                       /* 0 absent id */
OMBRELIS_API int GetLocalIP(int id);                        /* IPv4 bits (cast to DWORD); 0xFFFFFFFF (-1) absent id */
OMBRELIS_API int GetLocalPort(int id);                      /* 0 absent id */
OMBRELIS_API int GetError(int id);                          /* thread's last socket error for 0 or a known id; 0 absent id */

/* Options */
OMBRELIS_API int SetSocket(BOOL raw);      /* 1; changing the mode closes every link first */
OMBRELIS_API int IsSocket(void);           /* raw mode flag */
OMBRELIS_API int SetNoDelay(BOOL on);      /* 1 */
OMBRELIS_API int IsNoDelay(void);          /* TCP_NODELAY value of every link, 1 at load */
OMBRELIS_API int SetConnectOpt(int id, int level, int option,
                               const char* value, int valueLength);  /* setsockopt, Linux levels/options */

/* Flow control (any thread; not among the thirty functions of the original interface). A
 * sender that waits while GetSendQueueSize is high keeps a slow device from growing the queue;
 * a paused link reads nothing from its socket, so TCP holds the device back until resumed. */
OMBRELIS_API int GetSendQueueSize(int id);  /* bytes queued and not yet sent; 0 absent id */
OMBRELIS_API int PauseReceive(int id);      /* 1 paused; 0 absent id */
OMBRELIS_API int ResumeReceive(int id);     /* 1 resumed (what waited is read); 0 absent id */

/* Text helpers */
OMBRELIS_API int mac_ntoa(const BYTE* mac, int macLength, char* out, int outLength); /* 17 "00.11.22.33.44.5A"; 0 */
OMBRELIS_API int net_ntoa(DWORD address, char* out, int outLength);                 /* text length; 0 when too short */

/* clang-format on */

#ifdef __cplusplus
}
#endif

#endif /* OMBRELIS_H */
