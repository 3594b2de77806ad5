// CMainFrame's command handlers and the update rules of the device commands. Window thread.
#include "MainFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QToolBar>
#include <QUrl>

#include "AppDir.h"
#include "AutoRun.h"
#include "BridgeOps.h"
#include "FileDialog.h"
#include "LoginDlg.h"
#include "MessageBox.h"
#include "PostMessage.h"
#include "ProcessPriority.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "Resource.h"
#include "StringTable.h"
#include "SystemPwdDlg.h"

// ---- update rules of the device commands ----

CommandState CMainFrame::UpdateOneConfigurableDevice() {
  CQuintaroView* v = g_pMainView;
  if (m_bLocked != 0 || !v) return CommandState{false, false};
  auto rows = v->GetSelectedRecords();
  return CommandState{rows.size() == 1 && rows[0]->IsConfigurable(), false};
}

CommandState CMainFrame::UpdateBatchSetting() {
  CQuintaroView* v = g_pMainView;
  if (m_bLocked != 0 || !v) return CommandState{false, false};
  auto rows = v->GetSelectedRecords();
  bool ok = rows.size() >= 2;
  for (CPortRecord* r : rows) ok = ok && r->IsConfigurable();
  return CommandState{ok, false};
}

CommandState CMainFrame::UpdateDeleteDevice() {
  CQuintaroView* v = g_pMainView;
  if (m_bLocked != 0 || m_transmit.IsTransmitting() != 0 || !v) return CommandState{false, false};
  return CommandState{v->GetSelectedRecords().size() == 1, false};
}

CommandState CMainFrame::UpdateStartMonitor() {
  CQuintaroView* v = g_pMainView;
  if (m_bLocked != 0 || m_transmit.IsTransmitting() == 0 || !v) return CommandState{false, false};
  for (CPortRecord* r : v->GetRecords()) {
    if (r->IsMonitored() && r->GetVirtualCom() != 0) return CommandState{true, false};
  }
  return CommandState{false, false};
}

// ---- help ----

