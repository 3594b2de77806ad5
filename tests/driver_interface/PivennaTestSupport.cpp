/*
 * Builds the sandbox the driver-interface tests run in and reads back what Pivenna left in it.
 * ProgramFolder copies the install probe and libPivenna.so into a fresh folder, links in the
 * driver package, and Run executes the probe and takes its result= value. DriverHostPid and
 * StopDriverHost find the host through its pid file and probe it with signal 0, and TempRoot's
 * destructor stops any host a test started. The remaining helpers seed or query COM port state in
 * the registry, the COM database, device lists, the profile and DOS device names.
 */
#include "PivennaTestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ComDB.h"
#include "DeviceInstall.h"
#include "DosDevice.h"
#include "DriverChannel.h"
#include "Registry.h"
#include "TestTimeouts.h"
#include "WinProfile.h"

namespace fs = std::filesystem;

namespace pivenna_test {

namespace {

// mkdtemp rewrites the trailing XXXXXX in place, so the template is copied into a writable,
// NUL-terminated buffer. On failure the result is an empty path.
std::string MakeTempDir(const char* pattern) {
  std::string templ = (fs::temp_directory_path() / pattern).string();
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back(0);
  if (::mkdtemp(buffer.data()) == nullptr) return {};
  return buffer.data();
}

// Signal 0 only checks the process. EPERM means it exists under another user, so it still counts
// as alive. Zero or a negative pid would address process groups, hence the pid > 0 test first.
bool ProcessAlive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

// A set, non-empty VELTO_BIN_DIR overrides the build-time location.
std::string BinDir() {
  const char* env = std::getenv("VELTO_BIN_DIR");
  return env && *env ? env : std::string(PIVENNA_TEST_BIN_DIR) + "/../bin";
}

std::string ReadFile(const std::string& path) { return velto_test::ReadWholeFile(path); }

TempRoot::TempRoot() : m_root("pivenna-root") {}

// The stop is checked with EXPECT, so a host that will not die fails the test that started it.
TempRoot::~TempRoot() {
  // The library keeps its handle to the stopped host until the next test's InitDevice; the root
  // itself goes with m_root.
  EXPECT_TRUE(StopDriverHost());
}

// A missing file, unparsable content or a dead process all give -1, so a stale pid file reads as
// no host.
long DriverHostPid() {
  std::FILE* f = std::fopen(DriverPidPath().c_str(), "r");
  if (!f) return -1;
  long pid = -1;
  if (std::fscanf(f, "%ld", &pid) != 1) pid = -1;
  std::fclose(f);
  return ProcessAlive(pid) ? pid : -1;
}

// Returns true at once when no host is found. Otherwise it sends SIGTERM and polls every 20 ms
// until kStopTimeout, then sends SIGKILL and waits 100 ms once before the final check.
bool StopDriverHost() {
  const long pid = DriverHostPid();
  if (pid <= 0) return true;
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + velto_test::kStopTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ProcessAlive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return !ProcessAlive(pid);
}

ProgramFolder::ProgramFolder() : m_path(MakeTempDir("pivenna-prog-XXXXXX")) {
  const fs::path bin = BinDir();
  const fs::path dir = m_path;
  std::error_code ec;
  // Copies, not links: the probe finds its folder and libPivenna.so through its real path.
  fs::copy_file(fs::path(PIVENNA_TEST_BIN_DIR) / "pivenna_install_probe", dir / "probe", ec);
  EXPECT_FALSE(ec) << ec.message();
  fs::copy_file(bin / "libPivenna.so", dir / "libPivenna.so", ec);
  EXPECT_FALSE(ec) << ec.message();
  // Errors from create_symlink are not checked here, so a package file absent from BinDir simply
  // leaves no link.
  for (const char* folder : {"win2000", "winxp", "win2003"}) {
    fs::create_directories(dir / folder);
    for (const char* file : {"Calvoria.inf", "Mirenta.inf", "busenum.sys"})
      fs::create_symlink(bin / folder / file, dir / folder / file, ec);
  }
  for (const char* file : {"install.exe", "serial3.vxd", "reg"}) fs::create_symlink(bin / file, dir / file, ec);
}

ProgramFolder::~ProgramFolder() {
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

void ProgramFolder::Remove(const std::string& relative) const {
  std::error_code ec;
  fs::remove(fs::path(m_path) / relative, ec);
}

// The entry is removed first so that a link into the package is replaced by a real file instead of
// the text being written through the link into BinDir.
void ProgramFolder::Write(const std::string& relative, const std::string& text) const {
  Remove(relative);
  std::ofstream(fs::path(m_path) / relative) << text;
}

int ProgramFolder::Run(const std::string& command) const {
  // The path is quoted, and stderr is merged so that a failure message shows what the probe
  // printed. -1000 marks a probe that gave no result.
  const std::string line = "'" + m_path + "/probe' " + command + " 2>&1";
  std::FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return -1000;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  ::pclose(pipe);
  // The last result= is taken and atoi parses the digits that follow its seven characters, so
  // "result=3\n" gives 3.
  const size_t at = output.rfind("result=");
  if (at == std::string::npos) {
    ADD_FAILURE() << "probe printed: " << output;
    return -1000;
  }
  return std::atoi(output.c_str() + at + 7);
}

void ClaimComDb(int n) {
  HCOMDB db = nullptr;
  ASSERT_EQ(ComDBOpen(&db), ERROR_SUCCESS);
  ComDBClaimPort(db, static_cast<DWORD>(n), TRUE, nullptr);
  ComDBClose(db);
}

// Port n is bit (n-1)%8 of byte (n-1)/8: COM10 is byte 1, bit 1. The 32 bytes cover ports 1 to
// 256. If the database cannot be opened, the port reports as unclaimed.
bool ComDbClaimed(int n) {
  HCOMDB db = nullptr;
  if (ComDBOpen(&db) != ERROR_SUCCESS) return false;
  BYTE bits[32] = {};
  ComDBGetCurrentPortUsage(db, bits, 32, CDB_REPORT_BITS, nullptr);
  ComDBClose(db);
  return (bits[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

void SetSerialComm(const std::string& valueName, const std::string& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size includes the terminating NUL, as REG_SZ data expects.
  RegSetValueEx(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                static_cast<DWORD>(data.size() + 1));
  RegCloseKey(key);
}

std::string SerialCommData(const std::string& valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  char data[256] = {};
  // One byte short of the zeroed buffer, so the result stays NUL-terminated. A missing key or
  // value gives "", the same as an empty value.
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  LONG rc = RegQueryValueEx(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(data) : std::string();
}

void SeedPortsDevice(const std::string& instanceId, const std::string& friendlyName, const std::string& portName,
                     bool present) {
  velto::DeviceRecord record;
  record.instanceId = instanceId;
  record.classGuid = GUID_DEVCLASS_PORTS;
  record.className = "Ports";
  record.hardwareIds = {"*PNP0501"};
  record.deviceDesc = "Communications Port";
  record.friendlyName = friendlyName;
  ASSERT_EQ(velto::InstallDevice(record, present), ERROR_SUCCESS);
  HKEY key = nullptr;
  const std::string path = "SYSTEM\\CurrentControlSet\\Enum\\" + instanceId + "\\Device Parameters";
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueEx(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName.c_str()),
                static_cast<DWORD>(portName.size() + 1));
  RegCloseKey(key);
}

// Seeds all three places a real port appears: the COM database claim, a Ports device named after
// it, and SERIALCOMM. For n=1 that is \Device\Serial0 mapped to COM1.
void SeedRealPort(int n) {
  const std::string com = "COM" + std::to_string(n);
  ClaimComDb(n);
  SeedPortsDevice("ACPI\\PNP0501\\" + std::to_string(n), "Communications Port (" + com + ")", com, true);
  SetSerialComm("\\Device\\Serial" + std::to_string(n - 1), com);
}

std::vector<std::string> PortsFriendlyNames() {
  std::vector<std::string> names;
  // Without DIGCF_PRESENT the list includes Ports devices that are not present.
  HDEVINFO list = SetupDiGetClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
  if (list == INVALID_HANDLE_VALUE) return names;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    char name[256] = {};
    if (SetupDiGetDeviceRegistryProperty(list, &device, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(name),
                                         sizeof name - 1, nullptr))
      names.push_back(name);
  }
  SetupDiDestroyDeviceInfoList(list);
  return names;
}

std::string PortNameOfDevice(int n) {
  // The closing parenthesis keeps n=1 from matching "(COM11)". The loop stops at the first device
  // whose PortName is read, and devices without a readable key are skipped.
  const std::string suffix = "(COM" + std::to_string(n) + ")";
  std::string result;
  HDEVINFO list = SetupDiGetClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
  if (list == INVALID_HANDLE_VALUE) return result;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; result.empty() && SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    char name[256] = {};
    if (!SetupDiGetDeviceRegistryProperty(list, &device, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(name),
                                          sizeof name - 1, nullptr))
      continue;
    const std::string text = name;
    if (text.size() < suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    HKEY key = SetupDiOpenDevRegKey(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) continue;
    char port[64] = {};
    DWORD size = sizeof port - 1;
    if (RegQueryValueEx(key, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(port), &size) == ERROR_SUCCESS)
      result = port;
    RegCloseKey(key);
  }
  SetupDiDestroyDeviceInfoList(list);
  return result;
}

std::string PortsProfileEntry(int n) {
  char value[301] = {};
  const std::string key = "COM" + std::to_string(n) + ":";
  // Reads at most 300 characters into the 301-byte buffer, with "" as the default for a missing
  // entry.
  GetProfileString("Ports", key.c_str(), "", value, 300);
  return value;
}

bool DosNameExists(int n) {
  char target[1024];
  // A non-zero return means the name maps to a target.
  return QueryDosDevice(("COM" + std::to_string(n)).c_str(), target, sizeof target) != 0;
}

}  // namespace pivenna_test
