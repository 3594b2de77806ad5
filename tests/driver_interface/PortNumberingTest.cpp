// Virtual ports end to end: the driver installed from a package, the driver host from the build
// plugging in ptys, and Pivenna numbering, renumbering and removing them beside two real ports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "DosDevice.h"
#include "OsVersion.h"
#include "Pivenna.h"
#include "PivennaTestSupport.h"
#include "Registry.h"
#include "ScopedFullDisk.h"
#include "WinProfile.h"

// Passed to posix_spawnp so that the sleeper inherits this process's environment and PATH.
extern char** environ;

using namespace pivenna_test;

namespace {

// The host path that the DOS name COMn resolves to.
std::string DevPath(int n) { return velto::DosDevicePath("COM" + std::to_string(n)); }

// True only when the path opens and is a terminal. O_NONBLOCK keeps open from waiting on the line,
// and O_NOCTTY keeps a pty from becoming the controlling terminal.
bool OpensAsTty(int n) {
  const int fd = ::open(DevPath(n).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool tty = ::isatty(fd) == 1;
  ::close(fd);
  return tty;
}

// Reads all 256 states, which is at least the port count, and returns the first upTo of them, so
// element n-1 is COMn.
std::vector<int> ComInfo(int upTo) {
  unsigned char states[256] = {};
  EXPECT_EQ(GetComInfo(states, 256), 1);
  return std::vector<int>(states, states + upTo);
}

// Another process holding the port open, as a terminal program does.
class PortHolder {
 public:
  // The port is dup'ed onto the child's stdin, and then this copy is closed, so only the spawned
  // "sleep 30" keeps the port open. If the spawn fails, m_pid stays -1.
  explicit PortHolder(int n) {
    const int fd = ::open(DevPath(n).c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    char sleepProgram[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleepProgram, seconds, nullptr};
    EXPECT_EQ(::posix_spawnp(&m_pid, "sleep", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
  }
  // Killing and reaping the child releases the port when the scope ends, so a later renumbering of
  // the same port can succeed.
  ~PortHolder() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

 private:
  pid_t m_pid = -1;
};

// m_root is declared first, so VELTO_ROOT exists before the program folder is made and outlives
// it. Each case starts with real COM1 and COM2, the driver installed by the probe and the device
// opened.
class PortNumbering : public ::testing::Test {
 protected:
  void SetUp() override {
    SeedRealPort(1);
    SeedRealPort(2);
    // The probe prints 0 on success; -1000 would mean it did not run.
    ASSERT_EQ(m_program.Run("install"), 0);
    ASSERT_EQ(InitDevice(), 0);
  }

  TempRoot m_root;
  ProgramFolder m_program;
};

}  // namespace

TEST_F(PortNumbering, EnumerationMakesUsablePortsAfterTheRealOnes) {
  // Two ports take COM3 and COM4, the first numbers after the real ports, and each opens as a pty.
  EXPECT_EQ(EnumationComNumber(2), 0);

  EXPECT_EQ(ComInfo(6), (std::vector<int>{0xFF, 0xFF, 3, 3, 0, 0}));
  EXPECT_TRUE(OpensAsTty(3));
  EXPECT_TRUE(OpensAsTty(4));
  EXPECT_EQ(GetComNumFromVirtualComIndex(0), 3);
  EXPECT_EQ(GetComNumFromVirtualComIndex(1), 4);
  EXPECT_EQ(GetNextVirtualComIndex(), 2);

  // A return of 1 means a port has the asked number. COM3 already has one and COM1 is real, so
  // neither call adds a port.
  EXPECT_EQ(CreateCom(3), 1) << "already usable";
  EXPECT_EQ(CreateCom(1), 0) << "a real port's number";
  // The next port takes the first free number; asking for another one tells that it differs.
  EXPECT_EQ(CreateCom(9), 0);
  // CreateCom(9) made COM5, the first free number, not COM9.
  EXPECT_EQ(ComInfo(9), (std::vector<int>{0xFF, 0xFF, 3, 3, 3, 0, 0, 0, 0}));
  // This time the asked number is free, so the new port at index 3 gets COM6.
  EXPECT_EQ(CreateCom(6), 1);
  EXPECT_EQ(GetComNumFromVirtualComIndex(3), 6);
}

TEST_F(PortNumbering, ChangeComNumberMovesEveryTrace) {
  ASSERT_EQ(EnumationComNumber(2), 0);
  // Keeps the pty behind COM3 to show later that the port moved rather than being re-created.
  char target[1024] = {};
  ASSERT_GT(QueryDosDevice("COM3", target, sizeof target), 0u);
  const std::string pty = target;
  ASSERT_TRUE(WriteProfileString("Ports", "COM3:", "19200,e,7,1"));

  // A move touches the device's friendly name and PortName, the claim, the SERIALCOMM data, the
  // DOS name and the [Ports] entry; each is checked below.
  ASSERT_EQ(ChangeComNumber(3, 10), 0u);

  const auto names = PortsFriendlyNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "Tervosk Virtual Serial Port (COM10)"), names.end());
  for (const auto& name : names) EXPECT_EQ(name.find("(COM3)"), std::string::npos) << name;
  EXPECT_EQ(PortNameOfDevice(10), "COM10");
  EXPECT_TRUE(ComDbClaimed(10));
  EXPECT_FALSE(ComDbClaimed(3));
  EXPECT_EQ(SerialCommData("\\Device\\VirSerial000"), "COM10");
  EXPECT_FALSE(DosNameExists(3));
  ASSERT_GT(QueryDosDevice("COM10", target, sizeof target), 0u);
  // The new name points at the same pty as the old one.
  EXPECT_EQ(std::string(target), pty);
  EXPECT_EQ(PortsProfileEntry(10), "19200,e,7,1");
  EXPECT_EQ(PortsProfileEntry(3), "");
  // COM3 is now free (0) and COM10 is usable (3).
  EXPECT_EQ(ComInfo(10), (std::vector<int>{0xFF, 0xFF, 0, 3, 0, 0, 0, 0, 0, 3}));

  // The port keeps working under its new number.
  const int fd = ::open(DevPath(10).c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "hi", 2), 2);
  std::string received;
  // Bytes written at the device path must come back through ReadFromCom under the new number. The
  // loop polls for up to 5 s and sleeps 10 ms whenever a read returns nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (received.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    unsigned char buffer[64];
    // In: the buffer size. Out: the number of bytes read.
    unsigned long length = sizeof buffer;
    ASSERT_EQ(ReadFromCom(10, &length, buffer), 0);
    received.append(reinterpret_cast<char*>(buffer), length);
    if (length == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  EXPECT_EQ(received, "hi");

  // A port without [Ports] settings gets the default ones under its new name.
  ASSERT_TRUE(WriteProfileString("Ports", "COM4:", nullptr));
  ASSERT_EQ(ChangeComNumber(4, 9), 0u);
  EXPECT_EQ(PortsProfileEntry(9), "9600,n,8,1");
}

TEST_F(PortNumbering, ChangeComNumberRefusalsChangeNothing) {
  ASSERT_EQ(EnumationComNumber(2), 0);

  // The claim on COM1 is checked before anything moves.
  EXPECT_EQ(ChangeComNumber(4, 1), 50000u) << "COM1 is claimed";
  EXPECT_EQ(ChangeComNumber(7, 8), 2u) << "no port has the number";
  {
    PortHolder holder(3);
    // The open handle held by the other process blocks the move; the holder is killed at the
    // closing brace, before the checks below.
    EXPECT_EQ(ChangeComNumber(3, 10), 50001u);
  }
  EXPECT_EQ(PortNameOfDevice(4), "COM4");
  EXPECT_EQ(PortNameOfDevice(3), "COM3");
  EXPECT_EQ(SerialCommData("\\Device\\VirSerial000"), "COM3");
  EXPECT_FALSE(ComDbClaimed(10));
  EXPECT_TRUE(DosNameExists(3));
  EXPECT_EQ(ComInfo(4), (std::vector<int>{0xFF, 0xFF, 3, 3}));

  // A name that cannot be defined: the old one is put back and nothing else moves.
  char target[1024] = {};
  ASSERT_GT(QueryDosDevice("COM3", target, sizeof target), 0u);
  // A non-empty directory at COM11's path keeps the new DOS name from being defined.
  std::filesystem::create_directories(DevPath(11) + "/busy");
  // The failed move leaves COM3 pointing at the same target, with its value, claim and device
  // unchanged.
  EXPECT_EQ(ChangeComNumber(3, 11), 50002u);
  char after[1024] = {};
  ASSERT_GT(QueryDosDevice("COM3", after, sizeof after), 0u);
  EXPECT_STREQ(after, target);
  EXPECT_EQ(SerialCommData("\\Device\\VirSerial000"), "COM3");
  EXPECT_FALSE(ComDbClaimed(11));
  EXPECT_EQ(PortNameOfDevice(3), "COM3");

  // COM10 is free and COM3 is no longer held, so the move goes through.
  EXPECT_EQ(ChangeComNumber(3, 10), 0u) << "free again once the other process let go";
}

TEST_F(PortNumbering, ChangeComNumberLeavesOtherDevicesOfTheNumberAlone) {
  // A real device listed before the virtual ports that names COM3 without holding it.
  SeedPortsDevice("ACPI\\PNP0500\\7", "Legacy Modem (COM3)", "COM3", true);
  // The modem only names COM3 and does not claim it, so the single virtual port still gets COM3.
  ASSERT_EQ(EnumationComNumber(1), 0);
  ASSERT_EQ(GetComNumFromVirtualComIndex(0), 3);

  // The rename must pick the virtual device, not the first Ports device whose name ends in
  // "(COM3)".
  ASSERT_EQ(ChangeComNumber(3, 10), 0u);

  const auto names = PortsFriendlyNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "Legacy Modem (COM3)"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Tervosk Virtual Serial Port (COM10)"), names.end());
  EXPECT_EQ(PortNameOfDevice(3), "COM3");
  EXPECT_EQ(PortNameOfDevice(10), "COM10");
}

TEST_F(PortNumbering, UninstallAllRemovesTheVirtualPortsOnly) {
  // The started driver emptied the volatile part as a boot does; the real port's driver publishes
  // it again.
  SetSerialComm("\\Device\\Serial0", "COM1");
  ASSERT_EQ(EnumationComNumber(2), 0);

  // Number 0 removes COM3 and COM4 with their devices and DOS names; the real devices and the
  // Serial0 value remain.
  EXPECT_EQ(UninstallVirtualCom(0), 1);

  EXPECT_EQ(ComInfo(5), (std::vector<int>{0xFF, 0xFF, 0, 0, 0}));
  EXPECT_EQ(PortsFriendlyNames(),
            (std::vector<std::string>{"Communications Port (COM1)", "Communications Port (COM2)"}));
  EXPECT_FALSE(DosNameExists(3));
  EXPECT_FALSE(DosNameExists(4));
  EXPECT_EQ(SerialCommData("\\Device\\Serial0"), "COM1");
}

TEST_F(PortNumbering, HostRestartLeavesDevicesAndReCreateRestoresTheirNumbers) {
  ASSERT_EQ(EnumationComNumber(2), 0);
  // After this the virtual ports are COM3 and COM12.
  ASSERT_EQ(ChangeComNumber(4, 12), 0u);

  ASSERT_TRUE(StopDriverHost());
  ASSERT_EQ(InitDevice(), 0) << "the installed driver starts again, as after a boot";
  // Element 2 is COM3 and element 11 is COM12. With the host restarted, only the devices are left,
  // so both show 2 (device only).
  std::vector<int> states = ComInfo(12);
  EXPECT_EQ(states[2], 2);
  EXPECT_EQ(states[11], 2);

  // Re-creation brings each port back as usable at its own number, including the changed COM12.
  EXPECT_EQ(ReCreateAllExistingCom(), 1);
  states = ComInfo(12);
  EXPECT_EQ(states, (std::vector<int>{0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0, 0, 3}));
  EXPECT_TRUE(OpensAsTty(12));
}

// A Windows 98 system with the driver installed and opened.
class PortNumbering9x : public ::testing::Test {
 protected:
  void SetUp() override {
    // The version is set before the install so that the probe installs the driver the 9x way; no
    // real ports are seeded here.
    ASSERT_TRUE(velto::SetOsVersion("98"));
    ASSERT_EQ(m_program.Run("install"), 0);
    ASSERT_EQ(InitDevice(), 0);
  }
  TempRoot m_root;
  ProgramFolder m_program;
};

TEST_F(PortNumbering9x, EnumerationWritesThePortKeys) {
  EXPECT_EQ(EnumationComNumber(2), 0);

  unsigned char states[256] = {};
  ASSERT_EQ(GetComInfo(states, 127), 1);
  EXPECT_EQ(states[2], 3);
  EXPECT_EQ(IsVirtualCom(3), 1);
  EXPECT_EQ(GetComNumFromVirtualComIndex(1), 3);

  HKEY key = nullptr;
  // The port key holds the friendly name, a binary ForcedConfig value and a Driver value. The
  // Driver value names the class key, which holds the DCB.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Enum\\Root\\Ports\\Tervosk_Virtual_COM001", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  BYTE data[64] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueEx(key, "FRIENDLYNAME", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "Tervosk Virtual Serial Port (COM3)");
  size = sizeof data;
  ASSERT_EQ(RegQueryValueEx(key, "ForcedConfig", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 44u);
  size = sizeof data;
  ASSERT_EQ(RegQueryValueEx(key, "Driver", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "Ports\\Tervosk_VirCom1");
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Ports\\Tervosk_VirCom1", 0,
                         KEY_READ, &key),
            ERROR_SUCCESS);
  size = sizeof data;
  ASSERT_EQ(RegQueryValueEx(key, "DCB", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 26u);
  // Bytes 4 and 5 read little-endian give 0x2580 = 0x80 + 0x25*256 = 9600.
  EXPECT_EQ(data[4], 0x80);  // 9600 baud
  EXPECT_EQ(data[5], 0x25);
  RegCloseKey(key);
}

// A port's keys and values are one write: on a disk with room for a few of them only, no half-made
// port key is left behind to take the port's index (the next port would pass it over for ever),
// and with room the same port is made whole.
TEST_F(PortNumbering9x, PortKeysAreWrittenWholeOrNotAtAll) {
  ASSERT_EQ(GetNextVirtualComIndex(), 0);
  const std::string machine = m_root.File("registry/machine.reg");
  const std::string before = ReadFile(machine);
  {
    // The disk allows 300 bytes beyond the current machine.reg size; the enumeration's result is
    // ignored because only its traces matter.
    velto_test::ScopedFullDisk full(before.size() + 300);
    EnumationComNumber(1);
  }
  // The file is unchanged and index 0 is still free, so the failed attempt left no partial key.
  EXPECT_EQ(ReadFile(machine), before);
  EXPECT_EQ(GetNextVirtualComIndex(), 0);

  // With room, the same port is made at index 0, its class key Tervosk_VirCom0 exists, and 1
  // becomes the next index.
  EnumationComNumber(1);
  EXPECT_EQ(GetNextVirtualComIndex(), 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Ports\\Tervosk_VirCom0", 0,
                         KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}
