#include "DrevlinApp.h"

#include <QApplication>

#include "DrevlinDlg.h"
#include "MessageBox.h"

CDrevlinApp theApp;

BOOL CDrevlinApp::InitInstance() {
  CDrevlinDlg dlg;
  // The dialog is the main window: closing it ends the program.
  QApplication::setWindowIcon(dlg.OnQueryDragIcon());
  velto::ui::DoModal(dlg);
  return FALSE;
}
