// The application object of Drevlin: runs the one dialog and ends with it. Window thread.
#pragma once

#include "WinTypes.h"

class CDrevlinApp {
 public:
  CDrevlinApp() = default;
  CDrevlinApp(const CDrevlinApp&) = delete;
  CDrevlinApp& operator=(const CDrevlinApp&) = delete;

  // Runs the dialog modally (a QApplication must exist) and returns FALSE whatever it returned,
  // so the program ends when the dialog closes.
  BOOL InitInstance();
};

extern CDrevlinApp theApp;
