// Pivenna's driver handle and the driver's data, event, time-out and line-settings requests.
// Any thread, except InitDevice, which the caller runs before other threads use the driver.
#include "DriverRequests.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "DebugPrint.h"
#include "DeviceInstall.h"
#include "DosDevice.h"
#include "DriverWire.h"
#include "FailureText.h"
#include "OsVersion.h"
#include "Pivenna.h"
#include "PortContract.h"
#include "Registry.h"
#include "WinError.h"
#include "WinErrorText.h"

namespace {

constexpr int kErrorOutOfMemory = 14;
constexpr std::uint32_t kReadCap = 16u * 1024 * 1024;  // a read never asks for more than this

// {D35F7840-6A0C-11D2-B841-00C04FAD5171}
constexpr GUID kDriverInterface = {0xD35F7840, 0x6A0C, 0x11D2, {0xB8, 0x41, 0x00, 0xC0, 0x4F, 0xAD, 0x51, 0x71}};

// The process-wide driver state; closed when the library is unloaded.
struct DriverState {
  DRIVER_HANDLE handle = nullptr;
  HDEVINFO interfaceList = INVALID_HANDLE_VALUE;
  int com127 = -1;       // Windows 9x: held open for the life of the process
  bool streams = false;  // UsePortStreams, for every handle InitDevice opens

  void CloseHandleOnly() {
    CloseDriver(handle);
    handle = nullptr;
  }
  ~DriverState() {
    CloseHandleOnly();
    if (interfaceList != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(interfaceList);
    if (com127 >= 0) ::close(com127);
  }
};

DriverState& State() {
  static DriverState state;
  return state;
}

void Put32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint32_t Get32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A request block of size bytes for a data request. Reads and writes run for every chunk of every
// port (the manager's reader threads and window thread), so a thread keeps one block for the
// usual sizes instead of allocating and zeroing one per call; larger blocks live in *large.
// Throws std::bad_alloc.
unsigned char* RequestBlock(std::size_t size, std::vector<unsigned char>* large) {
  constexpr std::size_t kKept = 1u << 20;
  if (size > kKept) {
    large->resize(size);
    return large->data();
  }
  thread_local std::vector<unsigned char> kept;
  if (kept.size() < size) kept.resize(size);
  return kept.data();
}

// ComNum travels in 32 bits; a wider number would alias a real port.
bool FitsRequest(unsigned long comNum) { return comNum <= 0xFFFFFFFFul; }

int SendEightByteRequest(DWORD code, unsigned long comNum, std::uint32_t second, HANDLE event) {
  if (!FitsRequest(comNum)) return ERROR_INVALID_PARAMETER;
  unsigned char block[8];
  Put32(block, static_cast<std::uint32_t>(comNum));
  Put32(block + 4, second);
  DWORD n = 0;
  if (event) return static_cast<int>(DeviceIoControlWithEvent(State().handle, code, block, 8, nullptr, 0, &n, event));
  return static_cast<int>(DeviceIoControl(State().handle, code, block, 8, nullptr, 0, &n));
}

// What the driver can match an event by: the low 32 bits of the handle, as on 32-bit Windows.
std::uint32_t EventTag(void* event) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(event)); }

// A driver that runs but serves no more programs, or one that is installed but cannot be started,
// is no missing driver: the caller is told why.
void TellRefusal(DWORD error) {
  if (error == velto::wire::kErrorTooManyClients)
    pivenna::SetFailureText("the driver refused the connection: too many clients");
  else if (error != 0)
    pivenna::SetDriverStartFailureText();
}

// Whether the driver is installed on the NT family, decided in this one place for InitDevice and
// IsVirtualComDriverInstalled: its device interface is present, which it is from the bus device's
// installation until the driver is uninstalled (the driver file alone, which an uninstall leaves,
// does not count). On Installed, *list holds the caller's interface list and *path the device path
// to open.
enum class DriverPresence { Installed, Missing, Unknown };

