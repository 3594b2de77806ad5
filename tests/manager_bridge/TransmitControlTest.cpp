// Start and Stop Transmitting on a fake main window, device list, driver and link library.
#include "BridgeFakes.h"
#include "DriverChannel.h"
#include "PivennaTestSupport.h"
#include "TransmitControl.h"
#include "VirtualComManager.h"
#include "WinError.h"
#include "WinEvent.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class TransmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFakes();
    list.nextVirtualCom = 5;
    list.FindOrAddRecord("00.11.22.33.44.55", 1);
    list.FindOrAddRecord("00.11.22.33.44.55", 2);  // shares COM5
    list.nextVirtualCom = 0;
    list.FindOrAddRecord("00.11.22.33.44.66", 1);  // no number: no port object
  }
  void TearDown() override {
    control.OnStopTransmit();
    DeleteAllVirtualComManagers();
  }
  FakeDeviceList list;
  ScopedFakeView view{list};
  FakeHost host;
  CTransmitControl control{host};
};

TEST_F(TransmitTest, StartWithReadyPortsListensDialsAndArmsTimers) {
  World().states[4] = 3;
  host.localPort = 8123;
  host.servers = {"127.0.0.1:9001", ":", "127.0.0.1:0", "127.0.0.1:70000", "127.0.0.2:9002"};
  control.OnStartTransmit();
  EXPECT_EQ(host.log,
            (std::vector<std::string>{"Creating virtual serial port ......", "start transmitting successfully!"}));
  EXPECT_EQ(CountVirtualComManagers(), 1);
  EXPECT_FALSE(list.inPlaceEditing);
  EXPECT_EQ(World().calls,
            (std::vector<std::string>{"StartListen 8123", "OpenConnect 127.0.0.1:9001", "OpenConnect 127.0.0.2:9002"}));
  EXPECT_EQ(host.timers, (std::map<UINT, UINT>{{1000, 30000}, {3000, 1103}, {4000, 499}}));
  EXPECT_TRUE(control.IsTransmitting());

  World().calls.clear();
  EXPECT_TRUE(control.OnTimer(1000));  // the 30-second redial
  EXPECT_EQ(World().calls.size(), 2u);
  list.rows[0].receiving = 1;
  EXPECT_TRUE(control.OnTimer(3000));
  EXPECT_EQ(list.rows[0].receiving, 0);
  EXPECT_TRUE(control.OnTimer(4000));
  EXPECT_EQ(list.redraws, 1);
  EXPECT_FALSE(control.OnTimer(77));

  host.showIcons = false;
  list.rows[0].receiving = 1;
  control.OnTimer(3000);
  EXPECT_EQ(list.rows[0].receiving, 1);

  World().calls.clear();
  control.OnStopTransmit();
  EXPECT_EQ(World().calls, (std::vector<std::string>{"StopListen", "CloseAllConnect"}));
  EXPECT_EQ(host.log.back(), "Stop transmitting successfully!");
  EXPECT_TRUE(host.timers.empty());
  EXPECT_EQ(CountVirtualComManagers(), 0);
  EXPECT_TRUE(list.inPlaceEditing);
  EXPECT_FALSE(control.IsTransmitting());
  control.OnStopTransmit();  // idle: nothing more
  EXPECT_EQ(host.log.size(), 3u);
}

// Map-all mode with an empty list: the one port exists, so a device that connects later is bridged.
TEST_F(TransmitTest, MapAllMakesTheOnePortEvenForAnEmptyList) {
  list.rows.clear();
  host.mapAll = 7;
  World().states[6] = 3;
  control.OnStartTransmit();
  EXPECT_EQ(host.log.back(), "start transmitting successfully!");
  EXPECT_EQ(CountVirtualComManagers(), 1);
  EXPECT_NE(g_portTable[6], nullptr);
}

TEST_F(TransmitTest, TakenListeningPortFailsAndLeavesNoTimer) {
  World().states[4] = 3;
  World().startListenResult = 0;
  control.OnStartTransmit();
  EXPECT_EQ(host.log.back(), "Failed to start transmitting!");
  EXPECT_TRUE(host.timers.empty());
  EXPECT_FALSE(control.IsTransmitting());
  EXPECT_EQ(CountVirtualComManagers(), 0);
  EXPECT_TRUE(list.inPlaceEditing);
}

