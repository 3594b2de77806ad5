// What the programs do when one of the files they keep is damaged: a FIFO, a link to a device, a
// folder, a file their user cannot read, or bytes of no format in its place. Each program named
// here is run for real: it must end within its time-out (a FIFO opened for reading would wait for
// ever), not crash (a device read without a bound ends in an out-of-memory abort), name the file
// and the reason, and leave the file as it was. The one file a program makes anew is the volatile
// hardware hive, which holds only what the driver host makes: the host keeps it aside (a link at
// its name as the link it is) and makes it anew, and serves its port; a Quintaro started on it
// transmits. A damaged machine hive is not taken for a missing driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BridgeE2EFixture.h"
#include "BusDevice.h"
#include "DriverChannel.h"
#include "ManagerHarness.h"
#include "ProgramRun.h"
#include "TempSystemRoot.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

enum class Damage { Fifo, ZeroLink, Folder, Unreadable, Garbage, Loop, CutShort };
enum class Runner { Quintaro, Lumivar, Reg, DriverHost };

const char* DamageName(Damage d) {
  switch (d) {
    case Damage::Fifo: return "FIFO";
    case Damage::ZeroLink: return "link to /dev/zero";
    case Damage::Folder: return "folder";
    case Damage::Unreadable: return "unreadable by its user";
    case Damage::Garbage: return "garbage";
    case Damage::Loop: return "loop of links";
    case Damage::CutShort: return "cut short";
  }
  return "";
}

// A part of what the reason must say; empty where the file's own format names the damage.
const char* ReasonPart(Damage d) {
  switch (d) {
    case Damage::Fifo: return "it is a FIFO, not a file";
    case Damage::ZeroLink: return "it is a device, not a file";
    case Damage::Folder: return "it is a folder, not a file";
    case Damage::Unreadable: return "Permission denied";
    case Damage::Loop: return "Too many levels of symbolic links";
    case Damage::Garbage:
    case Damage::CutShort: return "";
  }
  return "";
}

void Make(Damage d, const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  switch (d) {
    case Damage::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Damage::ZeroLink: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
    case Damage::Folder: ASSERT_TRUE(fs::create_directory(path)); break;
    case Damage::Unreadable:
      std::ofstream(path) << "kept as it is\n";
      ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(path.c_str(), 0000), 0);
      break;
    case Damage::Garbage: std::ofstream(path) << "\x01\x02 no format at all \xff\n"; break;
    case Damage::Loop: ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0); break;
    case Damage::CutShort:
      // A hive write that a crash cut off: hives are written without fsync.
      std::ofstream(path) << "Velto Registry Hive 1\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIA";
      break;
  }
}

using velto_test::WhatStandsAt;

// VELTO_ROOT names root while it lives, for the calls of this process; the earlier value comes back.
class RootInEnvironment {
 public:
  explicit RootInEnvironment(const std::string& root) {
    if (const char* was = std::getenv("VELTO_ROOT")) m_was = was;
    m_had = std::getenv("VELTO_ROOT") != nullptr;
    ::setenv("VELTO_ROOT", root.c_str(), 1);
  }
  ~RootInEnvironment() {
    if (m_had)
      ::setenv("VELTO_ROOT", m_was.c_str(), 1);
    else
      ::unsetenv("VELTO_ROOT");
  }
  RootInEnvironment(const RootInEnvironment&) = delete;
  RootInEnvironment& operator=(const RootInEnvironment&) = delete;

 private:
  bool m_had = false;
  std::string m_was;
};

// Everything below folder belongs to the user that runs the program (files the test made
// unreadable stay root's).
void GiveTo(const std::string& folder, uid_t uid, const std::string& keepRoots) {
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == keepRoots) continue;
    ::lchown(it->path().c_str(), uid, uid);
  }
  ::lchown(folder.c_str(), uid, uid);
}

