// The device store behind the device installation services: the Ports class as Pivenna walks
// it, removal, property changes, and the bus driver's installation up to opening its interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceInstall.h"
#include "DosDevice.h"
#include "Registry.h"
#include "TempRoot.h"

namespace {

// {D35F7840-6A0C-11D2-B841-00C04FAD5171}
constexpr GUID kDriverInterface = {0xD35F7840, 0x6A0C, 0x11D2, {0xB8, 0x41, 0x00, 0xC0, 0x4F, 0xAD, 0x51, 0x71}};

// These helpers build port records, walk device lists and write INF files under the temporary
// root.
class DeviceStoreTest : public TempRootTest {
 protected:
  // The description and the friendly name are the same text, and the hardware ID list has a single
  // entry.
  static velto::DeviceRecord Port(const std::string& id, const std::string& name, const std::string& hwid) {
    velto::DeviceRecord r;
    r.instanceId = id;
    r.classGuid = GUID_DEVCLASS_PORTS;
    r.className = "Ports";
    r.hardwareIds = {hwid};
    r.deviceDesc = name;
    r.friendlyName = name;
    return r;
  }
  // Every device of the list as instance id -> friendly name.
  static std::vector<std::pair<std::string, std::string>> Walk(HDEVINFO list) {
    std::vector<std::pair<std::string, std::string>> out;
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    // SetupDiEnumDeviceInfo returns FALSE past the last index, and the check after the loop makes
    // sure that was the reason rather than some other failure.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &d); ++i) {
      // name starts empty because the property call's result is ignored, so a device with no
      // friendly name comes out as "".
      char id[200], name[200] = "";
      SetupDiGetDeviceInstanceId(list, &d, id, sizeof id, nullptr);
      SetupDiGetDeviceRegistryProperty(list, &d, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(name),
                                       sizeof name, nullptr);
      out.emplace_back(id, name);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    return out;
  }
  // Reads PortName straight from the registry path of the device's hardware key. The two markers
  // tell a missing key apart from a missing value.
  static std::string HardwareKeyPortName(const std::string& id) {
    HKEY k = nullptr;
    std::string path = "SYSTEM\\CurrentControlSet\\Enum\\" + id + "\\Device Parameters";
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
    char buf[32] = {};
    // Passing one byte less than the buffer keeps a terminating zero in buf even if the stored
    // value has none.
    DWORD size = sizeof buf - 1;
    LONG r = RegQueryValueEx(k, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? buf : "<no value>";
  }
  // The INF gives the System class and the busenum service. extra is added to the install section,
  // ahead of the section that lists the driver interface.
  std::string WriteInf(const std::string& name, const std::string& extra) {
    std::string path = Path(name);
    WriteAll(path,
             "; bus driver\n[Version]\nSignature=\"$Windows NT$\"\nClass=System\n"
             "ClassGUID={4D36E97D-E325-11CE-BFC1-08002BE10318}\nProvider=Lorvatek\n\n"
             "[Velto.Install]\nService=busenum\n" +
                 extra + "\n[Velto.Interfaces]\n{D35F7840-6A0C-11D2-B841-00C04FAD5171}\n");
    return path;
  }
};

TEST_F(DeviceStoreTest, PortsClassRoundTrip) {
  ASSERT_EQ(velto::InstallDevice(Port("ACPI\\PNP0501\\1", "Communications Port (COM1)", "*PNP0501"), true),
            ERROR_SUCCESS);
  ASSERT_EQ(velto::InstallDevice(
                Port("TERVOSK\\VIRTUALCOM\\0000", "Tervosk Virtual Serial Port (COM3)", "Tervosk\\Virtualcom"), true),
            ERROR_SUCCESS);
  // The bus device is in the System class, so the Ports walk below does not list it.
  velto::DeviceRecord bus;
  bus.instanceId = "ROOT\\SYSTEM\\0000";
  bus.classGuid = GUID_DEVCLASS_SYSTEM;
  bus.hardwareIds = {"root\\busenum"};
  ASSERT_EQ(velto::InstallDevice(bus, false), ERROR_SUCCESS);

  HDEVINFO list = SetupDiGetClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
  ASSERT_NE(list, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Walk(list), (std::vector<std::pair<std::string, std::string>>{
                            {"ACPI\\PNP0501\\1", "Communications Port (COM1)"},
                            {"TERVOSK\\VIRTUALCOM\\0000", "Tervosk Virtual Serial Port (COM3)"}}));

  SP_DEVINFO_DATA d{};
  d.cbSize = sizeof d;
  // Index 1 is the second device of the walk, the virtual port.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 1, &d));
  EXPECT_EQ(d.ClassGuid, GUID_DEVCLASS_PORTS);
  // A buffer too small: the size needed, nothing else.
  char small[8];
  DWORD need = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(list, &d, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(small),
                                                sizeof small, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // need counts the terminating zero: 34 characters plus 1 is 35, the same as sizeof of the
  // literal.
  EXPECT_EQ(need, sizeof("Tervosk Virtual Serial Port (COM3)"));
  // No manufacturer was stored, so the read fails with ERROR_INVALID_DATA rather than asking for a
  // size.
  EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(list, &d, SPDRP_MFG, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  BYTE ids[64];
  DWORD type = 0;
  ASSERT_TRUE(SetupDiGetDeviceRegistryProperty(list, &d, SPDRP_HARDWAREID, &type, ids, sizeof ids, &need));
  EXPECT_EQ(type, REG_MULTI_SZ);
  // In a REG_MULTI_SZ each ID ends with a zero and the list ends with one more, so the
  // 18-character ID comes back as 20 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ids), need), std::string("Tervosk\\Virtualcom\0\0", 20));

  // Renaming through the device's own calls, as a port renumbering does.
  const char newName[] = "Tervosk Virtual Serial Port (COM7)";
  ASSERT_TRUE(SetupDiSetDeviceRegistryProperty(list, &d, SPDRP_FRIENDLYNAME, reinterpret_cast<const BYTE*>(newName),
                                               sizeof newName));
  // DIREG_DEV opens the hardware key, which is the same key HardwareKeyPortName reads by path.
  HKEY hw = SetupDiOpenDevRegKey(list, &d, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
  ASSERT_NE(hw, INVALID_HANDLE_VALUE);
  // The size is 5 bytes: "COM7" plus its zero.
  ASSERT_EQ(RegSetValueEx(hw, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM7"), 5), ERROR_SUCCESS);
  RegCloseKey(hw);
  EXPECT_EQ(HardwareKeyPortName("TERVOSK\\VIRTUALCOM\\0000"), "COM7");
  ASSERT_TRUE(SetupDiDestroyDeviceInfoList(list));

  HDEVINFO again = SetupDiGetClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  EXPECT_EQ(Walk(again).at(1).second, newName);
  SetupDiDestroyDeviceInfoList(again);

  // After a restart of the host only root-enumerated devices are present.
  ASSERT_EQ(velto::ClearVolatileRegistry(), ERROR_SUCCESS);
  // Only the root-enumerated bus device is still present, and its name is empty because none was
  // set.
  HDEVINFO present = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  EXPECT_EQ(Walk(present), (std::vector<std::pair<std::string, std::string>>{{"ROOT\\SYSTEM\\0000", ""}}));
  SetupDiDestroyDeviceInfoList(present);
  // Without DIGCF_PRESENT, both ports are still listed because their records remain.
  HDEVINFO all = SetupDiGetClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
  EXPECT_EQ(Walk(all).size(), 2u);  // still installed
  SetupDiDestroyDeviceInfoList(all);
  // Instance IDs match regardless of case: the lookup uses lower case and the later check uses
  // upper case.
  EXPECT_FALSE(velto::IsDevicePresent("tervosk\\virtualcom\\0000"));
  ASSERT_EQ(velto::SetDevicePresent("tervosk\\virtualcom\\0000", true), ERROR_SUCCESS);
  EXPECT_TRUE(velto::IsDevicePresent("TERVOSK\\VIRTUALCOM\\0000"));
  // The count is 2 because it covers both installed ports, though only one has been marked present
  // again.
  EXPECT_EQ(velto::DevicesOfClass(GUID_DEVCLASS_PORTS).size(), 2u);
  // Marking an ID that was never installed fails and creates nothing.
  EXPECT_EQ(velto::SetDevicePresent("TERVOSK\\VIRTUALCOM\\0099", true), ERROR_FILE_NOT_FOUND);
}

// Each pass installs a port, writes its PortName, claims its number in the COM database and
// defines its DOS name. These are the three things the removal below must undo for COM5.
TEST_F(DeviceStoreTest, RemovalFreesTheNumberAndTheDosNameAndTheWalkGoesOn) {
  for (int i = 0; i < 2; ++i) {
    std::string id = "TERVOSK\\VIRTUALCOM\\000" + std::to_string(i);
    std::string com = "COM" + std::to_string(5 + i);
    ASSERT_EQ(velto::InstallDevice(Port(id, "Tervosk Virtual Serial Port (" + com + ")", "Tervosk\\Virtualcom"), true),
              ERROR_SUCCESS);
    HDEVINFO one = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    ASSERT_TRUE(SetupDiOpenDeviceInfo(one, id.c_str(), nullptr, 0, &d));
    HKEY hw = SetupDiOpenDevRegKey(one, &d, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
    ASSERT_NE(hw, INVALID_HANDLE_VALUE);
    RegSetValueEx(hw, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(com.c_str()),
                  static_cast<DWORD>(com.size() + 1));
    RegCloseKey(hw);
    SetupDiDestroyDeviceInfoList(one);
    HCOMDB db;
    ASSERT_EQ(ComDBOpen(&db), ERROR_SUCCESS);
    ASSERT_EQ(ComDBClaimPort(db, 5 + i, FALSE, nullptr), ERROR_SUCCESS);
    ComDBClose(db);
    ASSERT_TRUE(DefineDosDevice(DDD_RAW_TARGET_PATH, com.c_str(), "/dev/pts/99"));
  }

  HDEVINFO list = SetupDiGetClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
  SP_DEVINFO_DATA d{};
  d.cbSize = sizeof d;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &d));
  // Index 0 is the first device installed, the one on COM5.
  ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, list, &d));
  EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(list, &d, SPDRP_FRIENDLYNAME, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  // The removed element stays in the list, so a second removal of it fails.
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, list, &d));
  // The removed element keeps its place, so the walk reaches the next device.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 1, &d));
  char name[100];
  ASSERT_TRUE(SetupDiGetDeviceRegistryProperty(list, &d, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(name),
                                               sizeof name, nullptr));
  EXPECT_STREQ(name, "Tervosk Virtual Serial Port (COM6)");
  SetupDiDestroyDeviceInfoList(list);

  EXPECT_FALSE(velto::DeviceExists("TERVOSK\\VIRTUALCOM\\0000"));
  HCOMDB db;
  ASSERT_EQ(ComDBOpen(&db), ERROR_SUCCESS);
  BYTE bits[32] = {};
  ComDBGetCurrentPortUsage(db, bits, sizeof bits, CDB_REPORT_BITS, nullptr);
  ComDBClose(db);
  // Port n is bit n-1, so COM6 is bit 5 (0x20) and the bit 4 that COM5 held is clear.
  EXPECT_EQ(bits[0], 0x20);  // COM6 stays claimed, COM5 is free again
  char target[64];
  // A return of 0 means the name is no longer defined.
  EXPECT_EQ(QueryDosDevice("COM5", target, sizeof target), 0u);
  EXPECT_GT(QueryDosDevice("COM6", target, sizeof target), 0u);
}

TEST_F(DeviceStoreTest, PropertyChangesAndReenumerationReachTheHook) {
  ASSERT_EQ(velto::InstallDevice(
                Port("TERVOSK\\VIRTUALCOM\\0000", "Tervosk Virtual Serial Port (COM3)", "Tervosk\\Virtualcom"), true),
            ERROR_SUCCESS);
  std::vector<std::string> seen;
  // The hook records each event as kind:instance:stateChange. It makes reenumeration fail so the
  // test can see its answer returned from CM_Reenumerate_DevNode.
  velto::SetPnpHook([&](const velto::PnpEvent& ev) {
    seen.push_back(std::to_string(ev.kind) + ":" + ev.instanceId + ":" + std::to_string(ev.stateChange));
    return ev.kind == velto::PnpEvent::Reenumerate ? CR_FAILURE : CR_SUCCESS;
  });
  HDEVINFO list = SetupDiGetClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
  SP_DEVINFO_DATA d{};
  d.cbSize = sizeof d;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &d));
  DWORD flags = 0, need = 0;
  // Disable and then enable: CONFIGFLAGS reads 1 after the disable and 0 after the enable. The
  // hook sees these as state changes 2 and then 1.
  for (DWORD change : {DICS_DISABLE, DICS_ENABLE}) {
    SP_PROPCHANGE_PARAMS p{};
    p.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    p.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    p.StateChange = change;
    p.Scope = DICS_FLAG_CONFIGGENERAL;
    // The state change travels in the class install params, so they must be set before
    // DIF_PROPERTYCHANGE is run.
    ASSERT_TRUE(SetupDiSetClassInstallParams(list, &d, &p.ClassInstallHeader, sizeof p));
    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list, &d));
    ASSERT_TRUE(SetupDiGetDeviceRegistryProperty(list, &d, SPDRP_CONFIGFLAGS, nullptr, reinterpret_cast<BYTE*>(&flags),
                                                 4, &need));
    EXPECT_EQ(flags, change == DICS_DISABLE ? 1u : 0u);
  }
  SP_DEVINSTALL_PARAMS ip{};
  ip.cbSize = sizeof ip;
  ASSERT_TRUE(SetupDiGetDeviceInstallParams(list, &d, &ip));
  ip.Flags |= DI_PROPERTIES_CHANGE;
  // The flag set through the install params reads back on a fresh structure.
  ASSERT_TRUE(SetupDiSetDeviceInstallParams(list, &d, &ip));
  SP_DEVINSTALL_PARAMS back{};
  back.cbSize = sizeof back;
  ASSERT_TRUE(SetupDiGetDeviceInstallParams(list, &d, &back));
  EXPECT_TRUE(back.Flags & DI_PROPERTIES_CHANGE);
  SetupDiDestroyDeviceInfoList(list);

  DEVINST root = 0;
  // A null device ID locates the root node.
  ASSERT_EQ(CM_Locate_DevNode(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  EXPECT_EQ(CM_Reenumerate_DevNode(root, 0), CR_FAILURE);  // the hook's answer
  velto::SetPnpHook(nullptr);
  EXPECT_EQ(CM_Reenumerate_DevNode(root, 0), CR_SUCCESS);
  DEVINST none = 0;
  EXPECT_EQ(CM_Locate_DevNode(&none, "NO\\SUCH\\0", 0), CR_NO_SUCH_DEVNODE);
  // The third entry, 0::0, is the reenumeration, which carries no instance ID. The reenumeration
  // after the hook is cleared adds nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:TERVOSK\\VIRTUALCOM\\0000:2", "1:TERVOSK\\VIRTUALCOM\\0000:1", "0::0"}));
}

TEST_F(DeviceStoreTest, BusDriverInstallsAndItsInterfaceOpensAfterARestart) {
  std::string inf = WriteInf("Mirenta.inf", "");
  GUID cls{};
  char className[33];
  // The class GUID and name come from the INF's Version section.
  ASSERT_TRUE(SetupDiGetINFClass(inf.c_str(), &cls, className, sizeof className, nullptr));
  EXPECT_EQ(cls, GUID_DEVCLASS_SYSTEM);
  EXPECT_STREQ(className, "System");

  BOOL reboot = TRUE;
  // While no device carries the hardware ID, the update fails with ERROR_NO_SUCH_DEVINST.
  EXPECT_FALSE(UpdateDriverForPlugAndPlayDevices(nullptr, "root\\busenum", inf.c_str(), INSTALLFLAG_FORCE, &reboot));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);

  HDEVINFO list = SetupDiCreateDeviceInfoList(&cls, nullptr);
  SP_DEVINFO_DATA d{};
  d.cbSize = sizeof d;
  // DICD_GENERATE_ID makes the ID from ROOT, the class name and a four-digit number, beginning
  // with 0000.
  ASSERT_TRUE(SetupDiCreateDeviceInfo(list, className, &cls, nullptr, nullptr, DICD_GENERATE_ID, &d));
  // A hardware ID list is a multi-string, so the literal holds an extra zero on top of the implied
  // one.
  const char hwid[] = "root\\busenum\0";
  ASSERT_TRUE(
      SetupDiSetDeviceRegistryProperty(list, &d, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(hwid), sizeof hwid));
  EXPECT_FALSE(velto::DeviceExists("ROOT\\SYSTEM\\0000"));  // nothing stored before registering
  ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REGISTERDEVICE, list, &d));
  // The hardware ID matches regardless of case. reboot was TRUE beforehand and is cleared because
  // this INF asks for no restart.
  ASSERT_TRUE(UpdateDriverForPlugAndPlayDevices(nullptr, "ROOT\\BUSENUM", inf.c_str(), INSTALLFLAG_FORCE, &reboot));
  EXPECT_FALSE(reboot);
  SetupDiDestroyDeviceInfoList(list);

  // A second device made in a list that is destroyed unregistered leaves nothing behind.
  HDEVINFO scratch = SetupDiCreateDeviceInfoList(&cls, nullptr);
  // The generated number moves on to 0001 because 0000 is registered.
  ASSERT_TRUE(SetupDiCreateDeviceInfo(scratch, className, &cls, nullptr, nullptr, DICD_GENERATE_ID, &d));
  char id[64];
  ASSERT_TRUE(SetupDiGetDeviceInstanceId(scratch, &d, id, sizeof id, nullptr));
  EXPECT_STREQ(id, "ROOT\\SYSTEM\\0001");
  SetupDiDestroyDeviceInfoList(scratch);
  // A device that was never run through DIF_REGISTERDEVICE is dropped along with its list.
  EXPECT_FALSE(velto::DeviceExists("ROOT\\SYSTEM\\0001"));

  ASSERT_EQ(velto::ClearVolatileRegistry(), ERROR_SUCCESS);  // as after a boot
  // The interface is still present after the volatile reset because its device is root-enumerated.
  HDEVINFO ifs = SetupDiGetClassDevs(&kDriverInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(ifs, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA ifd{};
  ifd.cbSize = sizeof ifd;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(ifs, nullptr, &kDriverInterface, 0, &ifd));
  DWORD need = 0;
  // The first call passes no buffer to learn need. cbSize below is the fixed struct size, not the
  // buffer size.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetail(ifs, &ifd, nullptr, 0, &need, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<char> buf(need);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA*>(buf.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA);
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetail(ifs, &ifd, detail, need, nullptr, nullptr));
  EXPECT_STREQ(detail->DevicePath, "\\\\?\\ROOT#SYSTEM#0000#{d35f7840-6a0c-11d2-b841-00c04fad5171}");
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(ifs, nullptr, &kDriverInterface, 1, &ifd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  SetupDiDestroyDeviceInfoList(ifs);

  // The INF can ask for a restart.
  std::string rebootInf = WriteInf("Reboot.inf", "Reboot=1\n");
  // Reboot=1 in the install section turns reboot on.
  ASSERT_TRUE(
      UpdateDriverForPlugAndPlayDevices(nullptr, "root\\busenum", rebootInf.c_str(), INSTALLFLAG_FORCE, &reboot));
  EXPECT_TRUE(reboot);
  EXPECT_FALSE(UpdateDriverForPlugAndPlayDevices(nullptr, "root\\busenum", Path("missing.inf").c_str(), 0, &reboot));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Removing the bus device takes its interface with it: the driver can no longer be opened.
  HDEVINFO present = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  // Index 0 of the present list is the bus device, the only device present.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(present, 0, &d));
  ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, present, &d));
  SetupDiDestroyDeviceInfoList(present);
  ifs = SetupDiGetClassDevs(&kDriverInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(ifs, nullptr, &kDriverInterface, 0, &ifd));
  SetupDiDestroyDeviceInfoList(ifs);
  // The path is empty once the interface is gone.
  EXPECT_EQ(velto::DeviceInterfacePath("ROOT\\SYSTEM\\0000", kDriverInterface), "");
}