DriverPresence FindDriverInterface(HDEVINFO* list, std::string* path) {
  *list = SetupDiGetClassDevs(&kDriverInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (*list == INVALID_HANDLE_VALUE) {
    velto::DebugPrintf("SetupDiGetClassDevs failed: %x\n", static_cast<unsigned>(GetLastError()));
    return DriverPresence::Unknown;
  }
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  DWORD required = 0;
  if (SetupDiEnumDeviceInterfaces(*list, nullptr, &kDriverInterface, 0, &iface) &&
      (SetupDiGetDeviceInterfaceDetail(*list, &iface, nullptr, 0, &required, nullptr), required != 0)) {
    std::vector<char> buffer(required + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA);
    if (SetupDiGetDeviceInterfaceDetail(*list, &iface, detail, static_cast<DWORD>(buffer.size()), nullptr, nullptr)) {
      *path = detail->DevicePath;
      return DriverPresence::Installed;
    }
  }
  SetupDiDestroyDeviceInfoList(*list);
  *list = INVALID_HANDLE_VALUE;
  return DriverPresence::Missing;
}

int OpenNtDriver(DriverState& s) {
  HDEVINFO list = INVALID_HANDLE_VALUE;
  std::string path;
  const DriverPresence presence = FindDriverInterface(&list, &path);
  if (presence == DriverPresence::Unknown) {
    // A device store that cannot be read says nothing about the driver: offering to install it
    // again would be wrong when it is installed.
    const DWORD error = GetLastError();
    // A hive that is damaged or cannot be read is named with its reason, in the words that fit it.
    velto::RegistryFileProblem problem;
    const std::string why = error == ERROR_BADDB && velto::RegistryFileProblemOf(HKEY_LOCAL_MACHINE, "SYSTEM", &problem)
                                ? problem.Text()
                                : "the device store of the system cannot be read (" + velto::WinErrorText(error) + ")";
    pivenna::SetFailureText("Whether the virtual serial port driver is installed cannot be told: " + why);
    return 1;
  }
  if (presence != DriverPresence::Installed) return 1;
  DWORD error = 0;
  // The handle starts the driver again when it finds it gone, as long as it is still installed.
  s.handle = OpenDriver(path.c_str(), &error, [] { return IsVirtualComDriverInstalled() != 0; });
  if (!s.handle) {
    TellRefusal(error);
    SetupDiDestroyDeviceInfoList(list);
    return 1;
  }
  if (s.interfaceList != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(s.interfaceList);
  s.interfaceList = list;
  return 0;
}

int Open9xDriver(DriverState& s) {
  if (s.com127 < 0) {
    // Held for the life of the process, as the VxD's own port; a missing port is no failure.
    const std::string path = velto::DosDevicePath("COM127");
    s.com127 = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  DWORD error = 0;
  s.handle = OpenDriver(kVxdPath, &error);
  TellRefusal(error);
  return s.handle ? 0 : 1;
}

}  // namespace

namespace pivenna {

DRIVER_HANDLE DriverHandle() { return State().handle; }

bool DriverIsWin9x() { return velto::IsWindows9xFamily(); }

}  // namespace pivenna

extern "C" {

PIVENNA_API int InitDevice(void) try {
  DriverState& s = State();
  pivenna::ClearFailureText();
  s.CloseHandleOnly();
  const int result = pivenna::DriverIsWin9x() ? Open9xDriver(s) : OpenNtDriver(s);
  EnablePortStreams(s.handle, s.streams);
  return result;
} catch (...) {
  return 1;
}

PIVENNA_API int STDCALL stdInitDevice(void) { return InitDevice(); }

PIVENNA_API int IsVirtualComDriverInstalled(void) try {
  // The VxD has no device that its installation adds and its removal takes away.
  if (pivenna::DriverIsWin9x()) return -1;
  HDEVINFO list = INVALID_HANDLE_VALUE;
  std::string path;
  const DriverPresence presence = FindDriverInterface(&list, &path);
  if (list != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(list);
  if (presence == DriverPresence::Unknown) return -1;
  return presence == DriverPresence::Installed ? 1 : 0;
} catch (...) {
  return -1;
}

PIVENNA_API void UsePortStreams(int on) {
  DriverState& s = State();
  s.streams = on != 0;
  EnablePortStreams(s.handle, s.streams);
}

PIVENNA_API int ReadFromCom(unsigned long ComNum, unsigned long* length, unsigned char* buffer) try {
  if (!length) return ERROR_INVALID_PARAMETER;
  const unsigned long wanted = *length;
  *length = 0;
  if (!FitsRequest(ComNum) || (wanted && !buffer)) return ERROR_INVALID_PARAMETER;
  // The room asked for is capped, so length + 8 cannot overflow and the request stays bounded.
  const std::uint32_t room = wanted > kReadCap ? kReadCap : static_cast<std::uint32_t>(wanted);
  std::vector<unsigned char> large;
  unsigned char* request = nullptr;
  try {
    request = RequestBlock(std::size_t{room} + 8, &large);
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  Put32(request, static_cast<std::uint32_t>(ComNum));
  Put32(request + 4, room);
  DWORD reported = 0;
  const DWORD error = DeviceIoControl(State().handle, IOCTL_VIRCOM_READ, request, 8, request, room + 8, &reported);
  if (error != 0) return static_cast<int>(error);
  // Never trust the count beyond the buffer: the data lies after the header, at most room bytes.
  std::uint32_t count = 0;
  if (pivenna::DriverIsWin9x()) {
    count = reported;
  } else if (reported > 8) {
    count = reported - 8;
  }
  if (count > room) return ERROR_INVALID_DATA;
  if (count) std::memcpy(buffer, request + 8, count);
  *length = count;
  return 0;
} catch (...) {
  if (length) *length = 0;
  return kErrorOutOfMemory;
}

PIVENNA_API unsigned long WriteToCom(unsigned long ComNum, unsigned long* length, unsigned char* data) try {
  if (!length) return ERROR_INVALID_PARAMETER;
  const unsigned long size = *length;
  if (!FitsRequest(ComNum) || (size && !data) || size > kMaxDriverTransfer) {
    *length = 0;
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<unsigned char> large;
  unsigned char* request = nullptr;
  try {
    request = RequestBlock(size + 8, &large);
  } catch (const std::bad_alloc&) {
    *length = 0;
    return kErrorOutOfMemory;
  }
  Put32(request, static_cast<std::uint32_t>(ComNum));
  Put32(request + 4, static_cast<std::uint32_t>(size));
  if (size) std::memcpy(request + 8, data, size);
  DWORD accepted = 0;
  const DWORD error =
      DeviceIoControl(State().handle, IOCTL_VIRCOM_WRITE, request, static_cast<DWORD>(size + 8), nullptr, 0, &accepted);
  if (error != 0) {
    *length = 0;
    return error;
  }
  *length = accepted > size ? size : accepted;
  return 0;
} catch (...) {
  if (length) *length = 0;
  return kErrorOutOfMemory;
}

PIVENNA_API int GetWrittenCount(unsigned long ComNum, unsigned long* count) try {
  if (!count || !FitsRequest(ComNum)) return ERROR_INVALID_PARAMETER;
  // The count comes back in the reply; no address of the caller crosses to the driver.
  unsigned char block[8];
  Put32(block, static_cast<std::uint32_t>(ComNum));
  Put32(block + 4, 0);
  DWORD n = 0;
  const DWORD error = DeviceIoControl(State().handle, IOCTL_VIRCOM_WRITTEN_COUNT, block, 8, block, 8, &n);
  if (error != 0) return static_cast<int>(error);
  if (n < 8) return ERROR_INVALID_DATA;
  *count = Get32(block + 4);
  return 0;
} catch (...) {
  return kErrorOutOfMemory;
}

PIVENNA_API int RegEvent(unsigned long ComNum, void* event) try {
  if (!event) return ERROR_INVALID_HANDLE;
  return SendEightByteRequest(IOCTL_VIRCOM_REG_EVENT, ComNum, EventTag(event), event);
} catch (...) {
  return kErrorOutOfMemory;
}

PIVENNA_API int UnRegEvent(unsigned long ComNum) try {
  return SendEightByteRequest(IOCTL_VIRCOM_UNREG_EVENT, ComNum, 0, nullptr);
} catch (...) {
  return kErrorOutOfMemory;
}

PIVENNA_API int RegSetEvent(unsigned long ComNum, void* event) try {
  if (!event) return ERROR_INVALID_HANDLE;
  return SendEightByteRequest(IOCTL_VIRCOM_REG_SET_EVENT, ComNum, EventTag(event), event);
} catch (...) {
  return kErrorOutOfMemory;
}

PIVENNA_API int UnRegSetEvent(unsigned long ComNum, void* event) try {
  return SendEightByteRequest(IOCTL_VIRCOM_UNREG_SET_EVENT, ComNum, EventTag(event), nullptr);
} catch (...) {
  return kErrorOutOfMemory;
}

static int TimeoutRequest(DWORD code, unsigned long* ms) try {
  if (!ms) return -1;
  unsigned char v[4];
  Put32(v, static_cast<std::uint32_t>(*ms));
  DWORD n = 0;
  const DWORD error = DeviceIoControl(State().handle, code, v, 4, v, 4, &n);
  if (error != 0) return static_cast<int>(error);
  if (n >= 4) *ms = Get32(v);
  return 0;
} catch (...) {
  return kErrorOutOfMemory;
}

PIVENNA_API int GetReadExtendTimeout(unsigned long* ms) { return TimeoutRequest(IOCTL_VIRCOM_GET_READ_EXTEND, ms); }

PIVENNA_API int SetReadExtendTimeout(unsigned long* ms) { return TimeoutRequest(IOCTL_VIRCOM_SET_READ_EXTEND, ms); }

PIVENNA_API int GetSetParam(_Set_Param* param) try {
  // Nothing to ask for: an error, so the caller cannot take it for filled settings.
  if (!param || param->ComNum == 0) return ERROR_INVALID_PARAMETER;
  DWORD n = 0;
  return static_cast<int>(
      DeviceIoControl(State().handle, IOCTL_VIRCOM_SET_PARAM, param, sizeof *param, param, sizeof *param, &n));
} catch (...) {
  return kErrorOutOfMemory;
}

PIVENNA_API int ComGetParam(_COM_GET_PARAMETER* param) try {
  if (!param || param->ComNum == 0) return -1;
  DWORD n = 0;
  return static_cast<int>(
      DeviceIoControl(State().handle, IOCTL_VIRCOM_GET_PARAM, param, sizeof *param, param, sizeof *param, &n));
} catch (...) {
  return kErrorOutOfMemory;
}

PIVENNA_API int Win9xGetSetParam(_DEV_PARAM* param) try {
  if (!param || param->ComNum == 0) return -1;
  DWORD n = 0;
  return static_cast<int>(
      DeviceIoControl(State().handle, IOCTL_VIRCOM_GET_PARAM, param, sizeof *param, param, sizeof *param, &n));
} catch (...) {
  return kErrorOutOfMemory;
}

PIVENNA_API int GetComPara(int ComNum, int* baud, int* dataBits, int* parity, int* stopBits) try {
  if (ComNum <= 0 || !baud || !dataBits || !parity || !stopBits) return 0;
  if (pivenna::DriverIsWin9x()) {
    _DEV_PARAM p{};
    p.ComNum = static_cast<std::uint32_t>(ComNum);
    if (Win9xGetSetParam(&p) != 0) return 0;
    *baud = static_cast<int>(p.dcb.BaudRate);
    *dataBits = p.dcb.ByteSize;
    *parity = p.dcb.Parity;
    *stopBits = p.dcb.StopBits;
    return 1;
  }
  _COM_GET_PARAMETER p{};
  p.ComNum = static_cast<std::uint32_t>(ComNum);
  if (ComGetParam(&p) != 0) return 0;
  *baud = static_cast<int>(p.BaudRate);
  *dataBits = p.DataBits;
  *parity = p.Parity;
  *stopBits = p.StopBits;
  return 1;
} catch (...) {
  return 0;
}

}  // extern "C"
