// Drevlin against the real driver host: the driver it installs is the one the manager's start
// finds, remove-all takes the virtual ports and their ptys away, an uninstallation under a
// transmitting manager stays done, failed removals are told, an accepted restart restarts the
// simulated Windows parts; and the --install switch of the program.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AppDir.h"
#include "DosDevice.h"
#include "DrevlinFixture.h"
#include "OsVersion.h"
#include "Pivenna.h"
#include "Registry.h"
#include "Resource.h"

using namespace pivenna_test;
namespace fs = std::filesystem;

namespace {

constexpr auto kHostWait = std::chrono::seconds(15);

std::string ComPath(int n) { return velto::DosDevicePath("COM" + std::to_string(n)); }

// True once the other side of the pty has gone (the driver dropped the port).
bool WaitHangUp(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kHostWait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0 && (p.revents & POLLHUP)) return true;
  }
  return false;
}

// The volatile hive cannot be read any more: nothing in it can be deleted. The driver host would
// write it anew when it starts, so it is stopped first.
void BreakVolatileRegistry(const TempRoot& root) {
  ASSERT_TRUE(StopDriverHost());
  std::ofstream(root.File("registry/hardware.reg"), std::ios::trunc) << "\x01garbage [[[\n";
}

QProcessEnvironment ProgramEnvironment(const std::string& root) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VELTO_ROOT", QString::fromStdString(root));
  return env;
}

// A program folder of its own under the root (made once): copies of the named programs (they find
// their folder through their real path) beside links to the rest of the build.
std::string CopyOfBin(const TempRoot& root, std::initializer_list<const char*> programs) {
  const fs::path bin = BinDir();
  const fs::path prog = root.File("prog");
  if (fs::exists(prog)) return prog.string() + "/";
  fs::create_directories(prog);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    const bool copy =
        std::find_if(programs.begin(), programs.end(), [&](const char* p) { return name == p; }) != programs.end();
    if (copy)
      fs::copy_file(entry.path(), prog / name, ec);
    else
      fs::create_symlink(entry.path(), prog / name, ec);
    EXPECT_FALSE(ec) << name << ": " << ec.message();
  }
  return prog.string() + "/";
}

// The manager on the test's system root, from its own folder, with COM5 mapped to a device: it
// starts transmitting by its Run value, which needs the driver it found to make COM5. Its log
// lines (VELTO_LOG_ECHO) and anything a sanitizer reports are gathered in output.
class ManagerRun {
 public:
  explicit ManagerRun(const TempRoot& root) {
    const std::string prog = CopyOfBin(root, {"Quintaro"});
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 localPort = probe.serverPort();
    probe.close();
    std::ofstream(prog + "config.ini") << "[General]\nLocalPort=" << localPort
                                       << "\nMapToOneVcom=0\nVcomNum=0\nPriority=32\n"
                                          "[Server]\n[COM Map]\n02.7B.D3.00.00.01+1=5\n";
    HKEY run = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    const std::string quintaro = prog + "Quintaro";
    RegSetValueEx(run, "VeltoManager", 0, REG_SZ, reinterpret_cast<const BYTE*>(quintaro.c_str()),
                  static_cast<DWORD>(quintaro.size() + 1));
    RegCloseKey(run);

    QProcessEnvironment env = ProgramEnvironment(root.Path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VELTO_LOG_ECHO", "1");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(quintaro), {});
    EXPECT_TRUE(process.waitForStarted(10000));
  }
  ~ManagerRun() {
    if (process.state() != QProcess::NotRunning) {
      process.terminate();
      if (!process.waitForFinished(20000)) process.kill();
    }
  }
  // Gathers output until it holds text (true) or the time is up.
  bool Wait(const char* text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      output += process.readAll();
      if (output.contains(text)) return true;
      if (std::chrono::steady_clock::now() >= deadline || process.state() != QProcess::Running) return false;
      process.waitForReadyRead(200);
    }
  }
  // Ends the manager as a logout would and checks what the sanitizers said meanwhile.
  void End() {
    EXPECT_EQ(process.state(), QProcess::Running);
    process.terminate();
    if (!process.waitForFinished(20000)) process.kill();
    // The sanitizer build reports into the program's output.
    output += process.readAll();
    EXPECT_FALSE(output.contains("runtime error:")) << output.toStdString();
    EXPECT_FALSE(output.contains("AddressSanitizer")) << output.toStdString();
  }