// Copies go to windows/inf under the temporary root and are named oemN.inf in turn.
TEST_F(DeviceStoreTest, OemInfCopies) {
  std::string inf = Path("Calvoria.inf");
  WriteAll(inf, "[Version]\nClass=Ports\n");
  char dest[512];
  char* file = nullptr;
  ASSERT_TRUE(
      SetupCopyOEMInf(inf.c_str(), nullptr, SPOST_NONE, SP_COPY_NOOVERWRITE, dest, sizeof dest, nullptr, &file));
  EXPECT_STREQ(file, "oem0.inf");
  EXPECT_EQ(ReadAll(dest), "[Version]\nClass=Ports\n");
  // With NOOVERWRITE, an INF already copied fails with ERROR_FILE_EXISTS, yet file still names the
  // existing copy.
  EXPECT_FALSE(
      SetupCopyOEMInf(inf.c_str(), nullptr, SPOST_NONE, SP_COPY_NOOVERWRITE, dest, sizeof dest, nullptr, &file));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_STREQ(file, "oem0.inf");
  WriteAll(inf, "[Version]\nClass=Ports\n; newer\n");
  ASSERT_TRUE(
      SetupCopyOEMInf(inf.c_str(), nullptr, SPOST_NONE, SP_COPY_REPLACEONLY, dest, sizeof dest, nullptr, &file));
  EXPECT_STREQ(file, "oem0.inf");
  EXPECT_EQ(ReadAll(Path("windows/inf/oem0.inf")), "[Version]\nClass=Ports\n; newer\n");

  std::string other = Path("Other.inf");
  WriteAll(other, "[Version]\nClass=System\n");
  // REPLACEONLY fails with ERROR_FILE_NOT_FOUND when this INF has no copy yet.
  EXPECT_FALSE(
      SetupCopyOEMInf(other.c_str(), nullptr, SPOST_NONE, SP_COPY_REPLACEONLY, dest, sizeof dest, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // With no flags, the copy takes the next number, oem1.inf, and the dest buffer and file pointer
  // may be null.
  ASSERT_TRUE(SetupCopyOEMInf(other.c_str(), nullptr, SPOST_NONE, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(ReadAll(Path("windows/inf/oem1.inf")), "[Version]\nClass=System\n");
}

}  // namespace
