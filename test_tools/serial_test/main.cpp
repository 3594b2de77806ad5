// Lumivar, the serial port test tool.
#include <QApplication>

#include "LumivarApp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CLumivarApp theApp;
  if (!theApp.InitInstance()) return 1;
  const int result = app.exec();
  theApp.ExitInstance();
  return result;
}
