// CLumivarApp: start-up and exit of the serial port test tool: the communication layer, the
// frame and its view. Window thread.
#pragma once

#include <QPointer>

#include "MainFrame.h"
#include "WinTypes.h"

class CLumivarApp {
 public:
  // FALSE ends the program (the communication layer did not start: no message).
  BOOL InitInstance();
  // Ends the communication layer.
  int ExitInstance();
  CMainFrame* MainFrame() const { return m_pMainFrame; }

 private:
  QPointer<CMainFrame> m_pMainFrame;
};
