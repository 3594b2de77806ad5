// Installing and removing the driver from a program folder with the driver package beside it,
// on every Windows version the installation tells apart.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "DeviceInstall.h"
#include "DriverChannel.h"
#include "DriverWire.h"
#include "WinEvent.h"
#include "OsVersion.h"
#include "Pivenna.h"
#include "PivennaTestSupport.h"
#include "Registry.h"
#include "ScopedFullDisk.h"

using namespace pivenna_test;
namespace fs = std::filesystem;

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

int OemInfCount(const TempRoot& root) {
  std::error_code ec;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(root.File("windows/inf"), ec))
    if (entry.path().filename().string().rfind("oem", 0) == 0 && entry.path().extension() == ".inf") ++count;
  return count;
}

// Present devices of every class that list the hardware id.
int DevicesWithHardwareId(const std::string& id) {
  HDEVINFO list = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (list == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    char ids[512] = {};
    if (!SetupDiGetDeviceRegistryProperty(list, &device, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(ids),
                                          sizeof ids - 2, nullptr))
      continue;
    for (const char* entry = ids; *entry; entry += std::strlen(entry) + 1)
      if (strcasecmp(entry, id.c_str()) == 0) ++count;
  }
  SetupDiDestroyDeviceInfoList(list);
  return count;
}

std::string WithReboot(const std::string& inf) {
  std::string text = inf;
  const size_t at = text.find("Reboot=0");
  if (at != std::string::npos) text.replace(at, 8, "Reboot=1");
  return text;
}

}  // namespace

TEST(DriverInstall, XpInstallsFromItsFolderThenReportsInstalled) {
  TempRoot root;
  ProgramFolder program;

  ASSERT_EQ(program.Run("install"), 0);
  EXPECT_TRUE(IsExecutableFile(root.File("system32/drivers/busenum.sys")));
  EXPECT_EQ(OemInfCount(root), 1);
  EXPECT_EQ(DevicesWithHardwareId("root\\busenum"), 1);
  EXPECT_EQ(InitDevice(), 0) << "the installed driver opens";

  // Installed and running: nothing is copied again.
  fs::remove(root.File("system32/drivers/busenum.sys"));
  EXPECT_EQ(program.Run("install"), 3);
  EXPECT_FALSE(fs::exists(root.File("system32/drivers/busenum.sys")));
  EXPECT_EQ(OemInfCount(root), 1);
  EXPECT_EQ(DevicesWithHardwareId("root\\busenum"), 1);
}

TEST(DriverInstall, BusDeviceWithoutARunningDriverIsUpdated) {
  TempRoot root;
  ProgramFolder program;
  ASSERT_EQ(program.Run("install"), 0);
  ASSERT_EQ(InitDevice(), 0);
  // The bus device stays, its driver file is gone and the driver stopped.
  ASSERT_TRUE(pivenna_test::StopDriverHost());
  fs::remove(root.File("system32/drivers/busenum.sys"));
  ASSERT_EQ(InitDevice(), 1);

  EXPECT_EQ(program.Run("install"), 0);
  EXPECT_EQ(DevicesWithHardwareId("root\\busenum"), 1) << "updated, not added again";
  EXPECT_TRUE(IsExecutableFile(root.File("system32/drivers/busenum.sys")));
  EXPECT_EQ(InitDevice(), 0);
}

TEST(DriverInstall, MissingBusInfFailsAfterTheCopies) {
  TempRoot root;
  ProgramFolder program;
  program.Remove("winxp/Mirenta.inf");

  EXPECT_EQ(program.Run("install"), 2);
  EXPECT_EQ(OemInfCount(root), 1);
  EXPECT_TRUE(fs::exists(root.File("system32/drivers/busenum.sys")));
  EXPECT_EQ(DevicesWithHardwareId("root\\busenum"), 0);
}

