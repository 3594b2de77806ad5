/*
 * Runs the UDP lower view: a send field, a receive field, byte counters and auto send, all acting
 * on the frame's CZuComm object. The object's notifications arrive on the Sarovel thread. Each
 * notification copies what it needs into a task that PostToWindow runs on the window thread, and
 * only there do counters, fields and timers change. Received bytes collect in m_recvBuf and set
 * m_bNewData, and the refresh timer copies them into the receive field every 500 ms. The frame's
 * m_pUdpView and m_pUdpComm tie this view to the current object.
 */
#include "UdpView.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <vector>

#include "DataForm.h"
#include "HexEdit.h"
#include "MainFrame.h"
#include "PostMessage.h"
#include "ReceiveBuffer.h"
#include "Resource.h"
#include "Sarovel.h"
#include "StringTable.h"
#include "WindowTimers.h"

CUdpView::CUdpView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CUdpView"));
  // Timer ids of this view go to OnTimer, which handles the auto-send and refresh ids.
  m_timers = std::make_unique<velto::ui::WindowTimers>(this, [this](UINT id) { OnTimer(id); });
  DataFormControls c;
  BuildDataForm(this, c, true);
  m_editSend = c.send;
  m_editReceive = c.receive;
  m_staticRx = c.rx;
  m_staticTx = c.tx;
  m_btnAutoSend = c.autoSend;
  m_editInterval = c.interval;
  m_btnHandleSend = c.handleSend;
  m_btnStopDisplay = c.stopDisplay;
  QPushButton* clearCount = c.clearCount;
  // The two clear buttons are only connected here, not kept as members.
  QPushButton* clearData = c.clearData;

  connect(m_btnHandleSend, &QPushButton::clicked, this, &CUdpView::OnHandleSend);
  connect(m_btnAutoSend, &QCheckBox::clicked, this, &CUdpView::OnAutoSend);
  connect(clearCount, &QPushButton::clicked, this, &CUdpView::OnClearCount);
  connect(clearData, &QPushButton::clicked, this, &CUdpView::OnClearData);
}

CUdpView::~CUdpView() {
  // After this no notification of any object of this view runs or starts.
  CZuComm::DetachOwner(this);
  CMainFrame* frame = GetMainFrame();
  // Cleared only when the frame still points at this view, so another view's registration is left
  // alone.
  if (frame && frame->m_pUdpView == this) frame->m_pUdpView = nullptr;
}

void CUdpView::OnInitialUpdate() {
  if (CMainFrame* frame = GetMainFrame()) frame->m_pUdpView = this;
  SetUpHexField(m_editReceive);
  SetUpHexField(m_editSend);
  // The send field starts with the bytes of "hello", and the interval field starts at 1000 ms.
  m_editSend->SetData(QByteArray("hello"));
  m_editSend->setFocus();
  m_editInterval->setText(QStringLiteral("1000"));
  // Sending stays off until OnCommCreate reports an object.
  EnableSending(false);
}

void CUdpView::EnableSending(bool enable) {
  m_btnAutoSend->setEnabled(enable);
  m_editInterval->setEnabled(enable);
  m_btnHandleSend->setEnabled(enable);
}

// ---- notifications (Sarovel thread): hand over, never wait ----

void CUdpView::OnCommCreate(CZuComm* object) {
  // Starts the first read with this view's read timeout; each completed read starts the next one.
  object->Read(0, m_nReadTimeout, 0, 0);
  object->SetCloseNotify(&CUdpView::OnCommClose);
  object->SetReadCompleteNotify(&CUdpView::OnCommReadComplete);
  object->SetWriteCompleteNotify(&CUdpView::OnCommWriteComplete);
  object->SetErrorNotify(&CUdpView::OnCommError);
  // All work on widgets or the frame is posted to the window thread.
  velto::ui::PostToWindow(this, [this] {
    AddLog(QStringLiteral("UDP"), velto::ui::LoadString(IDS_UDP_OPEN));
    EnableSending(true);
    m_btnAutoSend->setChecked(false);
    // A listen object keeps the sending controls off until a peer is named.
    CMainFrame* frame = GetMainFrame();
    if (frame && !frame->m_strUdpListen.isEmpty()) EnableSending(false);
  });
}

void CUdpView::OnCommReadComplete(const BYTE* data, int length, CZuComm* object) {
  // A null pointer or a length of 0 or less gives an empty copy, which the posted task logs as a
  // timeout. The task holds its own bytes, so nothing reads data after this notification returns.
  QByteArray copy = data && length > 0 ? QByteArray(reinterpret_cast<const char*>(data), length) : QByteArray();
  velto::ui::PostToWindow(this, [this, copy] {
    if (copy.isEmpty()) {
      AddLog(QStringLiteral("UDP"), velto::ui::LoadString(IDS_UDP_TIMEOUT));
      return;
    }
    AddLog(QStringLiteral("UDP"), FormatString(IDS_UDP_RECEIVED, static_cast<int>(copy.size())));
    StoreReceived(reinterpret_cast<const BYTE*>(copy.constData()), static_cast<int>(copy.size()));
  });
  // The next read, with timeout 0, is issued at once from the notification thread, without waiting
  // for the posted task.
  object->Read(0, 0, 0, 0);
}

void CUdpView::OnCommWriteComplete(int length, CZuComm*) {
  velto::ui::PostToWindow(this, [this, length] {
    AddLog(QStringLiteral("UDP"), FormatString(IDS_UDP_SENT, length));
    // The sent counter grows by the length the object reports written, not by the field's length.
    m_nTxCount += length;
    m_staticTx->setText(QString::number(m_nTxCount));
  });
}

