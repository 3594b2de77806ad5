// The port queries, renumbering arguments and port removal on a seeded system state: real ports,
// virtual port devices and SERIALCOMM values written directly, no driver host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "DeviceInstall.h"
#include "OsVersion.h"
#include "Pivenna.h"
#include "PivennaTestSupport.h"
#include "Registry.h"

using namespace pivenna_test;

namespace {

const char* kVirtualDevice0 = "TERVOSK\\VIRTUALCOM\\0000";
const char* kVirtualDevice1 = "TERVOSK\\VIRTUALCOM\\0001";
const char* kVirtualDevice2 = "TERVOSK\\VIRTUALCOM\\0002";

// Seeds a virtual port as a present or absent Ports device named "Tervosk Virtual Serial Port
// (COMn)" with PortName COMn, and claims n in the port database. It writes no SERIALCOMM value, so
// each case adds the driver side itself when it wants one.
void SeedVirtualPort(const char* instanceId, int n, bool present) {
  const std::string com = "COM" + std::to_string(n);
  SeedPortsDevice(instanceId, "Tervosk Virtual Serial Port (" + com + ")", com, present);
  ClaimComDb(n);
}

}  // namespace

// Each COM number gets a state from three sources: the database claim, a Ports device naming it,
// and a SERIALCOMM value. The expectations below show that a real port gives 0xFF, a device plus a
// value gives 3, a value alone gives 1, a device alone gives 2, and nothing gives 0.
TEST(PortDatabase, ComInfoCombinesDatabaseDevicesAndDriverValues) {
  TempRoot root;
  SeedRealPort(1);
  SeedVirtualPort(kVirtualDevice0, 5, true);
  SetSerialComm("\\Device\\VirSerial000", "COM5");  // device and driver: usable
  SetSerialComm("\\Device\\VirSerial001", "COM7");  // driver only
  SeedVirtualPort(kVirtualDevice2, 9, false);       // device only
  SeedPortsDevice("TERVOSK\\VIRTUALCOM\\0003", "Tervosk Virtual Serial Port (COMx)", "COMx", false);

  unsigned char states[256];
  // 0xAB is only a marker, so any byte the call writes shows up as changed.
  std::memset(states, 0xAB, sizeof states);
  // 254 is below the 255 ports this system reports, so the call fails and writes nothing, not even
  // a partial array.
  EXPECT_EQ(GetComInfo(states, 254), 0);
  EXPECT_TRUE(std::all_of(states, states + 256, [](unsigned char s) { return s == 0xAB; }));

  // With a count of 255, the byte for COMn is at index n-1; the 256th byte must keep the marker.
  ASSERT_EQ(GetComInfo(states, 255), 1);
  EXPECT_EQ(states[255], 0xAB) << "nothing is written past count";
  for (int n = 1; n <= 255; ++n) {
    // For example, COM5 has the present device and the VirSerial000 value, so it expects 3. COM9
    // has only its absent device, so it expects 2. The "(COMx)" device carries no number and marks
    // nothing.
    const int expected = n == 1 ? 0xFF : n == 5 ? 3 : n == 7 ? 1 : n == 9 ? 2 : 0;
    EXPECT_EQ(states[n - 1], expected) << "COM" << n;
  }

  // COM7 has only a driver value and is not counted as used; 0 and 256 lie outside 1..255 and give
  // 0.
  EXPECT_EQ(IsComNumUsed(1), 1);
  EXPECT_EQ(IsComNumUsed(7), 0);
  EXPECT_EQ(IsComNumUsed(0), 0);
  EXPECT_EQ(IsComNumUsed(256), 0);
  // IsVirtualCom goes by the virtual devices, so COM5 and COM9 answer 1 and COM7, with only a
  // value, answers 0.
  EXPECT_EQ(IsVirtualCom(5), 1);
  EXPECT_EQ(IsVirtualCom(9), 1);
  EXPECT_EQ(IsVirtualCom(7), 0);
  EXPECT_EQ(IsVirtualCom(1), 0) << "a real port is not virtual";
  // IsVirtualComV2 goes by the SERIALCOMM values instead: COM7 has one and COM9 has none.
  EXPECT_EQ(IsVirtualComV2(7), 1);
  EXPECT_EQ(IsVirtualComV2(9), 0);
  // Index i maps to the number in the value VirSerial<i> (three digits), so index 1 maps to COM7.
  // Indexes with no value, such as 2 or 255, give 0.
  EXPECT_EQ(GetComNumFromVirtualComIndex(1), 7);
  EXPECT_EQ(GetComNumFromVirtualComIndex(2), 0);
  EXPECT_EQ(GetComNumFromVirtualComIndex(255), 0);
  EXPECT_EQ(GetMaxComNum(), 255);

  // A restart empties the published values; the installed devices stay.
  ASSERT_EQ(velto::ClearVolatileRegistry(), ERROR_SUCCESS);
  // After the clear, COM5 drops from 3 to 2 (device only) and COM7 drops from 1 to 0.
  ASSERT_EQ(GetComInfo(states, 256), 1);
  EXPECT_EQ(states[4], 2);
  EXPECT_EQ(states[6], 0);
}