TEST(DriverInstall, DriverThatAsksForARestartGives1) {
  TempRoot root;
  ProgramFolder program;
  program.Write("winxp/Mirenta.inf", WithReboot(ReadFile(BinDir() + "/winxp/Mirenta.inf")));

  EXPECT_EQ(program.Run("install"), 1);
  EXPECT_EQ(DevicesWithHardwareId("root\\busenum"), 1);
}

TEST(DriverInstall, EachNtVersionUsesItsOwnFolder) {
  struct Case {
    const char* version;
    int result;
  };
  // Only the XP folder lacks its bus INF.
  for (const Case& c : {Case{"2000", 0}, Case{"XP", 2}, Case{"2003", 0}}) {
    TempRoot root;
    ProgramFolder program;
    program.Remove("winxp/Mirenta.inf");
    ASSERT_TRUE(velto::SetOsVersion(c.version));
    EXPECT_EQ(program.Run("install"), c.result) << c.version;
  }
}

TEST(DriverInstall, VersionsWithoutADriverGive4AndUnknownOnes2) {
  struct Case {
    const char* version;
    int result;
  };
  const Case cases[] = {{"95", 4},  {"NT4", 4}, {"win32s", 4},  {"5.3", 2},
                        {"6.0", 2}, {"7", 2},   {"9x 4.50", 2}, {"9x 5.10", 2}};
  for (const Case& c : cases) {
    TempRoot root;
    ProgramFolder program;
    ASSERT_TRUE(velto::SetOsVersion(c.version)) << c.version;
    EXPECT_EQ(program.Run("install"), c.result) << c.version;
    EXPECT_EQ(OemInfCount(root), 0) << c.version;
  }
  TempRoot root;
  ProgramFolder program;
  std::ofstream(root.File("osversion")) << "not a version\n";
  EXPECT_EQ(program.Run("install"), 2) << "the version cannot be read";
}

TEST(DriverInstall, Windows98CopiesTheVxdAndStartsItsInstaller) {
  for (const char* version : {"98", "Me"}) {
    TempRoot root;
    ProgramFolder program;
    ASSERT_TRUE(velto::SetOsVersion(version));

    EXPECT_EQ(program.Run("install"), 0) << version;
    EXPECT_TRUE(fs::exists(root.File("system32/serial3.vxd"))) << version;
    // install.exe runs on its own; it registers the VxD.
    bool registered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!registered && std::chrono::steady_clock::now() < deadline) {
      HKEY key = nullptr;
      registered = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\VxD\\Serial3", 0, KEY_READ,
                                &key) == ERROR_SUCCESS;
      if (registered)
        RegCloseKey(key);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(registered) << version;
  }

  TempRoot root;
  ProgramFolder program;
  ASSERT_TRUE(velto::SetOsVersion("98"));
  program.Remove("install.exe");
  EXPECT_EQ(program.Run("install"), 2);
}