  QProcess process;
  QByteArray output;
};

}  // namespace

TEST_F(DrevlinTest, InstalledDriverIsTheOneTheManagersStartFindsAndRemovalReachesIt) {
  if (!fs::exists(BinDir() + "/Quintaro")) GTEST_SKIP() << "Quintaro not built";
  Click(IDC_INSTALL_DRIVER);
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_EQ(boxes[0].textId, IDS_INSTALL_OK);
  ASSERT_TRUE(StopDriverHost()) << "the manager starts the installed driver itself";

  ManagerRun manager(*root);
  EXPECT_TRUE(manager.Wait("start transmitting successfully!", std::chrono::seconds(60)))
      << manager.output.toStdString();
  EXPECT_FALSE(manager.output.contains("Virtual COM Driver not installed")) << manager.output.toStdString();
  ASSERT_TRUE(fs::exists(ComPath(5)));
  std::string com5Value;
  for (int index = 0; index < 10 && com5Value.empty(); ++index) {
    const std::string value = "\\Device\\VirSerial00" + std::to_string(index);
    if (SerialCommData(value) == "COM5") com5Value = value;
  }
  ASSERT_FALSE(com5Value.empty()) << "the manager's port is published";

  // Ports removed here go from the running manager's driver as well, and the manager says so.
  Click(IDC_REMOVE_ALL_PORTS);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].textId, IDS_REMOVE_ALL_OK);
  EXPECT_EQ(SerialCommData(com5Value), "");
  const auto gone = std::chrono::steady_clock::now() + kHostWait;
  while (fs::exists(ComPath(5)) && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(ComPath(5)));
  EXPECT_TRUE(manager.Wait("Virtual serial ports removed: COM5", kHostWait)) << manager.output.toStdString();
  // The driver is still installed: the manager goes on transmitting.
  EXPECT_FALSE(manager.Wait("Stop transmitting successfully!", std::chrono::milliseconds(2500)))
      << manager.output.toStdString();
  manager.End();
}

// "Uninstal driver" under a manager that transmits, with either answer to the restart question:
// the manager tells which ports went and that the driver was removed, and stops transmitting; once
// the driver host ends (at once after Yes, by hand after No), nothing starts it again, and a new
// start finds no driver, so it would offer the installation.
TEST_F(DrevlinTest, UninstallUnderATransmittingManagerStopsItAndNothingStartsTheDriverAgain) {
  if (!fs::exists(BinDir() + "/Quintaro")) GTEST_SKIP() << "Quintaro not built";
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDYES ? "Yes, restart now" : "No restart");
    Fresh();
    velto::SetRestartHandler(nullptr);  // the real restart: the driver host is stopped
    questionAnswer = answer;
    Click(IDC_INSTALL_DRIVER);
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(boxes[0].textId, IDS_INSTALL_OK);
    ASSERT_TRUE(StopDriverHost());

    ManagerRun manager(*root);
    ASSERT_TRUE(manager.Wait("start transmitting successfully!", std::chrono::seconds(60)))
        << manager.output.toStdString();
    ASSERT_TRUE(fs::exists(ComPath(5)));
    const long host = DriverHostPid();
    ASSERT_GT(host, 0);
    // An application that wrote to the port and holds it: the manager reads it from the pty the
    // driver lent it, which the driver takes back as the port goes.
    const int app = ::open(ComPath(5).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(app, 0);
    ASSERT_EQ(::write(app, "x", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    Click(IDC_UNINSTALL_DRIVER);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].textId, IDS_UNINSTALL_OK_REBOOT);
    EXPECT_TRUE(manager.Wait("Virtual serial ports removed: COM5", kHostWait)) << manager.output.toStdString();
    EXPECT_TRUE(manager.Wait("The virtual serial port driver was uninstalled; transmitting stops.", kHostWait))
        << manager.output.toStdString();
    EXPECT_TRUE(manager.Wait("Stop transmitting successfully!", kHostWait)) << manager.output.toStdString();
    ::close(app);
    if (answer == IDNO) {
      EXPECT_EQ(DriverHostPid(), host) << "No leaves the host running, without ports";
      ASSERT_TRUE(StopDriverHost()) << "as the later restart does";
    }
    EXPECT_EQ(DriverHostPid(), -1);
    // A manager that still watched the driver would start it again within a second or two.
    manager.Wait("Virtual serial ports recreated", std::chrono::seconds(4));
    EXPECT_FALSE(manager.output.contains("recreat")) << manager.output.toStdString();
    EXPECT_EQ(DriverHostPid(), -1) << "the uninstalled driver was started again";
    EXPECT_FALSE(fs::exists(ComPath(5)));
    manager.End();
    EXPECT_EQ(DriverHostPid(), -1) << "the manager's exit started the driver";
    // What the next start of the manager finds: no driver, and no reason besides (it offers the
    // installation).
    EXPECT_EQ(InitDevice(), 1);
    EXPECT_STREQ(GetLastFailureText(), "");
  }
}

