// Installing and removing the virtual serial port driver: the bus device "root\busenum" with its
// driver on the NT family, the VxD and its set-up program on Windows 98/Me.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CaseInsensitive.h"
#include "DriverInstall.h"
#include "FailureText.h"
#include "LegacyPorts.h"
#include "OsVersion.h"
#include "Pivenna.h"
#include "PortSupport.h"
#include "ShellStart.h"
#include "SystemFolders.h"
#include "SystemRoot.h"
#include "WinLastError.h"

using namespace pivenna;

namespace pivenna {

namespace {

int Fail(std::string why) {
  SetFailureText(std::move(why));
  return 2;
}

// The driver file is what the driver host is started from: an installation without it is none.
int FailCopy(const std::string& from, const std::string& to) {
  const int error = errno;
  return Fail("Cannot copy " + from + " to " + to + ": " + std::strerror(error));
}

// The calling program's folder with its trailing separator; empty when it cannot be named.
std::string ProgramFolder() {
  std::string dir = velto::ProgramDir();
  if (dir.find('/') == std::string::npos) return {};
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string SystemFolderFile(const char* relative) {
  char systemDir[1024] = {};
  UINT length = GetSystemDirectory(systemDir, sizeof systemDir);
  if (length == 0 || length >= sizeof systemDir) return {};
  std::string path = systemDir;
  if (path.back() != '/') path += '/';
  return path + relative;
}

// A multi-string of one entry: the text and two zero characters.
std::vector<BYTE> MultiString(const char* text) {
  std::vector<BYTE> bytes(text, text + std::strlen(text));
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Reads a device's hardware id list, growing the buffer to the size asked for. false with the
// last error set when it cannot be read.
bool ReadHardwareIds(HDEVINFO list, SP_DEVINFO_DATA* device, std::vector<BYTE>& ids) {
  ids.assign(256, 0);
  for (;;) {
    DWORD required = 0;
    DWORD type = 0;
    if (SetupDiGetDeviceRegistryProperty(list, device, SPDRP_HARDWAREID, &type, ids.data(),
                                         static_cast<DWORD>(ids.size() - 2), &required)) {
      return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= ids.size() - 2) return false;
    ids.assign(required + 2, 0);
  }
}

bool HardwareIdsContain(const std::vector<BYTE>& ids, const char* id, bool ignoreCase) {
  const char* entry = reinterpret_cast<const char*>(ids.data());
  const char* end = entry + ids.size();
  while (entry < end && *entry != 0) {
    if (ignoreCase ? velto::EqualNoCase(entry, id) : std::strcmp(entry, id) == 0) return true;
    entry += std::strlen(entry) + 1;
  }
  return false;
}

}  // namespace

bool FindDeviceByHardwareId(const char* hardwareId) {
  HDEVINFO list = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (list == INVALID_HANDLE_VALUE || list == nullptr) return false;
  bool found = false;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  std::vector<BYTE> ids;
  // The walk ends with ERROR_NO_MORE_ITEMS when every device was read; any other error is a
  // failed search, which the caller tells apart by the last error.
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    if (!ReadHardwareIds(list, &device, ids)) {
      if (GetLastError() == ERROR_INVALID_DATA) continue;  // a device without hardware ids
      break;
    }
    if (HardwareIdsContain(ids, hardwareId, false)) {
      found = true;
      break;
    }
  }
  const DWORD lastError = found ? ERROR_SUCCESS : GetLastError();
  SetupDiDestroyDeviceInfoList(list);
  SetLastError(lastError);
  return found;
}

bool InstallRootDevice(const char* hardwareId, const char* infPath, BOOL* restart) {
  GUID classGuid{};
  char className[33] = {};
  if (!SetupDiGetINFClass(infPath, &classGuid, className, 32, nullptr)) return false;
  HDEVINFO list = SetupDiCreateDeviceInfoList(&classGuid, nullptr);
  if (list == INVALID_HANDLE_VALUE || list == nullptr) return false;
  bool ok = false;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  if (SetupDiCreateDeviceInfo(list, className, &classGuid, nullptr, nullptr, DICD_GENERATE_ID, &device)) {
    const std::vector<BYTE> ids = MultiString(hardwareId);
    if (SetupDiSetDeviceRegistryProperty(list, &device, SPDRP_HARDWAREID, ids.data(), static_cast<DWORD>(ids.size())) &&
        SetupDiCallClassInstaller(DIF_REGISTERDEVICE, list, &device)) {
      if (UpdateDriverForPlugAndPlayDevices(nullptr, hardwareId, infPath, INSTALLFLAG_FORCE, restart)) {
        ok = true;
      } else {
        // A bus device without its driver would be found and "updated" by the next install.
        SetupDiCallClassInstaller(DIF_REMOVE, list, &device);
      }
    }
  }
  SetupDiDestroyDeviceInfoList(list);
  return ok;
}

int InstallBusDriver(const char* infPath, const char* hardwareId) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(infPath, ec)) return 2;
  BOOL restart = FALSE;
  if (FindDeviceByHardwareId(hardwareId)) {
    if (!UpdateDriverForPlugAndPlayDevices(nullptr, hardwareId, infPath, INSTALLFLAG_FORCE, &restart)) return 2;
    return restart ? 1 : 0;
  }
  if (GetLastError() != ERROR_NO_MORE_ITEMS) return 2;
  if (!InstallRootDevice(hardwareId, infPath, &restart)) return 2;
  return restart ? 1 : 0;
}