void CUdpView::OnCommError(int kind, int code, CZuComm*) {
  velto::ui::PostToWindow(this, [this, kind, code] {
    const UINT ids[] = {
        0, IDS_KIND_DEVICE, IDS_KIND_DEVICE + 1, IDS_KIND_DEVICE + 2, IDS_KIND_DEVICE + 3, IDS_KIND_DEVICE + 4};
    static_assert(CZuComm::DEVICE == 1 && CZuComm::WRITE == 5, "kinds index the kind texts");
    const QString kindText =
        kind >= CZuComm::DEVICE && kind <= CZuComm::WRITE ? velto::ui::LoadString(ids[kind]) : QString();
    AddLog(QStringLiteral("UDP"), FormatString(IDS_UDP_ERROR, qPrintable(kindText), code));
  });
}

void CUdpView::OnCommClose(CZuComm* object) {
  velto::ui::PostToWindow(this, [this, object] {
    CMainFrame* frame = GetMainFrame();
    // A late close of an object that Request Connection has already replaced leaves the new one
    // and its timers alone: the refresh timer it restarted shows what the new object receives.
    if (frame && frame->m_pUdpComm != nullptr && frame->m_pUdpComm != object) return;
    if (frame) frame->m_pUdpComm = nullptr;
    // The auto-send timer is stopped only while the box is checked; the check box itself keeps its
    // state.
    if (m_btnAutoSend->isChecked()) m_timers->KillTimer(m_nAutoSendTimer);
    // The refresh timer is killed only when StartRefreshTimer has stored its id.
    if (m_nRefreshTimer == TIMER_UDP_REFRESH) m_timers->KillTimer(TIMER_UDP_REFRESH);
  });
}

// ---- window thread ----

void CUdpView::StoreReceived(const BYTE* data, int n) {
  // The new length comes from StoreKeepingLast over the kRecvBufSize buffer, while m_nRxCount
  // counts every byte handed in.
  m_nRecvLen = StoreKeepingLast(m_recvBuf.data(), kRecvBufSize, m_nRecvLen, data, n);
  m_nRxCount += n;
  m_bNewData = 1;
  m_staticRx->setText(QString::number(m_nRxCount));
}

void CUdpView::StartRefreshTimer() {
  // The refresh timer is stopped before being set again, and the returned id is kept for the check
  // in OnCommClose.
  m_timers->KillTimer(TIMER_UDP_REFRESH);
  m_nRefreshTimer = m_timers->SetTimer(TIMER_UDP_REFRESH, kRefreshPeriodMs);
}

void CUdpView::SendOnce() {
  const QByteArray& field = m_editSend->GetData();
  std::vector<BYTE> copy(field.begin(), field.end());
  CMainFrame* frame = GetMainFrame();
  // The whole field goes out as one write. Nothing is sent without an object, and an empty field
  // is passed with length 0.
  if (frame && frame->m_pUdpComm) frame->m_pUdpComm->Write(copy.data(), static_cast<int>(copy.size()));
}

void CUdpView::OnHandleSend() { SendOnce(); }

void CUdpView::OnAutoSend() {
  if (m_btnAutoSend->isChecked()) {
    bool ok = false;
    // For example, "250" gives 250 ms, while "5", "abc" or an empty field gives 10 ms.
    const uint period = m_editInterval->text().trimmed().toUInt(&ok);
    // The window timer's floor: a shorter period would spin the window thread.
    m_nAutoSendTimer =
        m_timers->SetTimer(TIMER_UDP_AUTO_SEND, ok && period >= kMinAutoSendMs ? period : kMinAutoSendMs);
    m_editInterval->setEnabled(false);
  } else {
    CMainFrame* frame = GetMainFrame();
    // Unchecking also stops the object's writing, stops the timer and unlocks the interval field.
    if (frame && frame->m_pUdpComm) frame->m_pUdpComm->StopWrite();
    m_timers->KillTimer(m_nAutoSendTimer);
    m_editInterval->setEnabled(true);
  }
}

void CUdpView::OnTimer(UINT id) {
  if (id == TIMER_UDP_AUTO_SEND) {
    SendOnce();
  } else if (id == TIMER_UDP_REFRESH) {
    // m_bNewData stays set while the display is stopped, so the data shows on the first tick after
    // display resumes.
    if (!m_btnStopDisplay->isChecked() && m_bNewData) {
      m_editReceive->SetData(m_recvBuf.data(), m_nRecvLen);
      m_editReceive->ScrollToBottom();
      m_bNewData = 0;
    }
  }
}

void CUdpView::OnClearCount() {
  m_nRxCount = 0;
  m_nTxCount = 0;
  m_staticRx->setText(QStringLiteral("0"));
  m_staticTx->setText(QStringLiteral("0"));
}

void CUdpView::OnClearData() {
  // Only the received data is cleared; the receive and send counters keep their values.
  m_editReceive->SetData(QByteArray());
  m_nRecvLen = 0;
}

void CUdpView::AddLog(const QString&, const QString& message) {
  CMainFrame* frame = GetMainFrame();
  if (!frame) return;
  // The first parameter is ignored. Each entry reads "UDP:", then the message, then the local date
  // and time in the system's short format.
  const QString when = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
  frame->LogWithReset(QStringLiteral("UDP: %1  %2").arg(message, when));
}
