// The client side of the virtual serial port driver: how Pivenna opens the driver and sends it
// control requests. The driver is the driver host process (velto-driver-host); a driver handle is
// one connection to its local socket under the system root. Any thread; one handle may be shared
// by threads (requests on it are serialised; the host answers every request at once, so no
// request waits for another one's data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "WinTypes.h"

// ---- Control request codes (device type 0x2A, METHOD_BUFFERED, FILE_ANY_ACCESS) --------------
constexpr DWORD IOCTL_VIRCOM_PLUGIN_PORT = 0x2A0000;      // 52-byte plug-in block in and out
constexpr DWORD IOCTL_VIRCOM_READ = 0x2A0010;             // 8-byte header (+ room) in; header + data out
constexpr DWORD IOCTL_VIRCOM_WRITE = 0x2A0014;            // 8-byte header + data in; accepted count
constexpr DWORD IOCTL_VIRCOM_REG_EVENT = 0x2A0018;        // ComNum, handle tag; event passed along
constexpr DWORD IOCTL_VIRCOM_WRITTEN_COUNT = 0x2A001C;    // ComNum, 0 in; ComNum, count out
constexpr DWORD IOCTL_VIRCOM_UNREG_EVENT = 0x2A0020;      // ComNum, 0
constexpr DWORD IOCTL_VIRCOM_REG_SET_EVENT = 0x2A0024;    // ComNum, handle tag; event passed along
constexpr DWORD IOCTL_VIRCOM_UNREG_SET_EVENT = 0x2A0028;  // ComNum, handle tag
constexpr DWORD IOCTL_VIRCOM_SET_PARAM = 0x2A002C;        // 28-byte _Set_Param
constexpr DWORD IOCTL_VIRCOM_GET_PARAM = 0x2A0030;        // 84-byte _COM_GET_PARAMETER / 32-byte _DEV_PARAM
constexpr DWORD IOCTL_VIRCOM_SET_READ_EXTEND = 0x2A0034;  // 4 bytes in and out
constexpr DWORD IOCTL_VIRCOM_GET_READ_EXTEND = 0x2A0038;  // 4 bytes in and out

// Requests of our own, outside the driver's set; used by tests and tools only.
// Test control: sets a port's full line settings (what a pty cannot carry: data bits below 8,
// even parity, one and a half stop bits) and emits the same FA 01 notice as an application's
// change. Input 12 bytes: ComNum (u32), baud (u32), data bits (u8), parity code (u8), stop-bits
// code (u8), 0. No output.
constexpr DWORD IOCTL_VELTO_TEST_SET_LINE = 0x2A0800;
// Port information: input ComNum (u32); output: port index (u32), 0 (u32), then the path of the
// port's pty slave with its terminating zero.
constexpr DWORD IOCTL_VELTO_PORT_INFO = 0x2A0804;
// Port stream: input ComNum (u32); output 12 bytes, the line the host announced last (rate u32,
// c_cflag bits u32) and the count of output-stream bytes the host held and put into the stream
// socket (u32), which come first (DriverWire.h EncodeStreamReply). The reply carries three
// descriptors (SCM_RIGHTS): the client's end of a stream socket, a lease, and the port's pty
// master, lent to the client (see platform/driver_host/README.md, Port streams). One client holds a port's stream at a time
// (ERROR_ACCESS_DENIED for another; ERROR_BUSY, 170, while the host cannot lend the port yet, and
// to the same client while its earlier stream is not let go); it goes when the client closes its
// lease or ends, when the port goes, or when its COM number comes to name another port.
constexpr DWORD IOCTL_VELTO_OPEN_STREAM = 0x2A0808;

// The plug-in block: header size 12, port index, the hardware id as a UTF-16 multi-string.
constexpr std::size_t kPlugInBlockSize = 52;
// Fills block with the plug-in request of port index (0 to 254).
void MakePlugInBlock(std::uint32_t index, BYTE block[kPlugInBlockSize]);

// The device interface of the driver on the Windows NT family; "\\.\Serial3" is its VxD on 9x.
constexpr const char* kDriverInterfaceGuid = "{D35F7840-6A0C-11D2-B841-00C04FAD5171}";
constexpr const char* kVxdPath = "\\\\.\\Serial3";