int InstallDriverFromFolder(const char* folderName) {
  const std::string programFolder = ProgramFolder();
  if (programFolder.empty()) return 2;
  const std::string folder = programFolder + folderName + "/";
  // Nothing is put into a root that others may change.
  if (std::string why; !velto::SystemRootUsable(&why)) return Fail(why);
  if (InitDevice() == 0) return 3;

  const std::string portInf = folder + "Calvoria.inf";
  // The first copy adds the INF when it is new, the second refreshes an older copy of it.
  SetupCopyOEMInf(portInf.c_str(), nullptr, SPOST_NONE, SP_COPY_NOOVERWRITE, nullptr, 0, nullptr, nullptr);
  SetupCopyOEMInf(portInf.c_str(), nullptr, SPOST_NONE, SP_COPY_REPLACEONLY, nullptr, 0, nullptr, nullptr);

  const std::string target = SystemFolderFile("drivers/busenum.sys");
  if (target.empty()) return Fail("No system folder under the system root " + velto::SystemRoot());
  if (!CopyFile((folder + "busenum.sys").c_str(), target.c_str(), FALSE))
    return FailCopy(folder + "busenum.sys", target);

  const int result = InstallBusDriver((folder + "Mirenta.inf").c_str(), kBusHardwareId);
  if (result == 2 && !HasFailureText()) SetFailureText("The bus driver could not be installed from " + folder);
  return result;
}

int InstallLegacyDriver() {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return 2;
  if (std::string why; !velto::SystemRootUsable(&why)) return Fail(why);
  const std::string target = SystemFolderFile("serial3.vxd");
  const bool copied = !target.empty() && CopyFile((folder + "serial3.vxd").c_str(), target.c_str(), FALSE);
  const int copyError = errno;
  // The set-up program is started even when the copy failed; it may find an older VxD in place.
  const std::string installer = folder + "install.exe";
  const std::intptr_t started = ShellOpen(installer.c_str(), folder.c_str());
  if (!copied) {
    errno = copyError;
    return FailCopy(folder + "serial3.vxd", target);
  }
  return started > 32 ? 0 : Fail("Cannot start " + installer);
}

bool RemoveDevicesByHardwareId(const char* hardwareId) {
  HDEVINFO list = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (list == INVALID_HANDLE_VALUE || list == nullptr) return false;
  bool allRemoved = true;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  std::vector<BYTE> ids;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    if (!ReadHardwareIds(list, &device, ids)) continue;
    if (!HardwareIdsContain(ids, hardwareId, true)) continue;
    if (!SetupDiCallClassInstaller(DIF_REMOVE, list, &device)) allRemoved = false;
  }
  SetupDiDestroyDeviceInfoList(list);
  return allRemoved;
}

bool RemoveDriverDevices() {
  bool complete = DeleteAllSerialCommValues();
  complete = RemoveDevicesByHardwareId(velto::ports::kHardwareId) && complete;
  complete = RemoveDevicesByHardwareId(kBusHardwareId) && complete;
  return complete;
}

}  // namespace pivenna

int InstallVirtualComDriver() try {
  ClearFailureText();
  // The extended record first; the Windows 9x family only knows the plain one.
  OSVERSIONINFOEX extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  OSVERSIONINFO plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  DWORD platform = 0;
  DWORD major = 0;
  DWORD minor = 0;
  if (GetVersionEx(&extended)) {
    platform = extended.dwPlatformId;
    major = extended.dwMajorVersion;
    minor = extended.dwMinorVersion;
  } else if (GetVersionEx(&plain)) {
    platform = plain.dwPlatformId;
    major = plain.dwMajorVersion;
    minor = plain.dwMinorVersion;
  } else {
    // The version is kept under the system root: a root that cannot be used hides it.
    if (std::string why; !velto::SystemRootUsable(&why)) return Fail(why);
    return Fail("The Windows version cannot be read from " + velto::SystemRoot() + "/osversion");
  }

  if (platform == VER_PLATFORM_WIN32_WINDOWS) {
    if (major != 4) return 2;
    if (minor == 0) return 4;
    if (minor == 10 || minor == 90) return InstallLegacyDriver();
    return 2;
  }
  if (platform == VER_PLATFORM_WIN32_NT) {
    if (major <= 4) return 4;
    if (major > 5) return 2;
    switch (minor) {
      case 0: return InstallDriverFromFolder("win2000");
      case 1: return InstallDriverFromFolder("winxp");
      case 2: return InstallDriverFromFolder("win2003");
      default: return 2;
    }
  }
  return 4;
} catch (...) {
  return 2;
}

int UninstallVirtualComDriver() try {
  bool complete = true;
  if (IsWin9x()) {
    complete = DeleteLegacyPortKeys();
  } else {
    complete = UninstallVirtualCom(0) == 1;
    complete = RemoveDriverDevices() && complete;
  }
  PnPRefresh();
  return complete ? 1 : 0;
} catch (...) {
  return 0;
}

int STDCALL UninstallDriver() { return UninstallVirtualComDriver(); }
