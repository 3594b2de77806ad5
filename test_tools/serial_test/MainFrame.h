// CMainFrame of the serial port test tool Lumivar: the test tools' frame without toolbar, status
// bar or splitter: a File menu with Exit, the log pane "Message" and the one form view. Closing it
// closes an open port first. Window thread only.
#pragma once

#include "ToolFrame.h"

class CLumivarView;

class CMainFrame : public CToolFrame {
  Q_OBJECT

 public:
  CMainFrame();
  ~CMainFrame() override;

  // Builds menu, log pane and view. 0, or -1 when a part cannot be made.
  int OnCreate();
  CLumivarView* View() const { return m_pView; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  CLumivarView* m_pView = nullptr;
};

// The process's main frame; null while there is none.
CMainFrame* GetMainFrame();
