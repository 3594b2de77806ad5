// CLinkDataView: the send-and-receive half that the data view and the switch view share: a send
// field sent to the shown link by hand or on a timer, the 4096-byte receive buffer and its field,
// the RX and TX totals. The link callbacks fill the buffer; the frame's refresh tick shows it.
// Window thread only (the link callbacks and the frame's timer run there too).
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>

#include "WinTypes.h"

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class CHexEdit;

namespace velto::ui {
class WindowTimers;
}

class CLinkDataView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRecvBufSize = 4096;

  CLinkDataView(UINT autoSendTimerId, QWidget* parent = nullptr);
  ~CLinkDataView() override;

  // Sends the whole send field once to link id. 1 when SendToCOM took it.
  int SendData(int id);
  void OnHandleSend();
  void OnAutoSend();
  void OnTimer(UINT id);
  void OnStopDisplay();
  void OnClearData();
  void OnClearCount();
  virtual void OnInitialUpdate();
  virtual void OnActivateView(bool activate);

  // The receive-buffer rule for n bytes of the shown link (the totals are the caller's).
  void AppendReceived(const BYTE* data, int n);
  // The refresh tick: the field shows the buffer unless Stop Displaying is ticked.
  void RefreshDisplay();
  // Both totals to 0 and "0".
  void ResetCounters();
  // A new link came up: auto send stopped, display back on, receive field emptied, both boxes
  // unticked, interval on.
  void ResetForNewLink();
  // The selected link was closed: both boxes unticked, Auto Send and interval enabled.
  void ResetForClosedLink();
  // Auto send of the removed link ends here: timer killed, Handle Send and interval enabled.
  void StopAutoSend();
  void ShowRxCount();

  velto::ui::WindowTimers& Timers() { return *m_timers; }

  // Members of the form, by their names in the tool.
  CHexEdit* m_editSend = nullptr;
  int m_nTxCount = 0;
  BOOL m_bAutoSend = 0;
  QLineEdit* m_editInterval = nullptr;
  QPushButton* m_btnHandleSend = nullptr;
  UINT m_nInterval = 0;
  UINT m_nAutoSendTimer;
  std::array<BYTE, kRecvBufSize> m_pRecvBuf{};
  CHexEdit* m_editReceive = nullptr;
  int m_nRecvLen = 0;
  int m_nRxCount = 0;
  BOOL m_bStopDisplay = 0;
  QCheckBox* m_btnAutoSend = nullptr;
  QLabel* m_staticRx = nullptr;
  QLabel* m_staticTx = nullptr;
  QCheckBox* m_btnStopDisplay = nullptr;
  QPushButton* m_btnClearCount = nullptr;
  QPushButton* m_btnClearData = nullptr;

 protected:
  // The grid the data half lives in; the switch view adds its lines below.
  QGridLayout* m_pLayout = nullptr;

 private:
  std::unique_ptr<velto::ui::WindowTimers> m_timers;
};