TEST(DriverInstall, UninstallRemovesBusPortsAndPublishedValues) {
  TempRoot root;
  ProgramFolder program;
  SeedRealPort(1);
  ASSERT_EQ(program.Run("install"), 0);
  ASSERT_EQ(InitDevice(), 0);
  SetSerialComm("\\Device\\Serial0", "COM1");  // published again after the driver's start
  ASSERT_EQ(EnumationComNumber(2), 0);
  ASSERT_EQ(DevicesWithHardwareId("Tervosk\\Virtualcom"), 2);
  EXPECT_EQ(IsVirtualComDriverInstalled(), 1);

  EXPECT_EQ(program.Run("uninstall"), 1);
  EXPECT_EQ(IsVirtualComDriverInstalled(), 0);
  // The restart that follows ends the driver; the handle opened before does not start it again
  // from the file the uninstallation left.
  ASSERT_TRUE(pivenna_test::StopDriverHost());
  unsigned long extend = 0;
  EXPECT_EQ(SetReadExtendTimeout(&extend), 1167);
  // A program that asks for its ports again (Start Transmitting) is told why, in words it can act on.
  EXPECT_EQ(EnumationComNumber(1), 1);
  EXPECT_STREQ(GetLastFailureText(),
               "The virtual serial port driver could not be started: it was uninstalled; install it again with "
               "Drevlin first");
  EXPECT_EQ(DriverHostPid(), -1);

  EXPECT_EQ(DevicesWithHardwareId("Tervosk\\Virtualcom"), 0);
  EXPECT_EQ(DevicesWithHardwareId("root\\busenum"), 0);
  EXPECT_EQ(SerialCommData("\\Device\\VirSerial000"), "");
  EXPECT_EQ(SerialCommData("\\Device\\VirSerial001"), "");
  EXPECT_EQ(SerialCommData("\\Device\\Serial0"), "COM1");
  EXPECT_EQ(PortsFriendlyNames(), std::vector<std::string>{"Communications Port (COM1)"});
  EXPECT_FALSE(ComDbClaimed(2));
  EXPECT_FALSE(ComDbClaimed(3));
  EXPECT_EQ(InitDevice(), 1) << "no driver left to open";
  // The driver files stay, as the installation left them.
  EXPECT_TRUE(fs::exists(root.File("system32/drivers/busenum.sys")));

  // A device store that cannot be read says nothing either way; the volatile hive is not needed to
  // tell (the bus device is root-enumerated).
  std::ofstream(root.File("registry/hardware.reg"), std::ios::trunc) << "\x01garbage [[[\n";
  EXPECT_EQ(IsVirtualComDriverInstalled(), 0);
  std::ofstream(root.File("registry/machine.reg"), std::ios::trunc) << "\x01garbage [[[\n";
  EXPECT_EQ(IsVirtualComDriverInstalled(), -1);
}

