// CGorvaneApp: start-up of the link test tool: the communication layer, the string table and the
// main frame with its views. Window thread.
#pragma once

#include <QPointer>

#include "WinTypes.h"

#include "MainFrame.h"

class CGorvaneApp {
 public:
  // FALSE ends the program (after a message box when the communication layer cannot start).
  BOOL InitInstance();
  int ExitInstance();
  CMainFrame* MainFrame() const { return m_pMainFrame; }

 private:
  QPointer<CMainFrame> m_pMainFrame;
};