std::vector<std::string> AsNobody() {
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

struct Outcome {
  bool ended = false;  // within its time-out, not by a crash
  std::string said;    // its log and standard error
  std::string was;     // the driver host's rows: what stood there, and what stands where a kept
  std::string kept;    // copy goes afterwards (both without a file's mode: a copy has its own)
};

// Quintaro in a program folder and system root of its own with the driver installed; the damage
// is made after the installation. It runs until its log says what the row waits for, then gets
// SIGTERM.
Outcome RunQuintaro(const std::string& file, Damage damage, const std::vector<std::string>& waitFor,
                    std::string* before, std::string* after) {
  Outcome o;
  bridge_e2e::ManagerSystem sys;
  if (!sys.Ready()) {
    ADD_FAILURE() << sys.Why();
    return o;
  }
  const bool registry = file.find(".reg") != std::string::npos;
  const std::string path = registry ? sys.Root() + "/registry/" + file : sys.Program() + "/" + file;
  Make(damage, path);
  if (damage == Damage::Unreadable) {
    GiveTo(fs::path(sys.Root()).parent_path().string(), kNobody, path);
    sys.launcher = AsNobody();
  }
  *before = WhatStandsAt(path);
  if (!sys.Start()) {
    ADD_FAILURE() << "Quintaro did not start";
    return o;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto waited = [&] {
    const std::string log = sys.LogText();
    for (const std::string& text : waitFor)
      if (log.find(text) != std::string::npos) return true;
    return false;
  };
  while (!waited() && sys.Running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A start that ended by itself (a box no one answers is ended by the SIGTERM) ended all the same.
  const int status = sys.Running() ? sys.Stop() : 0;
  o.ended = status >= 0;
  o.said = sys.LogText();
  *after = WhatStandsAt(path);
  return o;
}

// Lumivar from a copy of the program folder, its Face.ini damaged.
Outcome RunLumivar(Damage damage, std::string* before, std::string* after) {
  Outcome o;
  char tmpl[] = "/tmp/velto-face-XXXXXX";
  if (!::mkdtemp(tmpl)) return o;
  const std::string base = tmpl, prog = base + "/prog", root = base + "/root";
  fs::create_directories(root);
  fs::permissions(root, fs::perms::owner_all);
  fs::copy(bridge_e2e::BinDir(), prog, fs::copy_options::recursive);
  const std::string path = prog + "/Face.ini";
  Make(damage, path);
  std::vector<std::string> command = {prog + "/Lumivar"};
  if (damage == Damage::Unreadable) {
    GiveTo(base, kNobody, path);
    command = AsNobody();
    command.push_back(prog + "/Lumivar");
  }
  *before = WhatStandsAt(path);
  const std::vector<std::string> args(command.begin() + 1, command.end());
  const velto_test::ProgramRun run = velto_test::RunProgram(
      command.front(), args, {"VELTO_ROOT=" + root, "HOME=" + base, "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen"},
      base, 20, true, "Face.ini cannot be read");
  o.said = run.out;
  // Ended by the SIGTERM it was sent once it spoke: a hang is killed at the time-out instead.
  o.ended = run.out.find("Face.ini cannot be read") != std::string::npos;
  *after = WhatStandsAt(path);
  fs::remove_all(base);
  return o;
}

// A system root of its own; for the host, the host started in it and a port plugged in.
// keptSuffix: where the host keeps what stood at the hive's name.
Outcome RunOnRoot(Runner runner, const std::string& file, Damage damage, std::string* before, std::string* after,
                  const char* keptSuffix = ".damaged") {
  Outcome o;
  char tmpl[] = "/tmp/velto-hive-XXXXXX";
  if (!::mkdtemp(tmpl)) return o;
  const std::string root = tmpl;
  fs::permissions(root, fs::perms::owner_all);
  fs::create_directories(root + "/registry");
  if (runner == Runner::DriverHost) {
    // The driver installed, as the host serves only an installed driver's ports.
    RootInEnvironment scope(root);
    velto_test::InstallBusDevice();
  }
  const std::string path = root + "/registry/" + file;
  Make(damage, path);
  std::vector<std::string> command;
  if (damage == Damage::Unreadable) {
    GiveTo(root, kNobody, path);
    command = AsNobody();
  }
  *before = WhatStandsAt(path);
  o.was = WhatStandsAt(path, false);
  const std::vector<std::string> env = {"VELTO_ROOT=" + root, "PATH=/usr/bin:/bin"};
  if (runner == Runner::Reg) {
    command.push_back(bridge_e2e::BinDir() + "/reg");
    const char* key = file == "hardware.reg" ? "HKLM\\HARDWARE"
                      : file == "user.reg"   ? "HKCU\\Software"
                                             : "HKLM\\SOFTWARE";
    command.insert(command.end(), {"query", key});
    const std::vector<std::string> args(command.begin() + 1, command.end());
    const velto_test::ProgramRun run = velto_test::RunProgram(command.front(), args, env, root, 20, true);
    o.ended = run.status >= 0;
    o.said = run.out;
  } else {
    command.push_back(bridge_e2e::BinDir() + "/velto-driver-host");
    command.insert(command.end(), {"--root", root});
    const std::vector<std::string> args(command.begin() + 1, command.end());
    velto_test::ProgramRun run;
    std::thread host([&] { run = velto_test::RunProgram(command.front(), args, env, root, 20, true); });
    // The port is plugged in as the library's port creation does, and opened by its DOS name as
    // any application would: that is a port served.
    std::optional<RootInEnvironment> scope(std::in_place, root);
    DRIVER_HANDLE driver = nullptr;
    for (int i = 0; i < 200 && !driver; ++i) {
      driver = OpenDriver("\\\\?\\test");
      if (!driver) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_NE(driver, nullptr) << "no host answers";
    if (driver) {
      BYTE block[kPlugInBlockSize];
      MakePlugInBlock(0, block);
      DWORD n = 0;
      EXPECT_EQ(DeviceIoControl(driver, IOCTL_VIRCOM_PLUGIN_PORT, block, sizeof block, block, sizeof block, &n), 0u);
      CloseDriver(driver);
      int opened = -1;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(root + "/dev", ec))
        if (entry.path().filename().string().rfind("COM", 0) == 0)
          opened = ::open(entry.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      EXPECT_GE(opened, 0) << "no DOS name leads to the port's pty";
      if (opened >= 0) ::close(opened);
      StopDriverHost();
    }
    host.join();
    scope.reset();
    o.ended = run.status == 0;  // ended by the SIGTERM it was sent, not before and not killed
    o.said = run.out;
  }
  *after = WhatStandsAt(path);
  if (runner == Runner::DriverHost) o.kept = WhatStandsAt(path + keptSuffix, false);
  fs::remove_all(root);
  return o;
}

}  // namespace

TEST(StoredFileDamage, EveryProgramEndsNamesTheFileAndLeavesIt) {
  struct Row {
    Runner runner;
    const char* file;
    Damage damage;
    const char* told;  // what the program must say about the file (with the reason part)
  } rows[] = {
      {Runner::Quintaro, "name.dat", Damage::Fifo, "name.dat cannot be read ("},
      {Runner::Quintaro, "name.dat", Damage::ZeroLink, "name.dat cannot be read ("},
      {Runner::Quintaro, "name.dat", Damage::Folder, "name.dat cannot be read ("},
      {Runner::Quintaro, "name.dat", Damage::Unreadable, "name.dat cannot be read ("},
      {Runner::Quintaro, "model.dat", Damage::Fifo, "model.dat cannot be read ("},
      {Runner::Quintaro, "model.dat", Damage::ZeroLink, "model.dat cannot be read ("},
      {Runner::Quintaro, "model.dat", Damage::Unreadable, "model.dat cannot be read ("},
      {Runner::Quintaro, "machine.reg", Damage::Garbage, "machine.reg is damaged (line 1: "},
      {Runner::Quintaro, "machine.reg", Damage::Fifo, "machine.reg cannot be read ("},
      {Runner::Quintaro, "machine.reg", Damage::Loop, "machine.reg cannot be read ("},
      {Runner::Lumivar, "Face.ini", Damage::Fifo, "Face.ini cannot be read ("},
      {Runner::Lumivar, "Face.ini", Damage::ZeroLink, "Face.ini cannot be read ("},
      {Runner::Lumivar, "Face.ini", Damage::Unreadable, "Face.ini cannot be read ("},
      {Runner::Reg, "hardware.reg", Damage::Fifo, "hardware.reg cannot be read ("},
      {Runner::Reg, "hardware.reg", Damage::ZeroLink, "hardware.reg cannot be read ("},
      {Runner::Reg, "machine.reg", Damage::Folder, "machine.reg cannot be read ("},
      {Runner::Reg, "machine.reg", Damage::Unreadable, "machine.reg cannot be read ("},
      {Runner::Reg, "user.reg", Damage::Loop, "user.reg cannot be read ("},
      {Runner::DriverHost, "hardware.reg", Damage::Fifo, "hardware.reg cannot be read ("},
      {Runner::DriverHost, "hardware.reg", Damage::ZeroLink, "hardware.reg is a symbolic link to /dev/zero;"},
      {Runner::DriverHost, "hardware.reg", Damage::Garbage, "hardware.reg is damaged (line 1: "},
      {Runner::DriverHost, "hardware.reg", Damage::CutShort, "hardware.reg is damaged (line 3: "},
      {Runner::DriverHost, "hardware.reg", Damage::Loop, "hardware.reg is a symbolic link to "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " as " + DamageName(row.damage));
    // The host moves a link at the hive's name aside as it stands, whatever it leads to.
    const bool linkAside =
        row.runner == Runner::DriverHost && (row.damage == Damage::ZeroLink || row.damage == Damage::Loop);
    std::string before, after;
    Outcome o;
    if (row.runner == Runner::Quintaro) {
      // A damaged machine hive is told in a box that waits; the box is waited for.
      const bool hive = std::string(row.file) == "machine.reg";
      o = RunQuintaro(row.file, row.damage,
                      hive ? std::vector<std::string>{"Part of the registry of the system cannot be used"}
                           : std::vector<std::string>{row.told},
                      &before, &after);
    } else if (row.runner == Runner::Lumivar) {
      o = RunLumivar(row.damage, &before, &after);
    } else {
      o = RunOnRoot(row.runner, row.file, row.damage, &before, &after, linkAside ? ".link" : ".damaged");
    }
    EXPECT_TRUE(o.ended) << o.said;
    EXPECT_NE(o.said.find(row.told), std::string::npos) << o.said;
    if (!linkAside) {
      EXPECT_NE(o.said.find(std::string(row.told) + ReasonPart(row.damage)), std::string::npos) << o.said;
    }
    if (row.runner == Runner::Quintaro && std::string(row.file).find(".dat") != std::string::npos) {
      // Told once, however often the program reads the file again.
      EXPECT_EQ(o.said.find(row.told, o.said.find(row.told) + 1), std::string::npos) << o.said;
    }
    if (row.runner == Runner::DriverHost) {
      // Kept aside as it was (moved when nothing could be read; a copy is its owner's alone), and
      // made anew.
      EXPECT_EQ(o.kept, o.was);
      EXPECT_EQ(after.rfind("file ", 0), 0u) << after;
      EXPECT_NE(after.find(" Velto Registry Hive 1\n"), std::string::npos) << after;
      EXPECT_NE(o.said.find(linkAside ? "so the link is kept as " : "so it is kept as "), std::string::npos) << o.said;
    } else {
      EXPECT_EQ(after, before);
    }
    if (row.runner == Runner::Quintaro && std::string(row.file) == "machine.reg") {
      // The damage is told with what the user can do; the driver is not offered again.
      EXPECT_NE(o.said.find("Part of the registry of the system cannot be used"), std::string::npos) << o.said;
      EXPECT_NE(o.said.find("install the driver again with Drevlin"), std::string::npos) << o.said;
      EXPECT_EQ(o.said.find("install it now?"), std::string::npos) << o.said;
    }
  }
}

// A hardware hive that a crash cut short, that is damaged, or that is no file at all keeps no
// Quintaro from working: with no driver host running, its start finds the installed driver, the
// host that the start brings up keeps the file aside and makes it anew, and transmitting goes on,
// bytes flowing both ways between an application on the port and a simulated device. No box
// names the hive: nothing is left for the user to do about it.
class DamagedHardwareHive : public bridge_e2e::BridgeE2E, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedHardwareHive, QuintaroStartsTheHostWhichMakesItAnewAndTransmits) {
  sys.comMap = {{bridge_e2e::kKeyA1, 5}};
  {
    // The installation may have left a host running: this start is the first after a crash.
    RootInEnvironment scope(sys.Root());
    ASSERT_TRUE(StopDriverHost());
  }
  const std::string hive = sys.Root() + "/registry/hardware.reg";
  Make(GetParam(), hive);
  const std::string was = WhatStandsAt(hive, false);
  StartManager();

  bridge_e2e::PtyApp app(sys.ComPath(5));
  ASSERT_TRUE(app.Open()) << sys.ComPath(5);
  velto::sim::SimDevice device(bridge_e2e::ClientDevice(sys.localPort, bridge_e2e::kMacA));
  ASSERT_TRUE(device.Start()) << device.LastError();
  const auto link = AttachedLink(device);
  ASSERT_TRUE(link);
  ASSERT_TRUE(app.Write({0x41, 0xFA, 0x42}));
  ASSERT_TRUE(link->WaitUntil([&] { return link->DataReceived().size() >= 3; }, 15000));
  EXPECT_EQ(link->DataReceived(), (bridge_e2e::Bytes{0x41, 0xFA, 0x42}));
  link->SendData({0x48, 0x49});
  EXPECT_EQ(app.Read(2, 15000), (bridge_e2e::Bytes{'H', 'I'}));

  EXPECT_EQ(WhatStandsAt(hive + ".damaged", false), was);
  EXPECT_NE(WhatStandsAt(hive).find(" Velto Registry Hive 1\n"), std::string::npos);
  const std::string log = sys.LogText();
  EXPECT_NE(log.find("The registry file " + hive), std::string::npos) << log;
  EXPECT_NE(log.find("so the host keeps it aside and makes it anew."), std::string::npos) << log;
  EXPECT_EQ(log.find("Part of the registry"), std::string::npos) << log;
  EXPECT_EQ(log.find("cannot be told"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(CutShortGarbageOrFifo, DamagedHardwareHive,
                         ::testing::Values(Damage::CutShort, Damage::Garbage, Damage::Fifo),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           switch (info.param) {
                             case Damage::CutShort: return "CutShort";
                             case Damage::Garbage: return "Garbage";
                             default: return "Fifo";
                           }
                         });
