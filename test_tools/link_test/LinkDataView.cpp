/*
 * Implements the shared send-and-receive form: it builds the form, wires its buttons, and sends
 * the send field's bytes to a link by hand or on a timer. Auto send holds the selected link in
 * g_nAutoSendConnect, which locks the list's selection. The lock ends on unticking, on
 * StopAutoSend, when the view is destroyed, or when that link breaks. AppendReceived gathers
 * received bytes and RefreshDisplay shows them. The reset methods bring the boxes, flags and timer
 * back in step as links come and go.
 */
#include "LinkDataView.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <vector>

#include "DataForm.h"
#include "GorvaneView.h"
#include "HexEdit.h"
#include "MainFrame.h"
#include "Ombrelis.h"
#include "Resource.h"
#include "WindowTimers.h"

CLinkDataView::CLinkDataView(UINT autoSendTimerId, QWidget* parent)
    : QWidget(parent), m_nAutoSendTimer(autoSendTimerId) {
  // The timer object calls OnTimer on each tick. m_nAutoSendTimer starts as the id passed in and
  // is replaced by what SetTimer returns.
  m_timers = std::make_unique<velto::ui::WindowTimers>(this, [this](UINT id) { OnTimer(id); });
  DataFormControls c;
  // false puts RX before TX.
  m_pLayout = BuildDataForm(this, c, false);
  m_editSend = c.send;
  m_editReceive = c.receive;
  m_staticRx = c.rx;
  m_staticTx = c.tx;
  m_btnAutoSend = c.autoSend;
  m_editInterval = c.interval;
  m_btnHandleSend = c.handleSend;
  m_btnClearCount = c.clearCount;
  m_btnClearData = c.clearData;
  m_btnStopDisplay = c.stopDisplay;

  connect(m_btnHandleSend, &QPushButton::clicked, this, &CLinkDataView::OnHandleSend);
  connect(m_btnAutoSend, &QCheckBox::clicked, this, &CLinkDataView::OnAutoSend);
  connect(m_btnStopDisplay, &QCheckBox::clicked, this, &CLinkDataView::OnStopDisplay);
  connect(m_btnClearCount, &QPushButton::clicked, this, &CLinkDataView::OnClearCount);
  connect(m_btnClearData, &QPushButton::clicked, this, &CLinkDataView::OnClearData);
}

CLinkDataView::~CLinkDataView() {
  // Auto send ends with the view, as its timer does.
  if (m_bAutoSend && g_nAutoSendConnect != 0) g_nAutoSendConnect = 0;
}

void CLinkDataView::OnInitialUpdate() {
  SetUpHexField(m_editReceive);
  SetUpHexField(m_editSend);
  // The send field starts with the five bytes of "hello".
  m_editSend->SetData(QByteArray("hello"));
  m_editSend->setFocus();
  m_editInterval->setText(QStringLiteral("1000"));
}

void CLinkDataView::OnActivateView(bool activate) {
  if (activate && m_bAutoSend) {
    CMainFrame* frame = GetMainFrame();
    // Becoming active while auto send is on locks the selection to the link now selected, or
    // clears the lock when none is selected.
    g_nAutoSendConnect = frame && frame->m_pListView ? frame->m_pListView->GetSelectedConnect() : 0;
  }
}

int CLinkDataView::SendData(int id) {
  if (id == 0) return 0;
  // The bytes go out from a copy: the field may change while the library queues them.
  const QByteArray& field = m_editSend->GetData();
  std::vector<BYTE> copy(field.begin(), field.end());
  const int length = static_cast<int>(copy.size());
  const QString time = TimeText();
  CMainFrame* frame = GetMainFrame();
  // The bytes go to the channel that GetCOM gives for the link.
  if (SendToCOM(id, GetCOM(id), copy.data(), length)) {
    m_nTxCount += length;
    m_staticTx->setText(QString::number(m_nTxCount));
    // Success is logged without scrolling the log; failure scrolls it.
    if (frame) frame->LogNoScroll(FormatString(IDS_SEND_OK, id, length, qPrintable(time)));
    return 1;
  }
  if (frame) frame->Log(FormatString(IDS_SEND_FAIL, id, length, qPrintable(time)));
  return 0;
}

void CLinkDataView::OnHandleSend() {
  CMainFrame* frame = GetMainFrame();
  if (!frame || !frame->m_pListView) return;
  if (const int sel = frame->m_pListView->GetSelectedConnect()) SendData(sel);
}