TEST(PortDatabase, NextIndexIsTheFirstGap) {
  TempRoot root;
  EXPECT_EQ(GetNextVirtualComIndex(), 0) << "no SERIALCOMM key yet";
  SetSerialComm("\\Device\\VirSerial000", "COM3");
  SetSerialComm("\\Device\\VirSerial001", "COM4");
  SetSerialComm("\\Device\\VirSerial003", "COM6");
  // The lowest unused index is chosen, so the gap at 2 wins over 4, which follows the highest
  // index.
  EXPECT_EQ(GetNextVirtualComIndex(), 2);
}

TEST(PortDatabase, WithoutADriverNothingIsPluggedIn) {
  TempRoot root;
  SeedRealPort(1);
  // InitDevice reports 1 when no driver is installed; the calls after it then create no port and
  // find no index.
  ASSERT_EQ(InitDevice(), 1) << "no driver installed";
  EXPECT_EQ(CreateCom(3), 0);
  EXPECT_EQ(EnumationComNumber(2), 0);
  EXPECT_EQ(GetNextVirtualComIndex(), 0);
  EXPECT_EQ(ReCreateAllExistingCom(), 1);
}

TEST(PortDatabase, ChangeComNumberRejectsBadArgumentsBeforeTouchingAnything) {
  TempRoot root;
  SeedRealPort(1);
  struct Case {
    unsigned long oldNum, newNum, result;
  };
  // Equal numbers give 0 before any check. A zero or out-of-range number on either side gives 87.
  // COM1 is in range but has no VirSerial value, so it gives 2. The checks after the loop show
  // that the real port's device and claim survived every case.
  const Case cases[] = {{5, 5, 0},    {0, 5, 87},   {5, 0, 87},
                        {5, 300, 87}, {256, 5, 87}, {1, 7, 2} /* a real port: no driver value has the number */};
  for (const Case& c : cases) EXPECT_EQ(ChangeComNumber(c.oldNum, c.newNum), c.result) << c.oldNum << "->" << c.newNum;
  EXPECT_EQ(PortsFriendlyNames(), std::vector<std::string>{"Communications Port (COM1)"});
  EXPECT_TRUE(ComDbClaimed(1));
}

TEST(PortDatabase, ChangeComNumberWithoutADeviceOfTheNumberGives2) {
  TempRoot root;
  SetSerialComm("\\Device\\VirSerial000", "COM3");
  // COM3 within COM30 is not COM3.
  SeedVirtualPort(kVirtualDevice0, 30, true);
  // Number matching covers the whole number, so the COM30 device is neither found nor renamed, and
  // the call reports 2.
  EXPECT_EQ(ChangeComNumber(3, 8), 2u);
  EXPECT_EQ(PortsFriendlyNames(), std::vector<std::string>{"Tervosk Virtual Serial Port (COM30)"});
}

TEST(PortDatabase, UninstallAllRemovesEveryVirtualPortPastGapsAndKeepsTheRest) {
  TempRoot root;
  SeedRealPort(1);
  SeedVirtualPort(kVirtualDevice0, 3, true);
  SeedVirtualPort(kVirtualDevice2, 5, true);
  SetSerialComm("\\Device\\VirSerial000", "COM3");
  SetSerialComm("\\Device\\VirSerial002", "COM5");  // index 1 is a gap
  // A device whose friendly name cannot be read is left alone.
  velto::DeviceRecord nameless;
  // A Ports device installed with a description but no friendly name, which the removal has to
  // pass over.
  nameless.instanceId = "PCI\\VEN_1415\\0";
  nameless.classGuid = GUID_DEVCLASS_PORTS;
  nameless.className = "Ports";
  nameless.hardwareIds = {"PCI\\VEN_1415"};
  nameless.deviceDesc = "PCI Serial Port";
  ASSERT_EQ(velto::InstallDevice(nameless, true), ERROR_SUCCESS);

  // Number 0 means all virtual ports. The values at index 0 and index 2 both go, so the walk does
  // not stop at the empty index 1; the real COM1 device, its Serial0 value and its claim stay.
  EXPECT_EQ(UninstallVirtualCom(0), 1);

  EXPECT_EQ(SerialCommData("\\Device\\VirSerial000"), "");
  EXPECT_EQ(SerialCommData("\\Device\\VirSerial002"), "");
  EXPECT_EQ(SerialCommData("\\Device\\Serial0"), "COM1");
  EXPECT_EQ(PortsFriendlyNames(), std::vector<std::string>{"Communications Port (COM1)"});
  EXPECT_TRUE(velto::DeviceExists("PCI\\VEN_1415\\0"));
  EXPECT_TRUE(ComDbClaimed(1));
  EXPECT_FALSE(ComDbClaimed(3));
  EXPECT_FALSE(ComDbClaimed(5));

  // Nothing left to remove is no failure.
  EXPECT_EQ(UninstallVirtualCom(0), 1);
  EXPECT_EQ(UninstallVirtualComDriver(), 1);
}