void CMainFrame::OnHelp() {
  std::string help = theApp.m_strHelpFile.empty() ? GetAppDir() + "Velto.chm" : theApp.m_strHelpFile;
  // No HTML Help viewer here: the help file's place holds the user guide as one HTML page of the
  // same name, for the desktop's browser.
  const std::string chm = ".chm";
  if (help.size() > chm.size() && help.compare(help.size() - chm.size(), chm.size(), chm) == 0)
    help.replace(help.size() - chm.size(), chm.size(), ".html");
  const QString path = QString::fromStdString(help);
  if (QFile::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
  // No browser could be started (or the guide is missing): say where the guide is.
  velto::ui::AfxMessageBox(QStringLiteral("The user guide could not be opened in a web browser. Open this file "
                                          "in one:\n%1")
                               .arg(path),
                           MB_OK | MB_ICONINFORMATION);
}

// ---- configuration files and the system password ----

void CMainFrame::OnImportConfig() {
  velto::ui::FileDialogRequest request;
  request.filter = QStringLiteral("Config files (*.rkc *.ini)");
  QString path = velto::ui::GetFileName(this, request);
  if (path.isEmpty()) return;
  const int imported = theApp.ImportConfig(path.toStdString());
  if (imported == 0) velto::ui::AfxMessageBox(IDS_IMPORT_FAILED, MB_OK);
  if (imported == CQuintaroApp::kImportedInPart)
    velto::ui::AfxMessageBox(
        QStringLiteral("The config file was imported in part: the entries left out are named in the log."),
        MB_OK | MB_ICONWARNING);
}

void CMainFrame::OnExportConfig() {
  velto::ui::FileDialogRequest request;
  request.save = true;
  request.filter = QStringLiteral("*.ini");
  request.defaultExtension = QStringLiteral("ini");
  request.confirmOverwrite = true;
  QString path = velto::ui::GetFileName(this, request);
  if (path.isEmpty()) return;
  // The file copied is config.ini: it must hold what the user sees now, not the last save.
  theApp.SaveConfig();
  if (theApp.ExportConfig(path.toStdString()) == 0) {
    velto::ui::AfxMessageBox(QStringLiteral("Failed export config file to %1!").arg(path), MB_OK | MB_ICONWARNING);
  }
}

void CMainFrame::OnSystemPassword() {
  CSystemPwdDlg dlg(AppPasswordCheck(), AppPasswordStore(), this);
  velto::ui::DoModal(dlg);
}

// ---- lock and exit ----

bool CMainFrame::LoginAs(UINT captionId) {
  CLoginDlg dlg(AppPasswordCheck(), this);
  dlg.SetCaption(velto::ui::LoadString(captionId).toStdString());
  dlg.SetNoPasswordNote(!theApp.HasPassword());
  return velto::ui::DoModal(dlg) == IDOK;
}

void CMainFrame::OnAppExit() {
  if (!LoginAs(IDS_EXIT)) return;
  m_bExitConfirmed = 1;
  velto::ui::PostToWindow(this, [this] { close(); });
}

void CMainFrame::OnLockSystem() {
  if (!LoginAs(IDS_LOCK)) return;
  m_bLocked = 1;
  if (m_pView) m_pView->setEnabled(false);
}

void CMainFrame::OnUnlockSystem() {
  if (!LoginAs(IDS_UNLOCK)) return;
  m_bLocked = 0;
  if (m_pView) m_pView->setEnabled(true);
}

// ---- options ----

void CMainFrame::SetPriority(int value) {
  theApp.m_nPriority = value;
  SetPriorityClass(static_cast<DWORD>(value));
  theApp.GetConfigIni().WriteInt("General", "Priority", value);
}

void CMainFrame::OnPriorityHigh() { SetPriority(HIGH_PRIORITY_CLASS); }
void CMainFrame::OnPriorityNormal() { SetPriority(ABOVE_NORMAL_PRIORITY_CLASS); }
void CMainFrame::OnPriorityLow() { SetPriority(NORMAL_PRIORITY_CLASS); }

void CMainFrame::OnShowSendReceive() {
  theApp.m_bShowSendReceiveIcon = theApp.m_bShowSendReceiveIcon ? 0 : 1;
  theApp.GetConfigIni().WriteInt("General", "ShowSendReceiveIcon", theApp.m_bShowSendReceiveIcon);
  if (m_pView) {
    m_pView->SetColumnShown(COLUMN_SEND, theApp.m_bShowSendReceiveIcon != 0);
    m_pView->SetColumnShown(COLUMN_RECEIVE, theApp.m_bShowSendReceiveIcon != 0);
  }
}

void CMainFrame::OnViewToolbar() { m_pToolBar128->setVisible(m_pToolBar128->isHidden()); }

void CMainFrame::OnMapAllExecute() {
  // The box has already toggled itself: its state now is the opposite of the one clicked on.
  theApp.m_bMapToOneVcom = m_pMapAllBox->isChecked() ? 1 : 0;
  theApp.SaveGeneralSettings(theApp.GetConfigIni());
  if (CQuintaroView* view = GetMainView()) {
    view->UpdateVirtualComColumn();
    view->SetInPlaceEditing(theApp.m_bMapToOneVcom == 0);
    view->Populate();
  }
}

void CMainFrame::OnComExecute() {
  QString text = m_pComCombo->currentText();
  int i = 0;
  while (i < text.size() && (text[i] == 'C' || text[i] == 'O' || text[i] == 'M')) ++i;
  QString digits;
  for (int j = i; j < text.size() && text[j].isDigit(); ++j) digits += text[j];
  int n = digits.toInt();
  const DriverOps& s = Driver();
  int max = s.GetMaxComNum ? s.GetMaxComNum() : 255;
  if (n < 1 || n > max) return;
  theApp.m_nVcomNum = n;
  theApp.SaveGeneralSettings(theApp.GetConfigIni());
  if (CQuintaroView* view = GetMainView()) view->UpdateVirtualComColumn();
}

void CMainFrame::OnComDropDown() {
  m_pComCombo->clear();
  unsigned char states[255] = {};
  const DriverOps& s = Driver();
  if (!s.GetComInfo || !s.GetComInfo(states, 255)) {
    // Without the driver's answer nothing is known about the number: it stays as stored, and the
    // update rule asks again only when the user opens the list.
    m_bComListFailed = true;
    return;
  }
  m_bComListFailed = false;
  for (int n = 1; n <= 255; ++n) {
    if (states[n - 1] != 0xFF) m_pComCombo->addItem(QString::asprintf("COM%d", n));
  }
  int index =
      m_pComCombo->findText(QString::asprintf("COM%d", theApp.m_nVcomNum), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index >= 0) {
    m_pComCombo->setCurrentIndex(index);
  } else {
    theApp.m_nVcomNum = 0;
  }
}

void CMainFrame::OnAutoRunExecute() {
  // The box has toggled itself: checked now means it was unchecked when clicked.
  bool set = m_pAutoRunBox->isChecked();
  WriteRunValue(HKEY_LOCAL_MACHINE, set);
  WriteRunValue(HKEY_CURRENT_USER, set);
}