// The host's answer to a request that would plug in a port while the driver is not installed
// (ERROR_DEVICE_REMOVED: its bus device and interface were removed, the driver file left behind),
// and the reason programs give for it and for a driver they do not start again for that cause.
constexpr DWORD kErrorDriverUninstalled = 1617;
constexpr const char* kDriverUninstalledReason = "it was uninstalled; install it again with Drevlin first";

// Largest request or reply data the host takes in one request.
constexpr DWORD kMaxDriverTransfer = 16u * 1024 * 1024;

// ---- The driver handle -----------------------------------------------------------------------

// A driver handle; nullptr is invalid.
using DRIVER_HANDLE = struct DriverConnection*;

// Opens the driver reached by a device path of its device interface (any path that the device
// store gives for the interface above) or by kVxdPath. An installed driver runs whenever it is
// opened, as after a boot: when the host is not running it is started from the installed driver
// file (VELTO_ROOT/system32/drivers/busenum.sys, or VELTO_ROOT/system32/serial3.vxd for the VxD)
// and the call waits (bounded) until it answers. nullptr on failure with *error (when not null)
// set: ERROR_FILE_NOT_FOUND when no driver file is installed and no host runs, ERROR_GEN_FAILURE
// when the host did not come up, ERROR_ACCESS_DENIED when the system root is refused
// (SystemRootUsable) or the driver file or its folder belongs to another user or may be written
// by others (the file is then not started; the message goes to the standard error).
// installed (may be null) is asked whenever the handle would start the host again after its
// connection broke (see DeviceIoControl): a driver that was uninstalled meanwhile is not started
// from the file it left behind, and the request fails with ERROR_DEVICE_NOT_CONNECTED.
DRIVER_HANDLE OpenDriver(const char* devicePath, DWORD* error = nullptr, bool (*installed)() = nullptr);
// Why the calling thread's last attempt to reach the host (OpenDriver, or a request that found the
// connection broken) could not start it, in the host's or the system's own words ("cannot write a
// file beside /root/run/driver.pid: No space left on device", "busenum.sys: Permission denied");
// empty when that attempt reached a host, found no driver file installed, or was turned away by a
// host at its bound of clients. The attempt itself failed with ERROR_GEN_FAILURE or ERROR_ACCESS_DENIED
// (OpenDriver), or ERROR_DEVICE_NOT_CONNECTED (a request).
std::string LastDriverStartFailure();
// Closes the handle (nullptr is ignored). The host drops the events registered through it.
void CloseDriver(DRIVER_HANDLE handle);

// Sends one control request and waits for its answer (the host never leaves one pending).
// Returns 0 or a Windows error code: ERROR_INVALID_HANDLE for a null handle,
// ERROR_INVALID_PARAMETER for sizes above kMaxDriverTransfer, ERROR_DEVICE_NOT_CONNECTED (1167)
// when the host went away, ERROR_SEM_TIMEOUT (121) when it did not answer within 10 s,
// ERROR_INVALID_DATA when its reply would not fit outBuffer (nothing is copied then), else what
// the host answered; ERROR_INVALID_DATA too, with the connection dropped, when the reply claims
// more than any request may carry; ERROR_NOT_ENOUGH_MEMORY when the request cannot be copied.
// No exception leaves it. *bytesReturned (may be null) gets the count the host reports, as a driver
// does: for IOCTL_VIRCOM_WRITE the data bytes accepted, for IOCTL_VIRCOM_READ the header and data
// (the data alone on 9x), else the bytes returned. Callers check it against their own buffers.
// Never more than outSize bytes are written to outBuffer.
// When the connection broke (the host was restarted, or an exchange failed half-way), the handle
// reconnects before sending (starting the host when none runs, unless OpenDriver's installed says
// the driver was uninstalled) and makes the event registrations that it holds again: the host ties
// registrations to the connection that made them. A host started anew has no ports yet, so there
// they fail until the ports are plugged in again and registered by their program (as after a
// reboot).
DWORD DeviceIoControl(DRIVER_HANDLE handle, DWORD code, const void* inBuffer, DWORD inSize, void* outBuffer,
                      DWORD outSize, DWORD* bytesReturned);
