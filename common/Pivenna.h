// The virtual serial port driver interface: every function that the Pivenna library exports.
// Callers: the manager (window thread and its reader threads), the driver installer, tests.
// All functions have C linkage and plain names. None starts a thread; each waits for its driver
// request on the calling thread. Results: 0 or a Windows error code for the data, event and
// time-out requests; 1 or 0 for queries and port creation; own codes where documented below.
#pragma once

#include <stdint.h>

#ifndef PIVENNA_API
#define PIVENNA_API __attribute__((visibility("default")))
#endif

#ifndef STDCALL
// The stdcall convention has no meaning on this platform; kept so declarations read as intended.
#define STDCALL
#endif

// A Windows device control block as the driver stores it: 28 bytes, little-endian.
#ifndef VELTO_DCB_DEFINED
#define VELTO_DCB_DEFINED
struct DCB {
  uint32_t DCBlength;  // 28
  uint32_t BaudRate;
  uint32_t fFlags;  // the DCB's bit fields (fBinary, fParity, ...), kept as one word
  uint16_t wReserved;
  uint16_t XonLim;
  uint16_t XoffLim;
  uint8_t ByteSize;  // data bits, 5 to 8
  uint8_t Parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits;  // 0 one, 1 one and a half, 2 two
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  uint16_t wReserved1;
};
static_assert(sizeof(DCB) == 28, "DCB is 28 bytes");
#endif

// Request block of GetSetParam: ComNum first, the rest belongs to the driver (our driver keeps
// the line settings there in the order of _COM_GET_PARAMETER's fields: baud rate, then stop bits,
// parity and data bits in bytes 8, 9 and 10).
struct _Set_Param {
  uint32_t ComNum;
  uint8_t DriverData[24];
};
static_assert(sizeof(_Set_Param) == 28, "_Set_Param is 28 bytes");

// Line settings of a port on the Windows NT family. The bytes after ComNum are also the
// parameter notice that follows FA 01 in the port's output stream (80 bytes).
struct _COM_GET_PARAMETER {
  uint32_t ComNum;        // bytes 0-3
  uint32_t BaudRate;      // bytes 4-7
  uint8_t Reserved1[24];  // bytes 8-31, the driver's
  uint8_t StopBits;       // byte 32: 0 one, 1 one and a half, 2 two
  uint8_t Parity;         // byte 33: 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t DataBits;       // byte 34
  uint8_t Reserved2[49];  // bytes 35-83, the driver's
};
static_assert(sizeof(_COM_GET_PARAMETER) == 84, "_COM_GET_PARAMETER is 84 bytes");

// Line settings of a port on Windows 9x: ComNum and a DCB (baud rate at bytes 8-11, data bits at
// 22, parity at 23, stop bits at 24). The DCB is also the 28-byte parameter notice on 9x.
struct _DEV_PARAM {
  uint32_t ComNum;
  DCB dcb;
};
static_assert(sizeof(_DEV_PARAM) == 32, "_DEV_PARAM is 32 bytes");

