// CUdpView: the lower view of the link test tool while the connect type is UDP. It owns no UDP
// object itself: the frame creates one with this view as owner, and the view handles all of its
// notifications, sends the send field by hand or on timer 1000, shows what arrives (timer 100,
// every 500 ms) and logs the channel's events.
// Threads: the notifications run on the Sarovel thread and only hand their work to the window
// thread (posted, never waited for); everything else runs on the window thread. The destructor
// detaches the view from the library, so no notification reaches a view that is gone.
#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "WinTypes.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CHexEdit;
class CZuComm;

namespace velto::ui {
class WindowTimers;
}

class CUdpView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRecvBufSize = 4096;

  explicit CUdpView(QWidget* parent = nullptr);
  ~CUdpView() override;

  void OnInitialUpdate();
  // Notifications of the UDP object (Sarovel thread).
  void OnCommCreate(CZuComm* object);
  void OnCommReadComplete(const BYTE* data, int length, CZuComm* object);
  void OnCommWriteComplete(int length, CZuComm* object);
  void OnCommError(int kind, int code, CZuComm* object);
  void OnCommClose(CZuComm* object);

  void OnHandleSend();
  void OnAutoSend();
  void OnTimer(UINT id);
  void OnClearCount();
  void OnClearData();
  // "UDP: <message>  <local date and time>", with the 200-line reset; the source is not shown.
  void AddLog(const QString& source, const QString& message);

  // The receive rule for one read of n bytes (window thread).
  void StoreReceived(const BYTE* data, int n);
  // The frame's side: (re)arms the refresh timer 100 (500 ms).
  void StartRefreshTimer();
  // Sending controls on or off together (Auto Send, interval, Handle Send).
  void EnableSending(bool enable);
  velto::ui::WindowTimers& Timers() { return *m_timers; }

  CHexEdit* m_editSend = nullptr;
  QCheckBox* m_btnAutoSend = nullptr;
  QLineEdit* m_editInterval = nullptr;
  UINT m_nAutoSendTimer = 0;
  int m_nRxCount = 0;
  int m_nTxCount = 0;
  CHexEdit* m_editReceive = nullptr;
  int m_nRecvLen = 0;
  QLabel* m_staticTx = nullptr;
  int m_nReadTimeout = 0;
  QCheckBox* m_btnStopDisplay = nullptr;
  std::array<BYTE, kRecvBufSize> m_recvBuf{};
  QLabel* m_staticRx = nullptr;
  QPushButton* m_btnHandleSend = nullptr;
  BYTE m_bNewData = 0;
  UINT m_nRefreshTimer = 0;

 private:
  void SendOnce();
  std::unique_ptr<velto::ui::WindowTimers> m_timers;
};