TEST_F(DrevlinTest, RemoveAllTakesEveryVirtualPortAndClosesItsPty) {
  ASSERT_EQ(InstallVirtualComDriver(), 0);
  ASSERT_EQ(InitDevice(), 0);
  ASSERT_EQ(EnumationComNumber(3), 0);
  std::vector<int> numbers;
  std::vector<int> fds;
  for (int index = 0; index < 3; ++index) {
    const std::string value = "\\Device\\VirSerial00" + std::to_string(index);
    const std::string com = SerialCommData(value);
    ASSERT_EQ(com.rfind("COM", 0), 0u) << value;
    numbers.push_back(std::stoi(com.substr(3)));
    // An application holding the port open, as a terminal program would.
    fds.push_back(::open(ComPath(numbers.back()).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_GE(fds.back(), 0) << ComPath(numbers.back());
  }

  Click(IDC_REMOVE_ALL_PORTS);

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].textId, IDS_REMOVE_ALL_OK);
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONINFORMATION);
  for (int index = 0; index < 3; ++index) {
    EXPECT_EQ(SerialCommData("\\Device\\VirSerial00" + std::to_string(index)), "") << index;
    EXPECT_TRUE(WaitHangUp(fds[index])) << "COM" << numbers[index];
    EXPECT_FALSE(fs::exists(ComPath(numbers[index]))) << "COM" << numbers[index];
    ::close(fds[index]);
  }
  EXPECT_TRUE(PortsFriendlyNames().empty());
}

TEST_F(DrevlinTest, FailedRemovalsAreTold) {
  ASSERT_EQ(InstallVirtualComDriver(), 0);
  ASSERT_EQ(InitDevice(), 0);
  ASSERT_EQ(EnumationComNumber(1), 0);
  questionAnswer = IDYES;

  BreakVolatileRegistry(*root);
  Click(IDC_UNINSTALL_DRIVER);
  BreakVolatileRegistry(*root);
  Click(IDC_REMOVE_ALL_PORTS);

  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].textId, IDS_UNINSTALL_FAILED);
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(boxes[1].textId, IDS_REMOVE_ALL_FAILED);
  EXPECT_EQ(boxes[1].type, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(restarts, 0) << "no restart offered for a failure";
}

