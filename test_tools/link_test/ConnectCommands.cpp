// The Net commands of the frame: listening, connection requests, closing, and the connect type
// (Socket, OCX Protocol, UDP). Window thread; CloseConnect and SetSocket deliver closed callbacks
// before they return, so a command finds its row gone afterwards.
#include <QCheckBox>
#include <QLineEdit>
#include <QSplitter>
#include <arpa/inet.h>

#include "AddressDlg.h"
#include "GorvaneView.h"
#include "LinkDataView.h"
#include "MainFrame.h"
#include "MessageBox.h"
#include "Ombrelis.h"
#include "Resource.h"
#include "Sarovel.h"
#include "StringTable.h"
#include "TessikView.h"
#include "UdpView.h"
#include "VeltoView.h"
#include "WindowTimers.h"

namespace {

QString DottedText(DWORD hostOrder) {
  in_addr address{};
  address.s_addr = htonl(hostOrder);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return QString::fromLatin1(text);
}

}  // namespace

QString CMainFrame::LocalIPField() const {
  return m_strUdpLocalIP.isEmpty() ? QString() : QStringLiteral(",") + m_strUdpLocalIP;
}

// Returns Close's result, or 0 when there is no UDP object. The pointer is dropped only on
// success, so a failed close leaves the object in place for another try.
int CMainFrame::CloseUdpObject() {
  if (!m_pUdpComm) return 0;
  const int closed = m_pUdpComm->Close();
  if (closed) m_pUdpComm = nullptr;
  return closed;
}

// Without a UDP view no object is made and m_pUdpComm becomes null, which callers read as failure.
// The UDP view receives the creation callback.
void CMainFrame::NewUdpObject(const QString& parameters) {
  m_pUdpComm = m_pUdpView ? CZuComm::NewObject(CZuComm::CLASSID_ZUUDP, parameters.toLatin1().constData(),
                                               m_pUdpView.data(), &CUdpView::OnCommCreate)
                          : nullptr;
}

void CMainFrame::OnStartListen() {
  CIPAdress dialog(this);
  if (dialog.DoModal() != IDOK) return;
  const QString address = DottedText(dialog.m_dwAddress);
  m_nListenPort = dialog.GetPort();
  // The Socket and OCX types listen through the library and start the frame's refresh timer. The
  // UDP type instead replaces the UDP object with a listening one.
  if (!m_bUdpMode) {
    if (StartListen(address.toLatin1().constData(), m_nListenPort)) {
      m_nRefreshTimer = m_timers->SetTimer(TIMER_FRAME_REFRESH, kRefreshPeriodMs);
      m_bListening = 1;
      Log(velto::ui::LoadString(IDS_START_LISTEN_OK));
    } else {
      Log(velto::ui::LoadString(IDS_START_LISTEN_FAIL));
    }
    return;
  }
  // Any earlier UDP object, listening or connected, is closed before the new one is made.
  CloseUdpObject();
  // The address typed is the one bound: 0.0.0.0 listens on every address, 127.0.0.1 on this
  // machine only. Connect objects made later bind it too.
  m_strUdpLocalIP = dialog.m_dwAddress != 0 ? address : QString();
  m_strUdpListen = QStringLiteral("L:%1").arg(m_nListenPort) + LocalIPField();
  NewUdpObject(m_strUdpListen);
  if (!m_pUdpComm) {
    Log(velto::ui::LoadString(IDS_START_LISTEN_FAIL));
    return;
  }
  m_pUdpView->StartRefreshTimer();
  Log(velto::ui::LoadString(IDS_START_LISTEN_OK));
  m_bUdpListening = 1;
  m_pUdpView->EnableSending(false);
}

void CMainFrame::OnRequestConnect() {
  CClientAddress dialog(this);
  if (dialog.DoModal() != IDOK) return;
  const QString peer = DottedText(dialog.GetAddress());
  // Only the low 16 bits of the dialog's port are used, so 70000 becomes 4464.
  const WORD peerPort = static_cast<WORD>(dialog.m_nPort & 0xFFFF);
  if (!m_bUdpMode) {
    if (OpenConnect(peer.toLatin1().constData(), peerPort, nullptr, 0)) {
      // Killing first keeps a single refresh timer, whether or not listening already started one.
      m_timers->KillTimer(m_nRefreshTimer);
      m_nRefreshTimer = m_timers->SetTimer(TIMER_FRAME_REFRESH, kRefreshPeriodMs);
      Log(FormatString(IDS_REQUEST_OK, qPrintable(peer)));
    } else {
      Log(FormatString(IDS_REQUEST_FAIL, qPrintable(peer)));
    }
    return;
  }
  const bool wasListening = m_bUdpListening != 0;
  m_strUdpConnect = wasListening
                        ? QStringLiteral("C:%1,%2,%3").arg(m_nListenPort).arg(peer).arg(peerPort) + LocalIPField()
                        : QStringLiteral("C:0,%1,%2").arg(peer).arg(peerPort);
  if (m_pUdpComm) {
    CloseUdpObject();
    // The listen parameters are cleared because the connect object now holds the listen port.
    if (wasListening) m_strUdpListen.clear();
  }
  NewUdpObject(m_strUdpConnect);
  if (m_pUdpComm) {
    m_pUdpView->StartRefreshTimer();
    m_bUdpConnected = 1;
    // m_bUdpListening stays: the listen port lives on in this connect object and in the ones a
    // later Request Connection makes in its place.
    Log(FormatString(IDS_REQUEST_OK, qPrintable(peer)));
  } else {
    Log(FormatString(IDS_REQUEST_FAIL, qPrintable(peer)));
  }
}

