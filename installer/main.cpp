// Drevlin: the driver installer. With --install it installs the driver without a window, prints
// the result's text and ends (for scripts); otherwise it shows its dialog.
#include <QApplication>
#include <csignal>
#include <cstring>
#include <string>

#include "DrevlinApp.h"
#include "ProgramArguments.h"
#include "DriverSetup.h"
#include "Resource.h"

namespace {

constexpr const char* kUsage =
    "Usage: Drevlin [--install | --help | --version]\n"
    "\n"
    "The driver installer: installs or uninstalls the virtual serial port driver, or removes\n"
    "every virtual COM port, from its dialog.\n"
    "\n"
    "  --install  installs the driver without a window, prints the result and ends\n"
    "\n"
    "Environment:\n"
    "  VELTO_ROOT  the system root the driver is installed into; default ~/.local/state/velto\n";

}  // namespace

int main(int argc, char* argv[]) {
  // Answered before anything is installed or shown.
  if (const int answered = velto::AnswerHelpOrVersion(argc, argv, "Drevlin", kUsage); answered >= 0) return answered;
  // A file-size limit fails the copy of the driver file with its reason instead of ending us.
  std::signal(SIGXFSZ, SIG_IGN);
  InstallDrevlinStrings();
  // --install works without a window system, so it is judged before one is asked for.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--install") != 0) continue;
    if (argc == 2) return InstallFromCommandLine();
    const char* other = argv[i == 1 ? 2 : 1];
    return velto::RefuseCommandLine("Drevlin", std::string("--install stands alone, not with ") + other, kUsage);
  }
  QApplication qtApp(argc, argv);
  if (const int refused = velto::RefuseArgumentsLeft("Drevlin", kUsage); refused >= 0) return refused;
  QApplication::setApplicationName(QString::fromLatin1(kDrevlinTitle));
  theApp.InitInstance();
  return 0;
}