TEST(PortDatabase, UninstallOneNumberRemovesOnlyThatPort) {
  TempRoot root;
  SeedVirtualPort(kVirtualDevice0, 3, true);
  SeedVirtualPort(kVirtualDevice1, 13, true);
  SetSerialComm("\\Device\\VirSerial000", "COM3");
  SetSerialComm("\\Device\\VirSerial001", "COM13");

  // A single number removes only the value and the device for that number; COM13's value and
  // device stay.
  EXPECT_EQ(UninstallVirtualCom(3), 1);

  EXPECT_EQ(SerialCommData("\\Device\\VirSerial000"), "");
  EXPECT_EQ(SerialCommData("\\Device\\VirSerial001"), "COM13");
  EXPECT_EQ(PortsFriendlyNames(), std::vector<std::string>{"Tervosk Virtual Serial Port (COM13)"});
}

TEST(PortDatabase, RemovalThatLeavesValuesBehindReportsFailure) {
  TempRoot root;
  SeedVirtualPort(kVirtualDevice0, 3, true);
  SetSerialComm("\\Device\\VirSerial000", "COM3");
  // The volatile hive becomes unreadable: its values cannot be deleted.
  std::ofstream(root.File("registry/hardware.reg"), std::ios::trunc) << "\x01garbage [[[\n";

  // The SERIALCOMM values cannot be deleted, so both kinds of removal report 0.
  EXPECT_EQ(UninstallVirtualCom(0), 0);
  EXPECT_EQ(UninstallVirtualComDriver(), 0);
}

TEST(PortDatabase, Windows9xAnswersFromItsPortKeys) {
  TempRoot root;
  // On "98" the ports live as keys Enum\Root\Ports\Tervosk_Virtual_COMnnn with a PORTNAME value,
  // and no SERIALCOMM value is used.
  ASSERT_TRUE(velto::SetOsVersion("98"));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Enum\\Root\\Ports\\Tervosk_Virtual_COM001", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size 5 includes the terminating NUL of "COM3".
  RegSetValueEx(key, "PORTNAME", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM3"), 5);
  RegCloseKey(key);

  // This system reports 127 ports, so GetComInfo needs a count of at least 127 here.
  EXPECT_EQ(GetMaxComNum(), 127);
  EXPECT_EQ(IsComNumUsed(2), 1) << "COM1 and COM2 are always taken there";
  EXPECT_EQ(IsVirtualCom(3), 1);
  EXPECT_EQ(IsVirtualComV2(3), 1);
  // The key suffix 001 gives index 1, which maps to COM3. Index 0 has no key, so it is the next
  // free index.
  EXPECT_EQ(GetComNumFromVirtualComIndex(1), 3);
  EXPECT_EQ(GetNextVirtualComIndex(), 0);

  unsigned char states[256];
  EXPECT_EQ(GetComInfo(states, 126), 0);
  ASSERT_EQ(GetComInfo(states, 127), 1);
  EXPECT_EQ(states[0], 0xFF);
  EXPECT_EQ(states[1], 0xFF);
  EXPECT_EQ(states[2], 3);
  EXPECT_EQ(states[3], 0);

  // These are the results of renumbering and single-port removal on the 9x path.
  EXPECT_EQ(ChangeComNumber(3, 10), 50u);
  EXPECT_EQ(UninstallVirtualCom(0), 0);
  // The driver removal deletes the port keys, also past a gap.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Enum\\Root\\Ports\\Tervosk_Virtual_COM004", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Driver removal deletes COM001 and also COM004, even though 002 and 003 are missing.
  EXPECT_EQ(UninstallVirtualComDriver(), 1);
  EXPECT_EQ(IsVirtualCom(3), 0);
  EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Enum\\Root\\Ports\\Tervosk_Virtual_COM004", 0, KEY_READ, &key),
            ERROR_SUCCESS);
}
