/*
 * Builds the send-and-receive view on timer TIMER_DATA_AUTO_SEND and records it in the frame
 * before the shared setup.
 */
#include "VeltoView.h"

#include "MainFrame.h"
#include "Resource.h"

CVeltoView::CVeltoView(QWidget* parent) : CLinkDataView(TIMER_DATA_AUTO_SEND, parent) {
  setObjectName(QStringLiteral("CVeltoView"));
}

void CVeltoView::OnInitialUpdate() {
  if (CMainFrame* frame = GetMainFrame()) frame->m_pVeltoView = this;
  CLinkDataView::OnInitialUpdate();
}
