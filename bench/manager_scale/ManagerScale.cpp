// The manager's window-thread work at its largest: 255 device rows and 255 idle virtual ports.
// Measures what the user waits for on the window thread:
//   start   the main window with its device list built from a [COM Map] of 255 rows, and the
//           whole start (config.ini loaded, window and rows) with 1,000 and 12,000 rows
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

// A config.ini of rows device channels; the first 255 have a virtual COM number each, the rest
// none (two rows never share a number).
void WriteComMapIni(int rows) {
  std::string text = "[General]\nLocalPort=8000\n[COM Map]\n";
  char line[64];
  for (int i = 0; i < rows; ++i) {
    std::snprintf(line, sizeof line, "00.1E.C0.%02X.%02X.%02X+1=%d\n", i / 65536, i / 256 % 256, i % 256,
                  i < 255 ? i + 1 : 0);
    text += line;
  }
  velto::WriteFileAtomically(g_root + "/prog/config.ini", text);
}

void Load255Rows() {
  WriteComMapIni(255);
  theApp.LoadComMap(theApp.GetConfigIni());
}

// What a start does with a [COM Map] of that many rows: the load of config.ini, then the main
// window with its device list.
void StartWithRows() {
  theApp.LoadConfigFile();
  CMainFrame frame;
  frame.OnCreate();
  frame.m_bExitConfirmed = 1;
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

  const double start = MedianMs(rounds, Load255Rows, [] {
    CMainFrame frame;
    frame.OnCreate();
    frame.m_bExitConfirmed = 1;
  });
  const double startPerKey = MedianMs(rounds, Load255Rows, [] {
    for (const auto& [key, number] : theApp.m_mapComMap) theApp.GetConfigIni().WriteInt("COM Map", key, number);
  });
  std::printf("start (window and 255 rows):           %9.1f ms\n", start);
  std::printf("  the rows' lines written one key each: %9.1f ms\n", startPerKey);

  // The start grows with the rows, not with their square: 12 times the rows, at most about 12
  // times the time.
  double startRows[2] = {};
  const int rowCounts[2] = {1000, 12000};
  for (int k = 0; k < 2; ++k) {
    startRows[k] = MedianMs(
        std::min(rounds, 3), [&] { WriteComMapIni(rowCounts[k]); }, StartWithRows);
    std::printf("start with %5d [COM Map] rows:        %9.1f ms\n", rowCounts[k], startRows[k]);
  }
  std::printf("  12,000 rows / 1,000 rows:            %9.1f x (linear: 12 x)\n", startRows[1] / startRows[0]);

  const double save = MedianMs(rounds, Load255Rows, [] { theApp.SaveConfig(); });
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
