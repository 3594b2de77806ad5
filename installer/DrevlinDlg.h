// The one dialog of Drevlin: install the virtual serial port driver, uninstall it, remove every
// virtual COM port, each result told in a message box, a restart offered where it is needed.
// Window thread; each button blocks the dialog until the driver interface returns.
//
// The window's system menu of Windows has no place on X11 or Wayland: its stand-in is the
// dialog's context menu (Minimize, Close and "&About ..."), and an "&About ..." button beside
// cancel. Both end in OnSysCommand, as the system menu's commands do.
#pragma once

#include <QDialog>
#include <QIcon>

#include "DriverSetup.h"
#include "Resource.h"

class QMenu;
class QPushButton;

class CDrevlinDlg : public QDialog {
  Q_OBJECT
 public:
  enum { IDD = IDD_DREVLIN_DIALOG };

  // Loads the skin "WinXP.Luna.cjstyles" with "NormalBlue.ini" from the Styles folder beside the
  // program (its absence leaves the dialog unskinned) before the window exists.
  explicit CDrevlinDlg(QWidget* pParent = nullptr);

  // Once, when the window is first shown: the About item, the icons, button 1002 on Windows 9x.
  BOOL OnInitDialog();
  // (nID & 0xFFF0) == IDM_ABOUTBOX shows the About box; Minimize, Restore and Close do what they say.
  void OnSysCommand(UINT nID, long lParam);
  void OnPaint();
  const QIcon& OnQueryDragIcon() const { return m_hIcon; }

  void OnInstallDriver();
  void OnUninstallDriver();
  void OnRemoveAllPorts();

  // The control with the id (1000, 1001, 1002, IDCANCEL 2, IDM_ABOUTBOX for the About button);
  // null when there is none.
  QPushButton* GetDlgItem(UINT id) const;
  QMenu* GetSystemMenu() const { return m_pSystemMenu; }
  // "Styles/" beside the program, as the constructor computed it.
  const QString& GetStylesFolder() const { return m_strStylesFolder; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void ShowResult(const ResultMessage& message);
  void RunAndTell(const std::function<int()>& call, ResultMessage (*messageOf)(int));

  QIcon m_hIcon;
  QString m_strStylesFolder;
  QMenu* m_pSystemMenu = nullptr;
  QPushButton* m_pAboutButton = nullptr;
  bool m_bInitDone = false;
};
