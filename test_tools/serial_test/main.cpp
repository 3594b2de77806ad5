// Lumivar, the serial port test tool.
#include <QApplication>

#include "LumivarApp.h"
#include "ProgramArguments.h"

namespace {

constexpr const char* kUsage =
    "Usage: Lumivar [--help | --version]\n"
    "\n"
    "The serial port test tool: opens a COM port with the line settings chosen (baud rate,\n"
    "parity, data bits, stop bits, flow control), sends data by hand or on a timer and shows\n"
    "what it receives. The port list holds the ports of the registry's SERIALCOMM key: the\n"
    "manager's virtual COM ports, whose pseudo-terminals are VELTO_ROOT/dev/COMn. It takes no\n"
    "options; its look is kept in Face.ini in the program folder.\n"
    "\n"
    "Environment:\n"
    "  VELTO_ROOT  the system root (registry, dev/COMn); default ~/.local/state/velto\n"
    "\n"
    "The user guide is Velto.html in the program folder (F1 in the window).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the application object exists: no display is needed for them.
  if (const int answered = velto::AnswerHelpOrVersion(argc, argv, "Lumivar", kUsage); answered >= 0) return answered;
  QApplication app(argc, argv);
  // It takes no arguments: whatever the window system's options left is refused, before a window.
  if (const int refused = velto::RefuseArgumentsLeft("Lumivar", kUsage); refused >= 0) return refused;
  CLumivarApp theApp;
  if (!theApp.InitInstance()) return 1;
  const int result = app.exec();
  theApp.ExitInstance();
  return result;
}
