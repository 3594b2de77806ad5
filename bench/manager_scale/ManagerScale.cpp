// The manager's window-thread work at its largest: 255 device rows and 255 idle virtual ports.
// Measures what the user waits for on the window thread:
//   start   the main window with its device list built from a [COM Map] of 255 rows
//   save    the configuration save at exit (config.ini through configbak.ini)
//   tick    one wait-state tick's questions (required count, renumbering) over 255 idle ports,
//           each one a real DOS device under the root that no process holds
// and, beside each, the same work done the way that scales badly (a write per key, a question
// per port), so the figures say what the batching is worth on this machine.
// Usage: bench_manager_scale [rounds [folder]]   (default 5 rounds, the median printed; the
// system root is made in folder, default /tmp: give one on the disk the program runs from, as a
// flush costs there what it costs the user)
#include <QApplication>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "AppDir.h"
#include "BridgeOps.h"
#include "IniFile.h"
#include "MainFrame.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "VirtualComManager.h"

namespace {

using Clock = std::chrono::steady_clock;

double MedianMs(int rounds, const std::function<void()>& prepare, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    prepare();
    const auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

std::string g_root;

void WriteComMapIni() {
  std::string text = "[General]\nLocalPort=8000\n[COM Map]\n";
  char line[64];
  for (int i = 0; i < 255; ++i) {
    std::snprintf(line, sizeof line, "00.1E.C0.00.%02X.%02X+1=%d\n", i / 256, i % 256, i + 1);
    text += line;
  }
  velto::WriteFileAtomically(g_root + "/prog/config.ini", text);
  theApp.LoadComMap(theApp.GetConfigIni());
}

int AllIdle(BYTE* states, int count) {
  for (int i = 0; i < count; ++i) states[i] = 3;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string pattern = std::string(argc > 2 ? argv[2] : "/tmp") + "/velto-scale-XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  g_root = pattern;
  setenv("VELTO_ROOT", g_root.c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir().mkpath(QString::fromStdString(g_root + "/prog"));
  QDir().mkpath(QString::fromStdString(g_root + "/dev"));
  velto::SetModuleFileNameOverride(g_root + "/prog/Quintaro");
  theApp.NameConfigFiles();

  // 255 DOS devices, each a file nobody holds: every question about them walks all of /proc.
  for (int n = 1; n <= 255; ++n) {
    const std::string target = g_root + "/dev/pts" + std::to_string(n);
    std::ofstream(target).put('\n');
    const std::string link = g_root + "/dev/COM" + std::to_string(n);
    if (::symlink(target.c_str(), link.c_str()) != 0) return 1;
  }
  DriverOps ops = RealDriverOps();
  ops.GetComInfo = AllIdle;
  ops.GetMaxComNum = [] { return 255; };
  ops.ChangeComNumber = [](DWORD, DWORD) { return 0; };
  SetDriverOps(ops);

  std::printf("255 rows, 255 idle virtual ports, median of %d rounds\n", rounds);

  const double start = MedianMs(rounds, WriteComMapIni, [] {
    CMainFrame frame;
    frame.OnCreate();
    frame.m_bExitConfirmed = 1;
  });
  const double startPerKey = MedianMs(rounds, WriteComMapIni, [] {
    for (const auto& [key, number] : theApp.m_mapComMap) theApp.GetConfigIni().WriteInt("COM Map", key, number);
  });
  std::printf("start (window and 255 rows):           %9.1f ms\n", start);
  std::printf("  the rows' lines written one key each: %9.1f ms\n", startPerKey);

  const double save = MedianMs(rounds, WriteComMapIni, [] { theApp.SaveConfig(); });
  std::printf("save at exit:                          %9.1f ms\n", save);

  const double tick = MedianMs(
      rounds, [] {},
      [] {
        CountRequiredVirtualComPorts();
        RenumberVirtualComPorts();
      });
  DriverOps onePerPort = ops;
  onePerPort.ComsHeldOpen = nullptr;
  SetDriverOps(onePerPort);
  const double tickPerPort = MedianMs(
      std::min(rounds, 2), [] {},
      [] {
        CountRequiredVirtualComPorts();
        RenumberVirtualComPorts();
      });
  std::printf("wait-state tick (255 idle ports):      %9.1f ms\n", tick);
  std::printf("  asking port by port:                 %9.1f ms\n", tickPerPort);

  SetDriverOps(RealDriverOps());
  QDir(QString::fromStdString(g_root)).removeRecursively();
  return 0;
}
