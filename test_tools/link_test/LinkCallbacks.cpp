/*
 * Turns link events into changes of the frame. A new link gets a row and resets the shown view,
 * and a broken or failed link loses its row. Received data goes to the log and, for the shown link
 * only, into the lower view's buffer. Switch changes update the switch view's lamps.
 */
#include "LinkCallbacks.h"

#include <arpa/inet.h>

#include "GorvaneView.h"
#include "LinkDataView.h"
#include "MainFrame.h"
#include "Ombrelis.h"
#include "Resource.h"
#include "StringTable.h"
#include "TessikView.h"

namespace {

// The link whose data the lower view shows: the auto-send link, else the selected one.
bool IsShownLink(CMainFrame* frame, int id) {
  if (g_nAutoSendConnect != 0) return g_nAutoSendConnect == id;
  return frame->m_pListView && frame->m_pListView->GetSelectedConnect() == id;
}

QString PeerText(int id) {
  in_addr address{};
  address.s_addr = htonl(static_cast<uint32_t>(GetPeerIP(id)));
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return QString::fromLatin1(text);
}

}  // namespace

void OnConnectBuilt(int id) {
  CMainFrame* frame = GetMainFrame();
  if (!frame || !frame->m_pListView) return;
  frame->m_pListView->AddConnect(id);
  // When nothing is selected, row 0 gets selected, so the first link to arrive becomes the shown
  // one; later links leave the selection alone.
  if (frame->m_pListView->GetSelectedConnect() == 0 && g_nAutoSendConnect == 0) frame->m_pListView->SelectRow(0);
  const QString time = TimeText();
  const QString peer = PeerText(id);
  const int port = GetPeerPort(id);
  if (CLinkDataView* view = frame->ShownDataView()) view->ResetForNewLink();
  frame->Log(FormatString(IDS_BUILT, id, qPrintable(peer), port, qPrintable(time)));
}

void OnConnectBreak(int id) {
  CMainFrame* frame = GetMainFrame();
  if (!frame) return;
  // Clearing the lock first lets the selection change again once the row is gone.
  if (g_nAutoSendConnect == id) g_nAutoSendConnect = 0;
  if (frame->m_pListView) frame->m_pListView->RemoveConnect(id);
  frame->Log(FormatString(IDS_BREAK, id));
}

void OnSocketError(int id, int error) {
  CMainFrame* frame = GetMainFrame();
  if (!frame) return;
  QString text = QString::asprintf("SocketID : %d ,ErrorCode : %d", id, error);
  // Codes 1000 and 1001 get their string-table text appended.
  if (error == 1000) text += velto::ui::LoadString(IDS_PROTOCOL_ERROR);
  if (error == 1001) text += velto::ui::LoadString(IDS_OVERFLOW);
  frame->Log(text);
  // An error on id 0 is handled by stopping listening; no row is touched.
  if (id == 0) {
    if (StopListen()) {
      frame->m_bListening = 0;
      frame->Log(velto::ui::LoadString(IDS_STOP_LISTEN_OK));
    } else {
      frame->Log(velto::ui::LoadString(IDS_STOP_LISTEN_FAIL));
    }
    return;
  }
  if (!frame->m_pListView) return;
  // Read before removal, since removing a selected row clears the selection.
  const int sel = frame->m_pListView->GetSelectedConnect();
  // Closed from inside its own callback: the library finishes the close (and reports it
  // through OnConnectBreak) as soon as this callback's event is done.
  CloseConnect(id);
  frame->m_pListView->RemoveConnect(id);
  if (sel != 0 && sel == id) {
    if (CLinkDataView* view = frame->ShownDataView()) view->ResetForClosedLink();
    frame->Log(FormatString(IDS_CLOSED, sel));
  }
}

void OnConfigDataReceived(int id, const BYTE*, int) {
  if (CMainFrame* frame = GetMainFrame()) frame->Log(FormatString(IDS_CONFIG_RECEIVED, id));
}

void OnDataReceived(int id, int, const BYTE* data, int length) {
  CMainFrame* frame = GetMainFrame();
  if (!frame) return;
  // Every link's data is logged; only the shown link's bytes reach the buffer and the RX total.
  frame->LogWithReset(FormatString(IDS_RECEIVED, id, length, qPrintable(TimeText())));
  if (!IsShownLink(frame, id)) return;
  if (CLinkDataView* view = frame->ShownDataView()) {
    view->AppendReceived(data, length);
    view->m_nRxCount += length;
    view->ShowRxCount();
    // Marks new data for the frame; the field itself changes on RefreshDisplay, not here.
    frame->m_bNewData = 1;
  }
}

void OnSwitchChanged(int id, int line, int value) {
  CMainFrame* frame = GetMainFrame();
  if (!frame || frame->m_nDataView != 2 || !frame->m_pTessikView || !IsShownLink(frame, id)) return;
  if (line < 1 || line > CTessikView::kLines) return;
  frame->m_pTessikView->m_nSwitchValue[line - 1] = value;
  frame->m_pTessikView->RefreshSwitch(line);
}
