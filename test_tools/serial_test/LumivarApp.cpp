/*
 * Starts the communication layer, then builds and shows the frame; exit reverses that order.
 */
#include "LumivarApp.h"

#include <QCoreApplication>

#include "Sarovel.h"

BOOL CLumivarApp::InitInstance() {
  QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
  QCoreApplication::setApplicationName(QStringLiteral("Lumivar"));
  if (!CZuComm::Startup()) return FALSE;
  auto* frame = new CMainFrame;
  frame->setAttribute(Qt::WA_DeleteOnClose);
  if (frame->OnCreate() != 0) {
    delete frame;
    return FALSE;
  }
  m_pMainFrame = frame;
  frame->show();
  return TRUE;
}

int CLumivarApp::ExitInstance() {
  // The QPointer is null if closing already deleted the frame; otherwise the view goes here,
  // before Cleanup ends the layer.
  delete m_pMainFrame.data();
  CZuComm::Cleanup();
  return 0;
}
