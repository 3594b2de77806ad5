/*
 * Starts the tool: strings first, since the title is loaded from them, then the communication
 * layer and the main frame. ExitInstance deletes the frame only if it still exists.
 */
#include "GorvaneApp.h"

#include <QApplication>

#include "MainFrame.h"
#include "MessageBox.h"
#include "Resource.h"
#include "Sarovel.h"
#include "StringTable.h"

BOOL CGorvaneApp::InitInstance() {
  InstallGorvaneStrings();
  QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
  QCoreApplication::setApplicationName(velto::ui::LoadString(IDS_TITLE));
  if (!CZuComm::Startup()) {
    velto::ui::AfxMessageBox(IDS_STARTUP_FAILED);
    return FALSE;
  }
  auto* frame = new CMainFrame;
  // A closed frame deletes itself and the QPointer turns null, so ExitInstance then deletes
  // nothing.
  frame->setAttribute(Qt::WA_DeleteOnClose);
  if (frame->OnCreate() != 0) {
    delete frame;
    return FALSE;
  }
  m_pMainFrame = frame;
  frame->show();
  return TRUE;
}

int CGorvaneApp::ExitInstance() {
  delete m_pMainFrame.data();
  return 0;
}
