// CLumivarView: the one form of the serial port test tool Lumivar: the port and its line
// settings, Open COM and Close COM, a send field sent by hand or on timer 1, the receive field
// refreshed by timer 10, the RX and TX totals and the log lines of every event.
// Threads: the serial object's notifications run on the Sarovel thread; they hand their work to
// the window thread (posted, never waited for, so the library's thread never blocks on the
// window and nothing received is dropped). Everything else runs on the window thread; the
// destructor detaches the view from the library.
#pragma once

#include <QComboBox>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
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

// A drop-down list that rebuilds its items each time it opens.
class CDropDownCombo : public QComboBox {
  Q_OBJECT

 public:
  using QComboBox::QComboBox;
  std::function<void()> onDropDown;
  void showPopup() override {
    if (onDropDown) onDropDown();
    QComboBox::showPopup();
  }
};

class CLumivarView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRecvBufSize = 4096;
  static constexpr UINT kAutoSendTimer = 1;
  static constexpr UINT kDisplayTimer = 10;

  explicit CLumivarView(QWidget* parent = nullptr);
  ~CLumivarView() override;

  void OnInitialUpdate();
  // Rebuilds the port list from the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
  void FillPortList();
  void OnOpenCom();
  void OnCloseCom();
  void OnAutoSend();
  void OnHandleSend();
  void OnClearCount();
  void OnClearData();
  void OnTimer(UINT id);
  // The dialog-data exchange: 1 controls to members, 0 members to controls. Nonzero on success.
  int OnUpdateDataMsg(int toMembers);

  // Notifications of the serial object (Sarovel thread).
  void OnCommCreate(CZuComm* object);
  void OnCommReadComplete(const BYTE* data, int length, CZuComm* object);
  void OnCommWriteComplete(int length, CZuComm* object);
  void OnCommError(int kind, int code, CZuComm* object);
  void OnCommClose(CZuComm* object);

  // "<local date and time> : <message>", with the 200-line reset.
  void AddLog(const QString& message);

  // Pure rules, for the handlers and for tests.
  static int ReadTimeoutFor(unsigned baud);
  static QString DeviceErrorText(int flags);
  QString SettingsText() const;
  void StoreReceived(const BYTE* data, int n);

  bool IsOpen() const { return m_pComm != nullptr; }
  velto::ui::WindowTimers& Timers() { return *m_timers; }

  // Controls.
  CDropDownCombo* m_comboCom = nullptr;
  QComboBox* m_comboBaud = nullptr;
  QComboBox* m_comboDataBits = nullptr;
  QComboBox* m_comboStopBits = nullptr;
  QComboBox* m_comboParity = nullptr;
  QComboBox* m_comboFlow = nullptr;
  QPushButton* m_btnOpen = nullptr;
  QPushButton* m_btnClose = nullptr;
  CHexEdit* m_editSend = nullptr;
  CHexEdit* m_editReceive = nullptr;
  QLabel* m_staticRx = nullptr;
  QLabel* m_staticTx = nullptr;
  QCheckBox* m_btnAutoSend = nullptr;
  QLineEdit* m_editInterval = nullptr;
  QPushButton* m_btnHandleSend = nullptr;
  QPushButton* m_btnClearCount = nullptr;
  QPushButton* m_btnClearData = nullptr;
  QCheckBox* m_btnStopDisplay = nullptr;

  // Fields.
  CZuComm* m_pComm = nullptr;
  std::array<BYTE, kRecvBufSize> m_recvBuf{};
  int m_nRecvLen = 0;
  QString m_strSettings;  // written before the object exists, read by its create notification
  UINT m_nAutoSendTimer = 0;
  std::atomic<int> m_nReadTimeout{10};  // read by the notifications
  int m_nRxCount = 0;
  int m_nTxCount = 0;
  UINT m_nDisplayTimer = 0;
  BYTE m_bOutOfDate = 0;

  // Members of the exchange (controls to members).
  QString m_strPort;
  QString m_strBaud;
  unsigned m_nInterval = 1000;

 private:
  void SetClosedState();
  void SetOpenState();
  CZuComm* m_pClosing = nullptr;  // closed by Close COM; its close notification is still due
  QString m_strClosingPort;
  std::unique_ptr<velto::ui::WindowTimers> m_timers;
};
