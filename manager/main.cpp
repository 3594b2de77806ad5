// Quintaro: the manager program. main() makes the Qt application, wires the application object
// to the rest of the program (driver, link library, main window, device list, log) and runs it.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "AppDir.h"
#include "ApplicationWiring.h"
#include "PoolThreads.h"
#include "ProgramArguments.h"
#include "QuintaroApp.h"
#include "Resource.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  char c = 1;
  // Only async-signal-safe work here; the loop picks the byte up.
  (void)!::write(g_signalPipe[1], &c, 1);
}

// SIGTERM, SIGINT and SIGHUP end the event loop, so that the exit steps (configuration save on)
// run as at the end of a Windows session.
void InstallTerminationHandlers() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char c;
    (void)!::read(g_signalPipe[0], &c, 1);
    theApp.RequestTermination();
  });
  struct sigaction sa = {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

constexpr const char* kUsage =
    "Usage: Quintaro [FILE] | --help | --version\n"
    "\n"
    "The Velto manager: bridges virtual COM ports (pseudo-terminals, VELTO_ROOT/dev/COMn) to the\n"
    "serial channels of Velto device servers over TCP. Without an option it starts its window\n"
    "(and tray icon); its settings are config.ini in the program folder. FILE, a document as the\n"
    "open command registered for .rkc files passes it, starts it the same way: nothing is read\n"
    "from it (Import Config File in the System menu imports a configuration).\n"
    "\n"
    "By hand:\n"
    "  driver      'Drevlin --install' installs the virtual serial port driver (or answer Yes\n"
    "              when Quintaro offers to). The driver host (velto-driver-host) then starts\n"
    "              whenever a program opens the driver; 'velto-driver-host --daemon' at once.\n"
    "              Started by a program it runs from the driver file and ps shows it as\n"
    "              busenum.sys; stop it with: kill $(cat $VELTO_ROOT/run/driver.pid)\n"
    "  COM number  Map a device channel to a virtual COM port in the Virtual COM cell of the\n"
    "              device list, or in config.ini:\n"
    "                [COM Map]\n"
    "                00.11.22.33.44.5A+1=5      (MAC+channel=COM number)\n"
    "  auto-start  The check box on the toolbar, or the Run value by hand (one line, for a shell):\n"
    "%s"
    "              then Quintaro starts transmitting as soon as it runs.\n"
    "  a device    velto-sim (build/tools/velto-sim) simulates a device server; --echo sends\n"
    "              back what the port writes: velto-sim --mode client --port 8000 --echo\n"
    "\n"
    "Environment:\n"
    "  VELTO_ROOT      the system root (registry, port database, dev/COMn);\n"
    "                  default ~/.local/state/velto\n"
    "  VELTO_LOG_ECHO  set to 1 to copy every log line to standard error\n"
    "\n"
    "The user guide is Velto.html in the program folder (F1 in the window).\n";

// One word for a POSIX shell, whatever the path holds.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// The reg command that sets the Run value to this very program (its full path without links, as
// the automatic start compares it), as a line that pastes into a shell as it stands.
std::string AutoStartCommand() {
  return "                " + ShellWord(GetAppDir() + "reg") +
         " add 'HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run' /v VeltoManager /t REG_SZ /d " +
         ShellWord(GetModuleFileName()) + " /f\n";
}

}  // namespace

int main(int argc, char* argv[]) {
  // Answered before any window system is touched, so they work without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(kUsage, AutoStartCommand().c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("Quintaro Version 7.0");
      return 0;
    }
  }
  // A file-size limit fails a write of config.ini or the registry with its reason instead of
  // ending the manager in the middle of it.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication qtApp(argc, argv);
  // Before the single-instance check, the driver and the configuration: a mistyped option is told,
  // and neither a window nor a box comes up.
  if (const int refused = velto::RefuseArgumentsLeft("Quintaro", kUsage, 1); refused >= 0) return refused;
  // Before the first paint: a paint may never have to start a thread once descriptors run out.
  velto::ui::StartPoolThreadsForGood();
  QApplication::setApplicationName(kAppTitle);
  InstallQuintaroStrings();
  InstallTerminationHandlers();
  WireApplication(theApp);
  return theApp.Run();
}
