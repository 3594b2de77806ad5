// CMainFrame: the main window of the link test tool Gorvane: menu "Net", toolbar, status bar, the
// log pane "Message", and a two-row splitter: the connection list on top and one lower view below
// (data view, switch view or UDP view). It registers the link callbacks, runs the Net commands and
// the 500 ms refresh tick that shows received data. Window thread only; the link callbacks of
// Ombrelis run there too.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include "ToolFrame.h"
#include "WinTypes.h"

class QSplitter;
class QStatusBar;
class QToolBar;
class CGorvaneView;
class CLinkDataView;
class CTessikView;
class CUdpView;
class CVeltoView;
class CZuComm;

namespace velto::ui {
class WindowTimers;
}

class CMainFrame : public CToolFrame {
  Q_OBJECT

 public:
  CMainFrame();
  ~CMainFrame() override;

  // Builds the window: status bar, menu, toolbar, log pane, splitter and views; registers the
  // link callbacks. 0, or -1 when a part cannot be made. Makes this the process's main frame.
  int OnCreate();
  BOOL OnCreateClient();
  BOOL ShowVeltoView();
  BOOL ShowTessikView();
  // The data or switch view now in row 1; null for the UDP view or none.
  CLinkDataView* ShownDataView() const;

  void OnClearStatus();
  // Stops listening and closes every link, then closes the window.
  void OnExit();
  void OnCustomize() {}

  // Net commands and their update rules.
  void OnStartListen();
  void OnStopListen();
  void OnRequestConnect();
  void OnCloseConnect();
  void OnConnectTypeSocket();
  void OnConnectTypeOcx();
  void OnConnectTypeUdp();
  void OnTimer(UINT id);

  velto::ui::WindowTimers& Timers() { return *m_timers; }
  QSplitter* Splitter() const { return m_wndSplitter; }
  QToolBar* ToolBar() const { return m_pToolBar; }

  // Members, by their names in the tool.
  CGorvaneView* m_pListView = nullptr;
  QPointer<CTessikView> m_pTessikView;
  QPointer<CVeltoView> m_pVeltoView;
  QSplitter* m_wndSplitter = nullptr;
  int m_nDataView = 0;
  QToolBar* m_pToolBar = nullptr;
  BOOL m_bRawSocket = 0;
  QPointer<CUdpView> m_pUdpView;
  BOOL m_bUdpMode = 0;
  CZuComm* m_pUdpComm = nullptr;
  QString m_strUdpListen;
  BOOL m_bListening = 0;
  BOOL m_bUdpListening = 0;
  BOOL m_bUdpConnected = 0;
  WORD m_nListenPort = 0;
  QString m_strUdpConnect;
  // The address Start Listening bound in UDP ("" for every address).
  QString m_strUdpLocalIP;
  int m_nConnectType = 3;
  UINT m_nRefreshTimer = 0;
  BYTE m_bNewData = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildCommands();
  void BuildMenuAndToolBar();
  // Puts a new lower view into row 1 in place of the one there (which is destroyed).
  void ReplaceLowerView(QWidget* view);
  // Closes the UDP object; nonzero when the library took the close. The object is forgotten at
  // once, since the library frees it after its close notification.
  int CloseUdpObject();
  void NewUdpObject(const QString& parameters);
  // ",address" for the UDP parameters when Start Listening named one address, else "".
  QString LocalIPField() const;

  std::unique_ptr<velto::ui::WindowTimers> m_timers;
  QStatusBar* m_wndStatusBar = nullptr;
  bool m_bLinksClosed = false;
};

// The process's main frame; null while there is none (before creation, after destruction).
CMainFrame* GetMainFrame();

// The model's name for the connection list ("" when unknown).
QString GetModelName(WORD model);
