// Devices whose configuration service never answers (a firewall, a closed UDP port) connecting to
// the manager: 64 simulated devices, one channel each, dial the manager's listening port at once,
// and every question to their configuration service (GetDeviceInfo) goes to a UDP socket on
// 127.0.0.1 that takes it and never answers, so each waits its whole time. The real main window,
// device list, link library and Setting library run on this thread, as in Quintaro; the driver is
// left out (the rows have no virtual COM port).
// Prints, each beside its goal: how long until every device's row shows connected, and how late a
// 10 ms timer of the window thread ran from the first dial until a second after the last accept.
// Usage: bench_silent_config [devices] [--on-window-thread]   (default 64 devices; the option asks
// each question inside the connected callback instead, as the manager did before)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppDir.h"
#include "BridgeOps.h"
#include "DeviceInfoAsks.h"
#include "LinkCallbacks.h"
#include "MainFrame.h"
#include "Ombrelis.h"
#include "PortRecord.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "Resource.h"
#include "SimDevice.h"

namespace {

constexpr double kAcceptGoalMs = 1000;
constexpr double kTimerGoalMs = 50;
constexpr int kTimerMs = 10;

class NoTray : public ITrayIcon {
 public:
  bool Create(CMainFrame*, const QString&, QMenu*) override { return true; }
  void SetVisible(bool) override {}
};

// A UDP socket of 127.0.0.1 that nobody reads: questions sent to it are taken and never answered.
int SilentService(int* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

int FreeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string MacText(int i) {
  char text[20];
  std::snprintf(text, sizeof text, "02.7B.D3.10.%02X.%02X", (i >> 8) & 0xFF, i & 0xFF);
  return text;
}

// The connected callbacks' longest and total time, in ms (window thread only).
double g_longestConnectedMs = 0;
double g_totalConnectedMs = 0;

// --on-window-thread: the question is asked inside the connected callback, as the manager did
// before it asked on workers, to show what that costs.
bool g_askOnWindowThread = false;

void TimedOnLinkConnected(int id) {
  const auto start = std::chrono::steady_clock::now();
  if (g_askOnWindowThread) {
    char mac[20];
    LinkMacText(id, mac);
    unsigned char scratch[248] = {};
    Links().GetDeviceInfo(mac, scratch, 0);
  }
  OnLinkConnected(id);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  g_longestConnectedMs = std::max(g_longestConnectedMs, ms);
  g_totalConnectedMs += ms;
}

int AllFree(BYTE* states, int count) {
  std::fill(states, states + count, BYTE{0});
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int devices = 64;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--on-window-thread")
      g_askOnWindowThread = true;
    else
      devices = std::max(1, std::atoi(argv[i]));
  }
  std::string root = "/tmp/velto-silent-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  setenv("VELTO_ROOT", root.c_str(), 1);
  int servicePort = 0;
  const int service = SilentService(&servicePort);
  if (service < 0) return 1;
  setenv("VELTO_SETTING_HOSTS", ("127.0.0.1:" + std::to_string(servicePort)).c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  InstallQuintaroStrings();
  QDir().mkpath(QString::fromStdString(root + "/prog"));
  velto::SetModuleFileNameOverride(root + "/prog/Quintaro");
  theApp.GetConfigIni().SetFileName(root + "/prog/config.ini");

  DriverOps driver = RealDriverOps();
  driver.GetComInfo = AllFree;
  driver.GetMaxComNum = [] { return 255; };
  driver.WaitDriverHostGone = nullptr;
  SetDriverOps(driver);
  auto* frame = new CMainFrame(std::make_unique<NoTray>());
  if (frame->OnCreate() != 0) return 1;
  SetSocket(0);
  SetCallback(TimedOnLinkConnected, OnLinkClosed, OnLinkError, nullptr, OnLinkData, nullptr);
  const int port = FreeTcpPort();
  if (StartListen(nullptr, port) != 1) return 1;

  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = clock.nsecsElapsed();
  double latestMs = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(kTimerMs);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    latestMs = std::max(latestMs, static_cast<double>(now - lastTick) / 1e6 - kTimerMs);
    lastTick = now;
  });
  timer.start();
  // Let the timer settle before the devices come.
  for (const qint64 end = clock.elapsed() + 300; clock.elapsed() < end;)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  latestMs = 0;

  // The devices are made and started on a thread of their own: the window thread only runs its loop.
  std::vector<std::unique_ptr<velto::sim::SimDevice>> sims;
  const qint64 start = clock.nsecsElapsed();
  std::thread dialler([&] {
    for (int i = 0; i < devices; ++i) {
      velto::sim::SimConfig c;
      c.mode = velto::sim::SimMode::Client;
      c.port = static_cast<uint16_t>(port);
      c.mac = {0x02, 0x7B, 0xD3, 0x10, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
      c.channels = {1};
      c.recordBytes = false;
      sims.push_back(std::make_unique<velto::sim::SimDevice>(c));
      sims.back()->Start();
    }
  });
  const auto connectedRows = [&] {
    int n = 0;
    for (int i = 0; i < devices; ++i) {
      CPortRecord* row = GetMainView() ? GetMainView()->FindRecord(QString::fromStdString(MacText(i) + "+1")) : nullptr;
      n += row != nullptr && row->IsConnected();
    }
    return n;
  };
  double acceptedMs = -1;
  int accepted = 0;
  const qint64 giveUp = start + 120'000'000'000LL;
  while (clock.nsecsElapsed() < giveUp) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    accepted = connectedRows();
    if (accepted == devices) {
      acceptedMs = static_cast<double>(clock.nsecsElapsed() - start) / 1e6;
      break;
    }
  }
  for (const qint64 end = clock.elapsed() + 1000; clock.elapsed() < end;)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

  std::printf("%d devices whose configuration service never answers (each question waits its whole time)%s\n", devices,
              g_askOnWindowThread ? ", asked on the window thread" : "");
  if (acceptedMs < 0)
    std::printf("all accepted after:         not within 120 s (%d of %d)   goal: within %.0f ms\n", accepted, devices,
                kAcceptGoalMs);
  else
    std::printf("all accepted after:         %8.1f ms   goal: within %.0f ms   %s\n", acceptedMs, kAcceptGoalMs,
                acceptedMs <= kAcceptGoalMs ? "met" : "MISSED");
  std::printf("connected callbacks:        %8.1f ms longest, %.1f ms in all\n", g_longestConnectedMs,
              g_totalConnectedMs);
  std::printf("window timer, latest run:   %8.1f ms   goal: never later than %.0f ms   %s\n", latestMs, kTimerGoalMs,
              latestMs <= kTimerGoalMs ? "met" : "MISSED");

  timer.stop();
  dialler.join();
  for (auto& sim : sims) sim->Stop();
  StopListen();
  CloseAllConnect();
  QApplication::processEvents();
  frame->m_bExitConfirmed = 1;
  delete frame;
  StopDeviceInfoAsks();
  QApplication::processEvents();
  ::close(service);
  QDir(QString::fromStdString(root)).removeRecursively();
  return 0;
}
