/*
 * Builds the main dialog in its constructor and finishes it on first show, where OnInitDialog adds
 * the About entry and disables port removal on Windows 9x. Each action button runs its driver call
 * under a busy cursor, then maps the result through DriverSetup to a message box that may offer a
 * restart. When minimized the dialog paints only its icon.
 */
#include "DrevlinDlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "AboutDlg.h"
#include "AppDir.h"
#include "AppIcon.h"
#include "MessageBox.h"
#include "OsVersion.h"
#include "SkinFramework.h"
#include "StringTable.h"

namespace {

// GetSystemMetrics(SM_CXICON) and (SM_CYICON).
constexpr int kSystemIconSize = 32;

// The object name is the decimal id that GetDlgItem searches for; autoDefault off keeps a focused
// button from becoming the one Enter presses.
QPushButton* MakeButton(QWidget* parent, const char* text, UINT id) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::number(id));
  button->setAutoDefault(false);
  return button;
}

// Blocks the dialog with a busy cursor while the driver interface works (seconds at times).
class WaitCursor {
 public:
  // Qt keeps override cursors on a stack, so the destructor undoes exactly this push, also when
  // the call in between throws.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

CDrevlinDlg::CDrevlinDlg(QWidget* pParent) : QDialog(pParent) {
  m_hIcon = LoadDrevlinIcon();

  // The program's file cut before its last separator; a bare name gives just "/Styles/".
  const std::string module = GetModuleFileName();
  const std::size_t slash = module.rfind('/');
  // For a program at /opt/drevlin/Drevlin the folder is /opt/drevlin/Styles/.
  m_strStylesFolder = QString::fromStdString(slash == std::string::npos ? std::string() : module.substr(0, slash)) +
                      QStringLiteral("/Styles/");
  velto::ui::SkinFramework& skins = velto::ui::SkinFramework::Instance();
  // Frame skinning is added to the options already set, not put in their place, before the skin is
  // loaded.
  skins.SetApplyOptions(skins.GetApplyOptions() | velto::ui::SkinFramework::kApplyFrame);
  skins.LoadSkin(m_strStylesFolder + QStringLiteral("WinXP.Luna.cjstyles"), QStringLiteral("NormalBlue.ini"));

  setObjectName(QString::number(IDD));
  setWindowTitle(QString::fromLatin1(kDrevlinTitle));

  auto* install = MakeButton(this, "Install driver", IDC_INSTALL_DRIVER);
  auto* uninstall = MakeButton(this, "Uninstall driver", IDC_UNINSTALL_DRIVER);
  auto* removeAll = MakeButton(this, "Remove all virtual serial port", IDC_REMOVE_ALL_PORTS);
  auto* cancel = MakeButton(this, "cancel", IDCANCEL);
  connect(install, &QPushButton::clicked, this, [this] { OnInstallDriver(); });
  connect(uninstall, &QPushButton::clicked, this, [this] { OnUninstallDriver(); });
  connect(removeAll, &QPushButton::clicked, this, [this] { OnRemoveAllPorts(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Filled by OnInitDialog; shown only when it carries the About item.
  m_pAboutButton = new QPushButton(this);
  m_pAboutButton->setObjectName(QString::number(IDM_ABOUTBOX));
  m_pAboutButton->setAutoDefault(false);
  m_pAboutButton->hide();
  connect(m_pAboutButton, &QPushButton::clicked, this, [this] { OnSysCommand(IDM_ABOUTBOX, 0); });

  m_pSystemMenu = new QMenu(this);
  m_pSystemMenu->addAction(QStringLiteral("Mi&nimize"), this, [this] { OnSysCommand(SC_MINIMIZE, 0); });
  m_pSystemMenu->addAction(QStringLiteral("&Close"), this, [this] { OnSysCommand(SC_CLOSE, 0); });

  auto* icon = new QLabel(this);
  icon->setPixmap(m_hIcon.pixmap(kSystemIconSize, kSystemIconSize));
  auto* actions = new QVBoxLayout;
  for (QPushButton* b : {install, uninstall, removeAll}) {
    b->setMinimumWidth(240);
    actions->addWidget(b);
  }
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(actions, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_pAboutButton);
  bottom->addStretch(1);
  bottom->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->addLayout(top);
  layout->addSpacing(12);
  layout->addLayout(bottom);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

BOOL CDrevlinDlg::OnInitDialog() {
  const QString about = velto::ui::LoadString(IDS_ABOUTBOX);
  // An empty About text adds neither separator, menu item nor button; the item's data carries
  // IDM_ABOUTBOX as a system-menu command would.
  if (m_pSystemMenu && !about.isEmpty()) {
    m_pSystemMenu->addSeparator();
    QAction* item = m_pSystemMenu->addAction(about, this, [this] { OnSysCommand(IDM_ABOUTBOX, 0); });
    item->setData(IDM_ABOUTBOX);
    m_pAboutButton->setText(about);
    m_pAboutButton->show();
  }
  setWindowIcon(m_hIcon);

  // The high bit of the version marks Windows 95, 98 and Me, where the driver cannot remove ports.
  if (GetVersion() & 0x80000000u) GetDlgItem(IDC_REMOVE_ALL_PORTS)->setEnabled(false);
  return TRUE;
}

void CDrevlinDlg::showEvent(QShowEvent* event) {
  // The flag makes OnInitDialog run on the first show only: a later re-show would otherwise add a
  // second separator and About item.
  if (!m_bInitDone) {
    m_bInitDone = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

void CDrevlinDlg::OnSysCommand(UINT nID, long lParam) {
  // The low four bits of the command are masked off first; IDM_ABOUTBOX is 0x0010, so 0x0013 still
  // opens the About box.
  if ((nID & 0xFFF0u) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout(this);
    velto::ui::DoModal(dlgAbout);
    return;
  }
  switch (nID & 0xFFF0u) {
    case SC_MINIMIZE: showMinimized(); break;
    case SC_RESTORE: showNormal(); break;
    case SC_CLOSE: reject(); break;
    default: break;
  }
}

void CDrevlinDlg::contextMenuEvent(QContextMenuEvent* event) {
  m_pSystemMenu->popup(event->globalPos());
  event->accept();
}

void CDrevlinDlg::paintEvent(QPaintEvent* event) {
  // Only a minimized dialog is replaced by its centred icon; otherwise Qt paints the widgets as
  // usual.
  if (!isMinimized()) {
    QDialog::paintEvent(event);
    return;
  }
  OnPaint();
}

void CDrevlinDlg::OnPaint() {
  QPainter painter(this);
  // The icon's background is the dialog's own, as the window's icon-erase message leaves it.
  painter.fillRect(rect(), palette().window());
  // The centre is rounded up: a 101-pixel-wide window gives x = (101 - 32 + 1) / 2 = 35.
  const int x = (width() - kSystemIconSize + 1) / 2;
  const int y = (height() - kSystemIconSize + 1) / 2;
  painter.drawPixmap(x, y, m_hIcon.pixmap(kSystemIconSize, kSystemIconSize));
}

QPushButton* CDrevlinDlg::GetDlgItem(UINT id) const {
  // Only direct children are searched, by the decimal id each button got as its object name; an id
  // with no button yields null.
  return findChild<QPushButton*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CDrevlinDlg::ShowResult(const ResultMessage& message) {
  if (message.textId == 0) return;
  const int answer = velto::ui::AfxMessageBox(message.textId, message.type);
  // A restart that cannot be carried out says nothing; the dialog stays either way.
  if (message.restartOnYes && answer == IDYES) RestartComputer();
}

void CDrevlinDlg::RunAndTell(const std::function<int()>& call, ResultMessage (*messageOf)(int)) {
  int result;
  {
    // The cursor's scope ends before the message box, so the box is answered with the normal
    // cursor.
    WaitCursor wait;
    result = call();
  }
  ShowResult(messageOf(result));
}

void CDrevlinDlg::OnInstallDriver() {
  int result;
  {
    WaitCursor wait;
    result = GetDriverSetupOps().installDriver();
  }
  const ResultMessage message = InstallResultMessage(result);
  // Result 2, a failed installation, skips ShowResult so its box can carry the driver interface's
  // reason after the text; that result never offers a restart.
  if (result != 2) {
    ShowResult(message);
    return;
  }
  velto::ui::AfxMessageBox(InstallFailureText(message), message.type);
}

// The call is fetched from GetDriverSetupOps at click time, so calls replaced there take effect on
// the next click.
void CDrevlinDlg::OnUninstallDriver() { RunAndTell(GetDriverSetupOps().uninstallDriver, UninstallResultMessage); }

void CDrevlinDlg::OnRemoveAllPorts() { RunAndTell(GetDriverSetupOps().removeAllPorts, RemoveAllResultMessage); }
