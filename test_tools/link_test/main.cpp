// Gorvane, the link test tool.
#include <QApplication>

#include "GorvaneApp.h"
#include "ProgramArguments.h"

namespace {

constexpr const char* kUsage =
    "Usage: Gorvane [--help | --version]\n"
    "\n"
    "The link test tool: listens for Velto device servers or connects to them by hand (Net menu),\n"
    "lists the links, sends data to a link by hand or on a timer, shows what it receives and\n"
    "drives the switch lines of I/O models. Connect Type chooses the device protocol (OCX\n"
    "Protocol), plain TCP (Socket) or UDP. It takes no options; its look is kept in Face.ini in\n"
    "the program folder.\n"
    "\n"
    "Try it with the simulator: Start Listening on 127.0.0.1 port 8000, then\n"
    "  velto-sim --mode client --port 8000 --echo\n"
    "\n"
    "The user guide is Velto.html in the program folder (F1 in the window).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the application object exists: no display is needed for them.
  if (const int answered = velto::AnswerHelpOrVersion(argc, argv, "Gorvane", kUsage); answered >= 0) return answered;
  QApplication app(argc, argv);
  // It takes no arguments: whatever the window system's options left is refused, before a window.
  if (const int refused = velto::RefuseArgumentsLeft("Gorvane", kUsage); refused >= 0) return refused;
  CGorvaneApp theApp;
  if (!theApp.InitInstance()) return 1;
  const int result = app.exec();
  theApp.ExitInstance();
  return result;
}
