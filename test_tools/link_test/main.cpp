// Gorvane, the link test tool.
#include <QApplication>

#include "GorvaneApp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CGorvaneApp theApp;
  if (!theApp.InitInstance()) return 1;
  const int result = app.exec();
  theApp.ExitInstance();
  return result;
}