// The failure comes with its reason: another program holds the port, or it is no port number.
TEST_F(TransmitTest, ListeningPortFailureSaysWhy) {
  World().states[4] = 3;
  World().startListenResult = 0;
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int taken = ntohs(address.sin_port);
  const struct {
    int port;
    std::string reason;
  } cases[] = {{taken, "Port " + std::to_string(taken) + " is in use by another program."},
               {99999, "99999 is not a port number: the listening port must be between 1 and 65535."},
               {0, "0 is not a port number: the listening port must be between 1 and 65535."}};
  for (const auto& c : cases) {
    host.log.clear();
    host.localPort = c.port;
    control.OnStartTransmit();
    EXPECT_EQ(host.log, (std::vector<std::string>{"Creating virtual serial port ......", c.reason,
                                                  "Failed to start transmitting!"}));
    EXPECT_FALSE(control.IsTransmitting());
  }
  ::close(holder);
}

TEST_F(TransmitTest, WaitsForThePortsThenRenumbersAndStarts) {
  control.OnStartTransmit();
  EXPECT_EQ(World().enumerations, std::vector<DWORD>{1});
  EXPECT_EQ(host.timers, (std::map<UINT, UINT>{{2000, 3000}}));
  EXPECT_EQ(host.log.size(), 1u);

  control.OnTimer(2000);  // still no port: PnP refresh and wait again
  EXPECT_EQ(World().pnpRefreshes, 1);
  EXPECT_EQ(host.timers, (std::map<UINT, UINT>{{2000, 3000}}));

  World().states[7] = 3;  // the driver made COM8: moved to COM5, which the fake then reports
  control.OnTimer(2000);
  ASSERT_EQ(World().renumbers, (std::vector<std::pair<DWORD, DWORD>>{{8, 5}}));
  EXPECT_EQ(host.timers.count(1000), 0u);  // not ready yet in the fake
  World().states[7] = 0;
  World().states[4] = 3;
  control.OnTimer(2000);
  EXPECT_EQ(host.log.back(), "start transmitting successfully!");
  EXPECT_EQ(host.timers.count(2000), 0u);
  EXPECT_EQ(host.timers.count(1000), 1u);
}

TEST_F(TransmitTest, WaitRecreatesThePortsOnTicks3And28) {
  control.OnStartTransmit();
  World().states[9] = 3;  // present >= required, but renumbering never makes it ready
  for (int tick = 1; tick <= 28; ++tick) control.OnTimer(2000);
  EXPECT_EQ(World().recreates, 2);
  control.OnStopTransmit();
  EXPECT_TRUE(host.timers.empty());
}

// What the fake driver watch sees: the driver ending (which wakes a watch already waiting, as a
// real driver's end does), and whether the driver is installed.
HANDLE g_driverEnd = nullptr;  // auto-reset
std::atomic<int> g_watchWaits{0};
int (*InstalledReadFromCom)(DWORD, DWORD*, BYTE*) = nullptr;
std::atomic<int> g_installed{1};