TEST_F(DrevlinTest, AcceptedRestartRestartsTheDriverHostNotTheMachine) {
  ASSERT_EQ(InstallVirtualComDriver(), 0);
  ASSERT_EQ(InitDevice(), 0);
  ASSERT_EQ(EnumationComNumber(1), 0);
  const long host = DriverHostPid();
  ASSERT_GT(host, 0);
  velto::SetRestartHandler(nullptr);  // the real restart

  questionAnswer = IDNO;
  Click(IDC_UNINSTALL_DRIVER);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].textId, IDS_UNINSTALL_OK_REBOOT);
  EXPECT_EQ(DriverHostPid(), host) << "declined: nothing restarts";
  // The host runs on without ports (as the README tells), and the driver file stays.
  EXPECT_EQ(SerialCommData("\\Device\\VirSerial000"), "");
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(root->File("dev"), ec) || !fs::exists(root->File("dev")));
  EXPECT_TRUE(fs::exists(root->File("system32/drivers/busenum.sys")));

  // Something in the volatile part of the registry, which a restart empties.
  SetSerialComm("\\Device\\Serial0", "COM1");
  questionAnswer = IDYES;
  Click(IDC_UNINSTALL_DRIVER);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].textId, IDS_UNINSTALL_OK_REBOOT);
  EXPECT_EQ(DriverHostPid(), -1) << "the driver host was stopped";
  EXPECT_EQ(SerialCommData("\\Device\\Serial0"), "");
  EXPECT_TRUE(Dialog().isVisible());
}

namespace {

struct InstallRun {
  QByteArray out;
  QByteArray err;
  int code;
};

// Drevlin --install from a program folder with the driver package, and no display at all; with a
// file size limit, no file it writes may grow beyond it (as on a nearly full disk).
InstallRun RunInstallSwitch(const TempRoot& root, rlim_t fileSizeLimit = RLIM_INFINITY) {
  const std::string prog = CopyOfBin(root, {"Drevlin"});
  QProcess drevlin;
  QProcessEnvironment env = ProgramEnvironment(root.Path());
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
  drevlin.setProcessEnvironment(env);
  drevlin.setChildProcessModifier([fileSizeLimit] {
    const rlimit limit{fileSizeLimit, fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  drevlin.start(QString::fromStdString(prog + "Drevlin"), {"--install"});
  EXPECT_TRUE(drevlin.waitForFinished(60000));
  EXPECT_EQ(drevlin.exitStatus(), QProcess::NormalExit) << "killed by a signal";
  return {drevlin.readAllStandardOutput().trimmed(), drevlin.readAllStandardError(), drevlin.exitCode()};
}

}  // namespace

TEST_F(DrevlinTest, InstallSwitchPrintsTheResultText) {
  InstallRun first = RunInstallSwitch(*root);
  EXPECT_EQ(first.out, "Virtual serial port driver install successfully.");
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(InitDevice(), 0) << "the driver opens";
  InstallRun again = RunInstallSwitch(*root);
  EXPECT_EQ(again.out, "Virtual serial port driver has installed.");
  EXPECT_EQ(again.code, 0);

  Fresh();
  ASSERT_TRUE(velto::SetOsVersion("95"));
  InstallRun old = RunInstallSwitch(*root);
  EXPECT_EQ(old.out, "There is no driver for this OS.");
  EXPECT_EQ(old.code, 1);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DrevlinTest, DriverFileThatDoesNotFitFailsTheInstallWithItsReason) {
  // The registry and the INF fit in 256 KiB; the driver file (the driver host, megabytes) does not.
  InstallRun full = RunInstallSwitch(*root, 256 * 1024);
  EXPECT_EQ(full.out, "Virtual serial port driver install failed.");
  EXPECT_EQ(full.code, 1);
  EXPECT_TRUE(full.err.contains("Cannot copy ")) << full.err.toStdString();
  EXPECT_TRUE(full.err.contains("system32/drivers/busenum.sys: File too large")) << full.err.toStdString();
  EXPECT_NE(InitDevice(), 0) << "no driver to open";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root->File("system32/drivers"), ec))
    ADD_FAILURE() << "left behind: " << entry.path();

  // The dialog says the same in its box.
  ASSERT_TRUE(velto::SetOsVersion("XP"));
  RemoveFromProgramFolder("winxp/busenum.sys");
  Click(IDC_INSTALL_DRIVER);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].textId, IDS_INSTALL_FAILED);
  EXPECT_TRUE(boxes[0].text.contains("busenum.sys: No such file or directory")) << boxes[0].text.toStdString();
}
