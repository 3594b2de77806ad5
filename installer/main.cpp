// Drevlin: the driver installer. With --install it installs the driver without a window, prints
// the result's text and ends (for scripts); otherwise it shows its dialog.
#include <QApplication>
#include <csignal>
#include <cstring>

#include "DrevlinApp.h"
#include "DriverSetup.h"
#include "Resource.h"

int main(int argc, char* argv[]) {
  // A file-size limit fails the copy of the driver file with its reason instead of ending us.
  std::signal(SIGXFSZ, SIG_IGN);
  InstallDrevlinStrings();
  if (argc == 2 && std::strcmp(argv[1], "--install") == 0) return InstallFromCommandLine();
  QApplication qtApp(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kDrevlinTitle));
  theApp.InitInstance();
  return 0;
}