void CLinkDataView::OnAutoSend() {
  CMainFrame* frame = GetMainFrame();
  const int sel = frame && frame->m_pListView ? frame->m_pListView->GetSelectedConnect() : 0;
  if (sel == 0) return;  // the box keeps the click's tick; nothing starts
  m_bAutoSend = m_btnAutoSend->isChecked() ? 1 : 0;
  // The interval cannot be edited while auto send runs.
  m_editInterval->setEnabled(!m_bAutoSend);
  if (m_bAutoSend) {
    bool ok = false;
    const uint value = m_editInterval->text().trimmed().toUInt(&ok);
    // Text that is not a number, or a value below kMinAutoSendMs, gives kMinAutoSendMs; "250"
    // gives 250 when that is not below it.
    m_nInterval = ok && value >= kMinAutoSendMs ? value : kMinAutoSendMs;
    g_nAutoSendConnect = sel;
    // The id that SetTimer returns is kept for the later KillTimer.
    m_nAutoSendTimer = m_timers->SetTimer(m_nAutoSendTimer, m_nInterval);
  } else {
    g_nAutoSendConnect = 0;
    m_timers->KillTimer(m_nAutoSendTimer);
  }
}

void CLinkDataView::OnTimer(UINT) {
  CMainFrame* frame = GetMainFrame();
  // A tick does nothing once the box is unticked. The link is read again on each tick, and the
  // locked selection keeps it the same.
  if (!frame || !frame->m_pListView || !m_btnAutoSend->isChecked()) return;
  g_nAutoSendConnect = frame->m_pListView->GetSelectedConnect();
  if (g_nAutoSendConnect != 0) SendData(g_nAutoSendConnect);
}

void CLinkDataView::OnStopDisplay() { m_bStopDisplay = m_btnStopDisplay->isChecked() ? 1 : 0; }

void CLinkDataView::OnClearData() {
  m_pRecvBuf.fill(0);
  // A length of 0 empties the field.
  m_editReceive->SetData(m_pRecvBuf.data(), 0);
  m_nRecvLen = 0;
}

void CLinkDataView::OnClearCount() { ResetCounters(); }

void CLinkDataView::AppendReceived(const BYTE* data, int n) {
  if (!data || n <= 0) return;
  // A buffer that would overflow starts over: 4000 bytes held plus 200 new clears it and keeps
  // only the 200.
  if (m_nRecvLen + n > kRecvBufSize) {
    m_pRecvBuf.fill(0);
    m_nRecvLen = 0;
  }
  // More than 4096 bytes at once keeps only the first 4096.
  const int k = std::min(n, kRecvBufSize);
  std::copy(data, data + k, m_pRecvBuf.begin() + m_nRecvLen);
  m_nRecvLen += k;
}

void CLinkDataView::ShowRxCount() { m_staticRx->setText(QString::number(m_nRxCount)); }

void CLinkDataView::RefreshDisplay() {
  // With Stop Displaying ticked the buffer keeps filling, and the field catches up on the first
  // tick after it is unticked.
  if (m_bStopDisplay) return;
  m_editReceive->SetData(m_pRecvBuf.data(), m_nRecvLen);
  m_editReceive->ScrollToBottom();
}

void CLinkDataView::ResetCounters() {
  m_nTxCount = 0;
  m_nRxCount = 0;
  m_staticTx->setText(QStringLiteral("0"));
  m_staticRx->setText(QStringLiteral("0"));
}

void CLinkDataView::ResetForNewLink() {
  // The box is unticked below, so auto send ends with it: a running timer and a held
  // g_nAutoSendConnect would send nothing (the box is read on every tick) and lock the selection.
  if (m_bAutoSend) StopAutoSend();
  m_bStopDisplay = 0;
  m_editReceive->SetData(QByteArray());
  m_btnAutoSend->setChecked(false);
  m_btnStopDisplay->setChecked(false);
  m_editInterval->setEnabled(true);
}

void CLinkDataView::ResetForClosedLink() {
  m_btnAutoSend->setChecked(false);
  m_btnStopDisplay->setChecked(false);
  m_btnAutoSend->setEnabled(true);
  m_editInterval->setEnabled(true);
  // The members follow the unticked boxes: a stale auto-send flag would lock the selection again
  // at the next activation, and a stale stop flag would keep the display frozen.
  m_bStopDisplay = 0;
  m_bAutoSend = 0;
  m_timers->KillTimer(m_nAutoSendTimer);
}

void CLinkDataView::StopAutoSend() {
  // Clearing the global releases the selection lock in the list.
  g_nAutoSendConnect = 0;
  m_timers->KillTimer(m_nAutoSendTimer);
  m_btnHandleSend->setEnabled(true);
  m_editInterval->setEnabled(true);
  m_bAutoSend = 0;
}
