// Start and Stop Transmitting and the four window timers of the main window that carry the
// running state. The main window owns one CTransmitControl and forwards its command handlers
// (CMainFrame::OnStartTransmit, CMainFrame::OnStopTransmit, CMainFrame::ConnectServerDevices)
// and its timer ticks to it. Window thread only; the bridge's threads reach it through the
// bridge's log sink (BridgeLog.h): their log lines, and Stop Transmitting when the driver watch
// finds the driver uninstalled.
#pragma once

#include "WinTypes.h"

#include <string>
#include <vector>

// What transmission control needs from the main window and the application's configuration.
class ITransmitHost {
 public:
  virtual ~ITransmitHost() = default;
  // A line in the log pane (date and time are added by the pane).
  virtual void AddLogString(const std::string& text) = 0;
  // Arms window timer id with the period; returns the id on success, 0 on failure.
  virtual UINT SetTimer(UINT id, UINT milliseconds) = 0;
  virtual void KillTimer(UINT id) = 0;
  // config.ini [General] LocalPort, [Server] values ("ip:port") and ShowSendReceiveIcon.
  virtual int LocalPort() = 0;
  virtual std::vector<std::string> ServerList() = 0;
  virtual bool ShowSendReceiveIcon() = 0;
  // The one virtual COM number while every channel maps to one port ([General] MapToOneVcom and
  // VcomNum), else 0. Start Transmitting makes its port object even while the list is empty, so
  // that devices that connect later are bridged at once.
  virtual int MapAllComNumber() { return 0; }
  // An error the user must see at once (a message box), besides its line in the log pane.
  virtual void ShowError(const std::string& text) = 0;
};

class CTransmitControl {
 public:
  explicit CTransmitControl(ITransmitHost& host) : m_host(host) {}
  // Reader threads' lines still queued for the log pane reach nobody once the control is gone.
  ~CTransmitControl();
  CTransmitControl(const CTransmitControl&) = delete;
  CTransmitControl& operator=(const CTransmitControl&) = delete;

  void OnStartTransmit();
  void OnStopTransmit();
  void ConnectServerDevices();
  // True when the id is one of the four timers (the tick was handled); the frame's default timer
  // handling runs afterwards either way.
  bool OnTimer(UINT id);

  BOOL IsTransmitting() const { return m_bTransmitting; }

  int m_bTransmitting = 0;
  UINT m_nReconnectTimer = 1000;
  UINT m_nWaitTimer = 2000;
  UINT m_nWaitRounds = 0;
  UINT m_nClearMarksTimer = 3000;
  UINT m_nRedrawTimer = 4000;

 private:
  void RunStartSequence();
  void OnWaitTick();
  // A start that cannot go on: the reason in the log pane and a box, and nothing left running.
  void AbandonStart(const std::string& why);

  ITransmitHost& m_host;
};

// The timer periods, in milliseconds.
constexpr UINT kReconnectPeriod = 30000;
constexpr UINT kWaitPeriod = 3000;
constexpr UINT kClearMarksPeriod = 1103;
constexpr UINT kRedrawPeriod = 499;