#ifdef __cplusplus
extern "C" {
#endif

// No exception leaves any of these functions: one thrown inside (running out of memory, mostly)
// is answered with the function's failure result.

// ---- Driver requests and port data ----------------------------------------------------------

// Opens the process-wide driver handle (closing an earlier one first): 0 open, 1 not.
PIVENNA_API int InitDevice(void);
PIVENNA_API int STDCALL stdInitDevice(void);
// Whether the driver is installed, by the look InitDevice takes before it opens the driver (its
// device interface is present; the driver file, which an uninstall leaves, does not count). Opens
// and starts nothing, so any thread may ask while others use the driver. 1 installed, 0 not (an
// InitDevice would find no driver to open), -1 cannot tell (the device store cannot be read;
// always on Windows 9x, whose VxD has no device).
PIVENNA_API int IsVirtualComDriverInstalled(void);

// Reads the port's output stream: the bytes applications wrote, 0xFA sent as FA 00, and FA 01 +
// a parameter notice (80 bytes NT, 28 bytes 9x) where the application changed its line settings.
// *length: room in buffer on entry, bytes delivered on return (0 on failure). Never waits for
// data: a port without data delivers 0 bytes. 0 or a Windows error code.
PIVENNA_API int ReadFromCom(unsigned long ComNum, unsigned long* length, unsigned char* buffer);
// Hands data to the application of the port. *length: bytes to write on entry, bytes the driver
// accepted on return (fewer when the application does not read; 0 on failure).
PIVENNA_API unsigned long WriteToCom(unsigned long ComNum, unsigned long* length, unsigned char* data);
// Bytes waiting in the port's output stream, stored in *count when the result is 0.
PIVENNA_API int GetWrittenCount(unsigned long ComNum, unsigned long* count);
// For the one program that reads and writes the ports' data (the manager): on (nonzero), the
// three calls above move each port's data over a stream of the port's own instead of one driver
// request per call; kept across InitDevice. Then GetWrittenCount counts what the port's stream
// holds now (more follows as it is read) and WriteToCom accepts what the stream takes (the driver
// hands it to the application as it reads). A port that another program streams already is
// served by plain requests.
PIVENNA_API void UsePortStreams(int on);

// event: a platform event (CreateEvent); the driver signals it when the port's stream has data,
// and again after a read that left bytes behind. One data event per port; a new one replaces it.
PIVENNA_API int RegEvent(unsigned long ComNum, void* event);
PIVENNA_API int UnRegEvent(unsigned long ComNum);
// The set event is signalled when the application changes the port's line settings.
PIVENNA_API int RegSetEvent(unsigned long ComNum, void* event);
PIVENNA_API int UnRegSetEvent(unsigned long ComNum, void* event);

// -1 for a null pointer, else 0 or a Windows error code; the number travels through *ms.
PIVENNA_API int GetReadExtendTimeout(unsigned long* ms);
PIVENNA_API int SetReadExtendTimeout(unsigned long* ms);

// Null block or ComNum 0: ERROR_INVALID_PARAMETER (87), nothing sent. Else 0 or an error code.
PIVENNA_API int GetSetParam(_Set_Param* param);
// -1 for a null block or ComNum 0, else 0 or a Windows error code; the block comes back filled.
PIVENNA_API int ComGetParam(_COM_GET_PARAMETER* param);
PIVENNA_API int Win9xGetSetParam(_DEV_PARAM* param);
// 1 with the four values stored (parity and stop bits as the codes above), 0 when ComNum is 0,
// a pointer is null or the request fails (outputs unchanged).
PIVENNA_API int GetComPara(int ComNum, int* baud, int* dataBits, int* parity, int* stopBits);

// ---- Virtual port numbering and port database -----------------------------------------------

PIVENNA_API int GetMaxComNum(void);  // 255 on the NT family, 127 on 9x
PIVENNA_API int IsComNumUsed(int ComNum);
PIVENNA_API int IsVirtualCom(int ComNum);
PIVENNA_API int IsVirtualComV2(int ComNum);
PIVENNA_API int GetNextVirtualComIndex(void);  // 256 when there is none
PIVENNA_API int GetComNumFromVirtualComIndex(int index);
// states[n-1] for COM n: 0 free, 0xFF another port, 1 driver only, 2 device only, 3 both.
PIVENNA_API int GetComInfo(unsigned char* states, int count);
PIVENNA_API int CreateCom(unsigned long ComNum);
PIVENNA_API int EnumationComNumber(unsigned long count);  // number of failed plug-in requests
PIVENNA_API int ReCreateAllExistingCom(void);
// 0 done; 2, 5, 13, 50, 87, 50000 (new number claimed), 50001 (old port open), 50002, 0xFFFFFFFF.
PIVENNA_API unsigned long ChangeComNumber(unsigned long oldComNum, unsigned long newComNum);
PIVENNA_API int UninstallVirtualCom(int ComNum);  // ComNum 0: every virtual port
PIVENNA_API unsigned long PnPRefresh(void);

// ---- Driver installation and removal --------------------------------------------------------

// 0 installed, 1 installed (restart needed), 2 failed, 3 already installed, 4 no driver for
// this Windows version.
PIVENNA_API int InstallVirtualComDriver(void);
// Why this thread's last InstallVirtualComDriver (result 2), InitDevice or EnumationComNumber
// failed, in the system's words with what it concerns ("Cannot copy ...: No space left on
// device"); empty when it did not fail or no reason is known. Each of those calls clears it first;
// valid until the thread's next one.
PIVENNA_API const char* GetLastFailureText(void);
// 1 done; 0 when a removal step failed.
PIVENNA_API int UninstallVirtualComDriver(void);
PIVENNA_API int STDCALL UninstallDriver(void);

#ifdef __cplusplus
}
#endif