int FakeWaitDriverHostGone(HANDLE stop, HANDLE look, int timeoutMs) {
  ++g_watchWaits;
  HANDLE all[3] = {stop, g_driverEnd, look};
  const DWORD r = WaitForMultipleObjects(look != nullptr ? 3 : 2, all, FALSE,
                                         timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (r == WAIT_OBJECT_0) return 1;
  return r == WAIT_OBJECT_0 + 1 ? 0 : kHostWaitLook;
}

// Starts transmitting with the fake driver's watch, and waits until the watch waits on the driver,
// as it does when the user's driver installer (or a crash) acts.
::testing::AssertionResult StartWithTheWatchWaiting(CTransmitControl& control, FakeHost& host) {
  if (g_driverEnd == nullptr) g_driverEnd = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ResetEvent(g_driverEnd);
  g_watchWaits = 0;
  host.log.clear();
  control.OnStartTransmit();
  if (!control.IsTransmitting()) return ::testing::AssertionFailure() << "not transmitting";
  for (int i = 0; i < 500 && g_watchWaits.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (g_watchWaits.load() == 0) return ::testing::AssertionFailure() << "the watch never waited";
  return ::testing::AssertionSuccess();
}

// The driver installer takes the ports away (and, for an uninstallation, the driver) under a
// transmitting manager, and the driver may end as a restart ends it. A driver that runs on wakes
// the removed port's reader once more, whose read then fails; the watch names the ports that went; a driver found uninstalled is not made to run again: transmission stops, on the
// window thread, with the window's list editable again. A driver that stays installed, or that
// cannot be looked at, keeps transmitting and is recovered as before.
TEST_F(TransmitTest, DriverWatchNamesRemovedPortsAndStopsForAnUninstalledDriver) {
  std::unique_ptr<QCoreApplication> owned = CoreAppForLogLines();
  const std::string removed = std::string(kPortsRemovedLog) + " COM5";
  const std::string recovered = std::string(kDriverRecoveredLog) + " COM5";
  const struct {
    const char* what;
    bool driverEnds;
    int installed;  // what the installation check answers afterwards
    BYTE state;     // COM5 afterwards: 0 removed, 2 its device outlived the driver
    std::vector<std::string> lines;
    bool transmitting;
  } cases[] = {
      {"Uninstall, restart declined: the driver runs on without ports", false, 0, 0,
       {removed, kDriverUninstalledLog, "Stop transmitting successfully!"}, false},
      {"Uninstall, restart accepted: the driver ends", true, 0, 0,
       {removed, kDriverUninstalledLog, "Stop transmitting successfully!"}, false},
      {"Remove all: the driver stays installed", false, 1, 0, {removed}, true},
      {"the driver ends and its installation cannot be looked at", true, -1, 2, {kDriverLostLog, recovered}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFakes();
    DriverOps ops = Driver();
    InstalledReadFromCom = ops.ReadFromCom;
    ops.WaitDriverHostGone = FakeWaitDriverHostGone;
    ops.IsDriverInstalled = [] { return g_installed.load(); };
    // A removed port's read fails as the driver's does.
    ops.ReadFromCom = [](DWORD com, DWORD* length, BYTE* buffer) -> int {
      {
        std::lock_guard l(World().lock);
        if (com >= 1 && com <= 255 && World().states[com - 1] != 3) {
          *length = 0;
          return ERROR_FILE_NOT_FOUND;
        }
      }
      return InstalledReadFromCom(com, length, buffer);
    };
    ops.ReCreateAllExistingCom = [] {
      std::lock_guard l(World().lock);
      ++World().recreates;
      World().states[4] = 3;
      return 1;
    };
    SetDriverOps(ops);
    g_installed = 1;
    World().states[4] = 3;
    ASSERT_TRUE(StartWithTheWatchWaiting(control, host));

    {
      std::lock_guard l(World().lock);
      World().states[4] = c.state;
    }
    g_installed = c.installed;
    // A driver that ends wakes the watch; one that runs on wakes the reader of the port it
    // removed, once.
    if (c.driverEnds) SetEvent(g_driverEnd);
    else SetEvent(World().ports[5].event);
    std::vector<std::string> expected = {"Creating virtual serial port ......", "start transmitting successfully!"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    const auto pump = [&](std::chrono::milliseconds time, bool untilExpected) {
      const auto end = std::chrono::steady_clock::now() + time;
      while (std::chrono::steady_clock::now() < end && !(untilExpected && host.log.size() >= expected.size())) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    pump(std::chrono::seconds(10), true);
    // A few more checks of the watch add nothing: each port is named once.
    pump(std::chrono::milliseconds(2500), false);
    EXPECT_EQ(host.log, expected);
    EXPECT_EQ(control.IsTransmitting() != 0, c.transmitting);
    EXPECT_EQ(World().recreates, c.installed == -1 ? 1 : 0) << "ports made again";
    EXPECT_EQ(list.inPlaceEditing, !c.transmitting);
    if (!c.transmitting) EXPECT_TRUE(host.timers.empty());
    control.OnStopTransmit();
  }
}

// The ports the driver has again when it came back: what ReCreateAllExistingCom made (the fake
// gives each case's ports back).
BYTE g_portsAfterRecovery[255] = {};

// The driver ends under the bridge and comes back: the recovered line names every virtual port made
// again, the bridged ones first, and says of the others that no row is bridged to them; a driver
// that had no port says that, never a list with nothing in it.
TEST_F(TransmitTest, RecoveredLineNamesWhatWasMadeAgainOrSaysThereWasNone) {
  std::unique_ptr<QCoreApplication> owned = CoreAppForLogLines();
  const struct {
    const char* what;
    bool bridgeCom5;          // the list's rows have COM5 (else no row has a number)
    std::vector<int> ports;   // the driver's virtual ports when it is back
    std::string line;
  } cases[] = {
      {"the bridged port", true, {5}, std::string(kDriverRecoveredLog) + " COM5"},
      {"no row mapped, ports left", false, {12, 13},
       std::string(kDriverRecoveredLog) + " COM12 COM13, which no row is bridged to."},
      {"a bridged port and one left", true, {5, 12},
       std::string(kDriverRecoveredLog) + " COM5, and COM12, which no row is bridged to."},
      {"no row mapped, no port", false, {}, kDriverBackWithoutPortsLog},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFakes();
    for (auto& row : list.rows) row.virtualCom = c.bridgeCom5 ? 5 : 0;
    std::fill(std::begin(g_portsAfterRecovery), std::end(g_portsAfterRecovery), BYTE{0});
    for (int port : c.ports) g_portsAfterRecovery[port - 1] = 3;
    DriverOps ops = Driver();
    ops.WaitDriverHostGone = FakeWaitDriverHostGone;
    ops.IsDriverInstalled = [] { return 1; };
    ops.ReCreateAllExistingCom = [] {
      std::lock_guard l(World().lock);
      ++World().recreates;
      std::copy(std::begin(g_portsAfterRecovery), std::end(g_portsAfterRecovery), World().states);
      return 1;
    };
    SetDriverOps(ops);
    std::copy(std::begin(g_portsAfterRecovery), std::end(g_portsAfterRecovery), World().states);
    ASSERT_TRUE(StartWithTheWatchWaiting(control, host));
    {
      std::lock_guard l(World().lock);
      std::fill(std::begin(World().states), std::end(World().states), BYTE{0});  // the driver is gone
    }
    SetEvent(g_driverEnd);
    const std::vector<std::string> expected = {"Creating virtual serial port ......", "start transmitting successfully!",
                                               kDriverLostLog, c.line};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end && host.log.size() < expected.size()) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(host.log, expected);
    control.OnStopTransmit();
    DeleteAllVirtualComManagers();
  }
}

}  // namespace

// A reader thread's line still queued when the main window goes away must not reach into it.
TEST(TransmitLogger, LinesQueuedAfterTheControlIsGoneReachNobody) {
  static int argc = 1;
  static char arg0[] = "test";
  static char* argv[] = {arg0, nullptr};
  std::unique_ptr<QCoreApplication> owned;
  if (QCoreApplication::instance() == nullptr) owned = std::make_unique<QCoreApplication>(argc, argv);
  InstallFakes();
  FakeDeviceList list;
  ScopedFakeView view{list};
  FakeHost host;
  World().states[4] = 3;
  auto control = std::make_unique<CTransmitControl>(host);
  control->OnStartTransmit();
  PostBridgeLog("protocol error!");
  QCoreApplication::processEvents();
  EXPECT_EQ(host.log.back(), "protocol error!");
  control->OnStopTransmit();
  DeleteAllVirtualComManagers();

  const size_t lines = host.log.size();
  PostBridgeLog("protocol error!");
  control.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(host.log.size(), lines);

  // A logger set by someone else stays when a control goes.
  std::vector<std::string> other;
  SetBridgeLogger([&](const std::string& s) { other.push_back(s); });
  { CTransmitControl neverStarted{host}; }
  PostBridgeLog("x");
  QCoreApplication::processEvents();
  EXPECT_EQ(other, std::vector<std::string>{"x"});
  SetBridgeLogger(nullptr);
}

TEST_F(TransmitTest, PortsTheDriverCannotCreateEndTheStartWithTheReason) {
  // A full disk under the system root: every plug-in fails with the driver's reason.
  World().enumerationFailures = 1;
  World().failureText = "The driver could not create a virtual serial port: There is not enough space on the disk.";
  control.OnStartTransmit();
  EXPECT_EQ(host.log, (std::vector<std::string>{"Creating virtual serial port ......", World().failureText,
                                                "Failed to start transmitting!"}));
  EXPECT_EQ(host.errors, std::vector<std::string>{World().failureText});
  EXPECT_FALSE(control.IsTransmitting());
  EXPECT_TRUE(host.timers.empty()) << "no wait for ports that cannot come";
  EXPECT_TRUE(list.inPlaceEditing);
  EXPECT_TRUE(World().calls.empty()) << "nothing listens";
}

// The real driver: the driver installer uninstalls it under the manager's handle and the restart
// is declined, so the driver runs on without ports. Start Transmitting then makes no port on the
// driver that is gone, and says what to do.
TEST_F(TransmitTest, StartOnADriverUninstalledUnderTheHandleMakesNoPortAndSaysWhy) {
  pivenna_test::TempRoot root;
  pivenna_test::ProgramFolder program;
  ASSERT_EQ(program.Run("install"), 0);
  SetDriverOps(RealDriverOps());
  ASSERT_EQ(Driver().InitDevice(), 0);
  ASSERT_EQ(program.Run("uninstall"), 1);
  ASSERT_GT(pivenna_test::DriverHostPid(), 0) << "the restart was declined: the driver runs on";

  control.OnStartTransmit();
  const std::string why =
      "The driver could not create a virtual serial port: it was uninstalled; install it again with Drevlin first";
  EXPECT_EQ(host.log, (std::vector<std::string>{"Creating virtual serial port ......", why,
                                                "Failed to start transmitting!"}));
  EXPECT_EQ(host.errors, std::vector<std::string>{why});
  EXPECT_FALSE(control.IsTransmitting());
  EXPECT_TRUE(host.timers.empty()) << "no wait for ports that cannot come";
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(root.File("dev"), ec) || !std::filesystem::exists(root.File("dev")));
}