void CMainFrame::OnStopListen() {
  if (!m_bUdpMode) {
    if (StopListen()) {
      m_bListening = 0;
      Log(velto::ui::LoadString(IDS_STOP_LISTEN_OK));
    } else {
      Log(velto::ui::LoadString(IDS_STOP_LISTEN_FAIL));
    }
    return;
  }
  // In UDP mode, Stop Listening closes whatever UDP object exists, connect objects included.
  if (!m_pUdpComm) return;
  if (CloseUdpObject()) {
    m_bUdpListening = 0;
    if (m_pUdpView) m_pUdpView->m_btnStopDisplay->setChecked(false);
    Log(velto::ui::LoadString(IDS_STOP_LISTEN_OK));
    m_strUdpListen.clear();
  } else {
    Log(velto::ui::LoadString(IDS_STOP_LISTEN_FAIL));
  }
}

void CMainFrame::OnCloseConnect() {
  // Type 1 is UDP. Other types close the selected link of the list, and nothing happens without a
  // selection.
  if (m_nConnectType != 1) {
    if (!m_pListView) return;
    const int sel = m_pListView->GetSelectedConnect();
    if (sel == 0) return;
    CloseConnect(sel);
    m_pListView->RemoveConnect(sel);
    if (CLinkDataView* view = ShownDataView()) view->ResetForClosedLink();
    Log(FormatString(IDS_CLOSED, sel));
    return;
  }
  if (!m_pUdpComm) return;
  if (CloseUdpObject()) {
    m_strUdpConnect.clear();
    m_bUdpConnected = 0;
    m_bUdpListening = 0;
    Log(velto::ui::LoadString(IDS_STOP_LISTEN_OK));
    if (m_pUdpView) {
      // The auto-send timer is killed only when its box is ticked. The UDP form then goes back to
      // its start state, with a 1000 ms interval and sending off.
      if (m_pUdpView->m_btnAutoSend->isChecked()) m_pUdpView->Timers().KillTimer(m_pUdpView->m_nAutoSendTimer);
      m_pUdpView->m_btnAutoSend->setChecked(false);
      m_pUdpView->m_btnStopDisplay->setChecked(false);
      m_pUdpView->m_editInterval->setText(QStringLiteral("1000"));
      m_pUdpView->EnableSending(false);
    }
  } else {
    Log(velto::ui::LoadString(IDS_STOP_LISTEN_FAIL));
  }
}

void CMainFrame::OnConnectTypeSocket() {
  // Only a switch from UDP (1) or OCX (3) does anything; choosing Socket again is ignored.
  if (m_nConnectType != 1 && m_nConnectType != 3) return;
  // Runs before the type changes, so in UDP mode it closes the UDP object and otherwise the
  // selected link.
  OnCloseConnect();
  m_bRawSocket = 1;
  m_nConnectType = 2;
  if (m_bUdpMode) {
    // Leaving UDP: the UDP object and its view go; the list shows again.
    CloseUdpObject();
    m_pListView->show();
  }
  m_bUdpMode = 0;
  // View 1 is the data view; it is shown unless it already is.
  if (m_nDataView != 1) ShowVeltoView();
  // 1 selects the raw socket mode recorded in m_bRawSocket above.
  SetSocket(1);
}

void CMainFrame::OnConnectTypeOcx() {
  if (m_nConnectType != 1 && m_nConnectType != 2) return;
  OnCloseConnect();
  m_bRawSocket = 0;
  m_nConnectType = 3;
  if (m_bUdpMode) {
    CloseUdpObject();
    m_pListView->show();
  }
  m_bUdpMode = 0;
  const int sel = m_pListView ? m_pListView->GetSelectedConnect() : 0;
  // The lower view follows the selected link: the switch model gets the switch view, and any other
  // model or no selection gets the data view.
  if (sel != 0 && (GetModel(sel) & 0xFFFF) == kSwitchModel)
    ShowTessikView();
  else
    ShowVeltoView();
  SetSocket(0);
}

void CMainFrame::OnConnectTypeUdp() {
  if (m_nConnectType != 2 && m_nConnectType != 3) return;
  // Listening stops and the selected link is closed here, before the type becomes 1, because after
  // that OnCloseConnect only handles the UDP object.
  if (StopListen()) m_bListening = 0;
  if (m_pListView) {
    if (const int sel = m_pListView->GetSelectedConnect()) {
      CloseConnect(sel);
      m_pListView->RemoveConnect(sel);
      if (CLinkDataView* view = ShownDataView()) view->ResetForClosedLink();
    }
  }
  m_bUdpMode = 1;
  m_nConnectType = 1;
  // A new UDP view replaces the lower view unless a UDP view is already shown and alive. The
  // connection list stays hidden while the type is UDP.
  if (m_nDataView != 3 || !m_pUdpView) {
    auto* view = new CUdpView;
    ReplaceLowerView(view);
    m_nDataView = 3;
    view->OnInitialUpdate();
    m_pListView->hide();
  }
}