// The volatile hive holds only what the driver host makes. Damaged while no host runs (cut short by
// a crash: hives are written without fsync), it keeps no program from finding the installed
// driver: the host the open starts keeps the file aside and makes it anew, and ports are made and
// recorded. A machine hive that cannot be read (a loop of links) is no missing driver either: the
// reason names it, and nothing offers to install the driver again.
TEST(DriverInstall, DamagedHivesAreNoMissingDriver) {
  TempRoot root;
  ProgramFolder program;
  const std::string hardware = root.File("registry/hardware.reg");
  // Neither does it keep the driver from being installed (the bus device is root-enumerated).
  fs::create_directories(root.File("registry"));
  std::ofstream(hardware, std::ios::binary) << "\x01before the installation\n";
  ASSERT_EQ(program.Run("install"), 0);
  EXPECT_EQ(IsVirtualComDriverInstalled(), 1);
  const struct {
    const char* what;
    std::string bytes;  // empty: a FIFO
  } cases[] = {
      {"cut short", "Velto Registry Hive 1\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIA"},
      {"garbage", "\x01garbage [[[\n"},
      {"a FIFO", ""},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(pivenna_test::StopDriverHost());
    fs::remove(hardware);
    if (c.bytes.empty())
      ASSERT_EQ(::mkfifo(hardware.c_str(), 0600), 0);
    else
      std::ofstream(hardware, std::ios::binary) << c.bytes;
    EXPECT_EQ(IsVirtualComDriverInstalled(), 1);
    ASSERT_EQ(InitDevice(), 0) << GetLastFailureText();
    const std::string kept = root.File("registry/hardware.reg.damaged") + (round ? "." + std::to_string(round) : "");
    ++round;
    if (c.bytes.empty()) {
      struct stat st {};
      EXPECT_TRUE(::lstat(kept.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << kept;
    } else {
      EXPECT_EQ(velto_test::ReadWholeFile(kept), c.bytes);
    }
    ASSERT_EQ(EnumationComNumber(1), 0) << GetLastFailureText();
    EXPECT_EQ(SerialCommData("\\Device\\VirSerial000"), "COM1");
  }

  ASSERT_TRUE(pivenna_test::StopDriverHost());
  const std::string machine = root.File("registry/machine.reg");
  fs::rename(machine, machine + ".sound");
  ASSERT_EQ(::symlink(machine.c_str(), machine.c_str()), 0);
  EXPECT_EQ(IsVirtualComDriverInstalled(), -1);
  EXPECT_EQ(InitDevice(), 1);
  EXPECT_EQ(std::string(GetLastFailureText()), "Whether the virtual serial port driver is installed cannot be told: " +
                                                   machine + " cannot be read (Too many levels of symbolic links)");
  EXPECT_EQ(fs::read_symlink(machine), machine);
}

// Uninstall with the restart declined leaves the driver host running without ports. A handle
// opened before, the program's own or any other connection to the host, makes no port with any
// request that makes ports, and the program is told why in words it can act on; the driver
// installed again serves the same handle.
TEST(DriverInstall, NoPortIsMadeOnAnUninstalledDriverThatRunsOn) {
  TempRoot root;
  ProgramFolder program;
  ASSERT_EQ(program.Run("install"), 0);
  ASSERT_EQ(InitDevice(), 0);
  const long host = DriverHostPid();
  ASSERT_GT(host, 0);
  DWORD error = 0;
  DRIVER_HANDLE other = OpenDriver("\\\\?\\ROOT#SYSTEM#0000#{d35f7840-6a0c-11d2-b841-00c04fad5171}", &error);
  ASSERT_NE(other, nullptr) << error;

  ASSERT_EQ(program.Run("uninstall"), 1);
  ASSERT_EQ(DriverHostPid(), host) << "no restart: the driver runs on";

  EXPECT_EQ(EnumationComNumber(1), 1);
  EXPECT_STREQ(GetLastFailureText(),
               "The driver could not create a virtual serial port: it was uninstalled; install it again with "
               "Drevlin first");
  EXPECT_EQ(CreateCom(1), 0);
  BYTE block[kPlugInBlockSize];
  MakePlugInBlock(0, block);
  EXPECT_EQ(DeviceIoControl(other, IOCTL_VIRCOM_PLUGIN_PORT, block, sizeof block, block, sizeof block, nullptr),
            kErrorDriverUninstalled);
  EXPECT_FALSE(fs::exists(root.File("dev/COM1")));
  EXPECT_EQ(SerialCommData("\\Device\\VirSerial000"), "");
  EXPECT_EQ(DevicesWithHardwareId("Tervosk\\Virtualcom"), 0);
  EXPECT_EQ(DriverHostPid(), host);

  ASSERT_EQ(program.Run("install"), 0);
  EXPECT_EQ(EnumationComNumber(1), 0);
  EXPECT_STREQ(GetLastFailureText(), "");
  EXPECT_TRUE(fs::exists(root.File("dev/COM1")));
  CloseDriver(other);
}

TEST(DriverInstall, FullDiskFailsPortCreationWithItsReasonAndTheHostLivesOn) {
  TempRoot root;
  ProgramFolder program;
  ASSERT_EQ(program.Run("install"), 0);
  ASSERT_TRUE(pivenna_test::StopDriverHost());

  // A child with a file size limit (and the signal's default action) starts the driver host, which
  // inherits both, and asks for a port: no registry write of the host can succeed.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit tiny{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    std::string report = "init=" + std::to_string(InitDevice());
    std::signal(SIGXFSZ, SIG_IGN);  // the host runs; the child's own registry writes fail too
    report += " failed=" + std::to_string(EnumationComNumber(1));
    report += std::string(" why=") + GetLastFailureText();
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);

  EXPECT_EQ(report,
            "init=0 failed=1 why=The driver could not create a virtual serial port: There is not enough space on the "
            "disk.");
  const long host = DriverHostPid();
  EXPECT_GT(host, 0) << "the host survived the failed writes";
  EXPECT_TRUE(host > 0 && ::kill(static_cast<pid_t>(host), 0) == 0);
  EXPECT_TRUE(fs::exists(root.File("run/driver.sock")));
  for (const auto& entry : fs::directory_iterator(root.File("registry")))
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  EXPECT_FALSE(DosNameExists(1));

  // Stopped, the host leaves neither its pid nor its socket behind.
  EXPECT_TRUE(pivenna_test::StopDriverHost());
  EXPECT_FALSE(fs::exists(root.File("run/driver.pid")));
  EXPECT_FALSE(fs::exists(root.File("run/driver.sock")));
}

// An installed driver whose host cannot start (its pid file does not fit on the full disk) is
// told with the host's own reason, not taken for a missing driver: when the driver is opened, and
// when a request finds the host gone and starts it again. With room again it starts.
TEST(DriverInstall, HostThatCannotStartOnAFullDiskIsToldWithItsReason) {
  TempRoot root;
  ProgramFolder program;
  ASSERT_EQ(program.Run("install"), 0);
  ASSERT_TRUE(pivenna_test::StopDriverHost());
  const std::string why = "The virtual serial port driver could not be started: cannot write a file beside " +
                          root.File("run/driver.pid") + ": File too large";
  std::string openWhy, requestWhy;
  {
    velto_test::ScopedFullDisk full(0);
    EXPECT_NE(InitDevice(), 0);
    openWhy = GetLastFailureText();
  }
  EXPECT_EQ(openWhy, why);
  EXPECT_EQ(DriverHostPid(), -1);
  EXPECT_EQ(InitDevice(), 0);
  EXPECT_STREQ(GetLastFailureText(), "");

  ASSERT_TRUE(pivenna_test::StopDriverHost());
  {
    velto_test::ScopedFullDisk full(0);
    EXPECT_EQ(EnumationComNumber(1), 1);
    requestWhy = GetLastFailureText();
  }
  EXPECT_EQ(requestWhy, why);
  EXPECT_EQ(EnumationComNumber(1), 0);
  EXPECT_TRUE(DosNameExists(1));
}

namespace {

// A client of the driver host that the host has answered once, then holds its place and idles.
int IdleDriverClient(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  struct {
    velto::wire::RequestHeader header;
    std::uint32_t ms;
  } request{{velto::wire::kRequestMagic, IOCTL_VIRCOM_GET_READ_EXTEND, 4, 4, 0}, 0};
  velto::wire::ReplyHeader reply{};
  if (::send(fd, &request, sizeof request, MSG_NOSIGNAL) != sizeof request ||
      ::recv(fd, &reply, sizeof reply, MSG_WAITALL) != sizeof reply) {
    ::close(fd);
    return -1;
  }
  std::uint32_t payload = 0;
  if (reply.payloadSize == sizeof payload) ::recv(fd, &payload, sizeof payload, MSG_WAITALL);
  return fd;
}

}  // namespace

TEST(DriverInstall, HostFullOfClientsIsToldAsSuchNotAsAMissingDriver) {
  TempRoot root;
  ProgramFolder program;
  ASSERT_EQ(program.Run("install"), 0);
  ASSERT_TRUE(pivenna_test::StopDriverHost());
  const std::string host =
      root.File("system32/drivers/busenum.sys") + " --root " + root.Path() + " --daemon </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(host.c_str()), 0);

  // Another local program holds every place the host has.
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    const int fd = IdleDriverClient(root.File("run/driver.sock"));
    ASSERT_GE(fd, 0) << "client " << i;
    held.push_back(fd);
  }
  EXPECT_NE(InitDevice(), 0);
  EXPECT_STREQ(GetLastFailureText(), "the driver refused the connection: too many clients");
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitDriverHostGone(stop), 2) << "refused, not gone";
  CloseHandle(stop);
  EXPECT_GT(DriverHostPid(), 0);

  // One place free again: the driver opens.
  ::close(held.back());
  held.pop_back();
  // The open that succeeds is the one judged: another InitDevice would open a second connection
  // while the host may not have seen the first one's predecessor go yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int opened = InitDevice();
  while (opened != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    opened = InitDevice();
  }
  EXPECT_EQ(opened, 0);
  EXPECT_STREQ(GetLastFailureText(), "");
  for (int fd : held) ::close(fd);
}