// The same, handing an event to the host: the eventfd of a platform event (WinEvent.h
// EventFd(event)) travels with the request (SCM_RIGHTS); the host keeps its own copy and signals
// it by writing to it. For IOCTL_VIRCOM_REG_EVENT and IOCTL_VIRCOM_REG_SET_EVENT.
DWORD DeviceIoControlWithEvent(DRIVER_HANDLE handle, DWORD code, const void* inBuffer, DWORD inSize, void* outBuffer,
                               DWORD outSize, DWORD* bytesReturned, HANDLE event);

// Port streams. A program that is the one reader of its ports (the manager) turns them on for its
// handle: from then on IOCTL_VIRCOM_READ, IOCTL_VIRCOM_WRITE and IOCTL_VIRCOM_WRITTEN_COUNT for a
// port are answered from the port's pty, which the host lends (IOCTL_VELTO_OPEN_STREAM, asked for
// on the port's first such request), without a request to the host: the replies keep their layout,
// but a written count tells the application's bytes as written (the escapes of 0xFA show once
// read), a read takes no more of the application's bytes than its room carries coded (a small
// room may get fewer than it could hold), and a write the pty does not take at once goes to the
// host, which writes it as the application reads. The port's data event, registered through the handle, also waits on the pty
// itself. A port whose stream is refused or ends is served by plain requests (a refused port is
// asked again after a second). Any thread; a read and a write of different threads on one port do
// not wait for each other.
void EnablePortStreams(DRIVER_HANDLE handle, bool on);
// Drops the handle's stream of COM n (the number now names another port, or none).
void ForgetPortStream(DRIVER_HANDLE handle, std::uint32_t comNum);

// ---- Port helpers for the rest of the platform -----------------------------------------------

// Can the port be opened exclusively? port: "COM5", "\\.\COM5" or "COM5:". ERROR_SUCCESS when its
// DOS device exists and no process other than the driver host holds its target open;
// ERROR_ACCESS_DENIED when another process has it open (the port is in use);
// ERROR_FILE_NOT_FOUND when there is no such DOS device.
DWORD TryOpenComExclusive(const char* port);
// TryOpenComExclusive's answer for each port, from one look at every process for all of them
// (the look costs the same for one port as for 255).
std::vector<DWORD> TryOpenComsExclusive(const std::vector<std::string>& ports);

// Waits until the driver host that serves the system root ends, or stopEvent (a platform event)
// is signalled, or lookEvent (an auto-reset event, may be null) is signalled, or timeoutMs passed
// (negative: no time-out). The wait holds a connection of its own, which the host never answers
// unasked: it turns readable exactly when the host goes. 0: the host is gone (or none answered at
// the call); 1: stopEvent was signalled (or the wait could not be set up); 2: the host refused the
// connection (too many clients) and runs on; 3 (kHostWaitLook): lookEvent was signalled (and is
// reset) or the time-out passed, with the host running. Any thread; nothing is started.
constexpr int kHostWaitLook = 3;
int WaitDriverHostGone(HANDLE stopEvent, HANDLE lookEvent = nullptr, int timeoutMs = -1);

// Ends the driver host of the system root, as a shutdown does (bounded wait: a few seconds).
// True when no host runs afterwards. The next OpenDriver starts a new one, which clears the
// volatile registry as after a reboot. Any process.
bool StopDriverHost();

// Where the host listens, its lock and pid files (under the system root).
std::string DriverSocketPath();
std::string DriverPidPath();
// The process id the running host wrote to DriverPidPath(); -1 when there is none to read (a
// FIFO or device in its place is never opened).
long ReadDriverPid();
// The host's own: writes this process's id to DriverPidPath() by the stored-file rules (nothing
// that is no regular file is written through or replaced; a failed write leaves no part of a
// file). False with errno and a reason in *why.
bool WriteDriverPidFile(std::string* why);
// The host's own, at its end: removes DriverPidPath() only when it is a regular file that still
// names this process; anything else standing there is not the host's to remove.
void RemoveDriverPidFile();
std::string DriverLockPath();
// The installed driver file that the host is started from: busenum.sys (NT) or serial3.vxd (9x).
std::string InstalledDriverFile(bool vxd);
