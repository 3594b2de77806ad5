#include "MainFrame.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWindowStateChangeEvent>

#include "AutoRun.h"
#include "DelayCompensateCommand.h"
#include "DelayCompensation.h"
#include "FaceStyle.h"
#include "MessageBox.h"
#include "PostMessage.h"
#include "ProcessPriority.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "Resource.h"
#include "StringTable.h"
#include "VirtualComManager.h"
#include "WindowTimers.h"

namespace {

// How often the frame looks for a notification area that came or went.
constexpr int kTrayPollMs = 2000;

}  // namespace

CMainFrame* g_pMainFrame = nullptr;
CMainFrame* GetMainFrame() { return g_pMainFrame; }

struct CMainFrame::Command {
  UINT id = 0;
  QString text;
  std::function<CommandState()> update;
  std::function<void()> handler;
};

CMainFrame::CMainFrame(std::unique_ptr<ITrayIcon> tray)
    : m_timers(std::make_unique<velto::ui::WindowTimers>(this, [this](UINT id) { OnTimer(id); })),
      m_trayIcon(std::move(tray)) {
  if (!velto::ui::HasString(AFX_IDS_APP_TITLE)) InstallQuintaroStrings();
  if (!m_trayIcon) m_trayIcon = std::make_unique<QtTrayIcon>();
  BuildCommandTable();
  const FaceSetting face = ReadFaceSetting();
  SetSkin(face.skin);
  SetToolbarStyle(face.toolbar);
  m_bExitConfirmed = 0;
}

CMainFrame::~CMainFrame() {
  // QWidget's destructor still closes the window and moves the focus, which would fire the
  // toolbar controls' signals into a frame that is half gone: cut every connection to it first.
  m_bDestroying = true;
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->disconnect(this);
  if (m_bShownAtStart) SaveWindowSize();
  if (m_transmit.IsTransmitting()) {
    m_transmit.OnStopTransmit();
    m_transmit.m_bTransmitting = 0;
  }
  if (g_pMainFrame == this) g_pMainFrame = nullptr;
}

QAction* CMainFrame::MakeAction(UINT id, const QString& text) {
  auto* action = new QAction(text, this);
  action->setData(id);
  action->setStatusTip(velto::ui::LoadString(id));
  connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  m_actions.emplace(id, action);
  return action;
}

QAction* CMainFrame::Action(UINT id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::BuildCommandTable() {
  auto add = [this](UINT id, const char* text, std::function<CommandState()> update, std::function<void()> handler) {
    auto c = std::make_unique<Command>();
    c->id = id;
    c->text = QString::fromUtf8(text);
    c->update = std::move(update);
    c->handler = std::move(handler);
    m_commands[id] = std::move(c);
  };
  auto locked = [this] { return m_bLocked != 0; };
  auto transmitting = [this] { return m_transmit.IsTransmitting() != 0; };
  auto always = [] { return CommandState{true, false}; };
  auto idle = [=, this] { return CommandState{!transmitting() && !locked(), false}; };
  auto unlocked = [=, this] { return CommandState{!locked(), false}; };
  auto device = [this] { return UpdateOneConfigurableDevice(); };

  add(ID_START_TRANSMIT, "Start Transmitting(&L)", idle, [this] { OnStartTransmit(); });
  add(
      ID_STOP_TRANSMIT, "Stop Transmitting(&S)",
      [=, this] {
        return CommandState{transmitting() && !locked(), false};
      },
      [this] { OnStopTransmit(); });
  add(ID_MANUAL_ADD, "Manual add Velto(&H)...", idle, [this] { OnManualAdd(); });
  add(ID_SERVER_DEVICES, "Add the Velto which works as server...", idle, [this] { OnServerDevices(); });
  add(ID_IMPORT_CONFIG, "Import Config File(&I)...", idle, [this] { OnImportConfig(); });
  add(ID_EXPORT_CONFIG, "Export Config To File(&E)...", idle, [this] { OnExportConfig(); });
  add(ID_SYSTEM_PASSWORD, "System Password Setting...", unlocked, [this] { OnSystemPassword(); });
  add(ID_LOCK_SYSTEM, "Lock System(&L)", unlocked, [this] { OnLockSystem(); });
  add(
      ID_UNLOCK_SYSTEM, "Unlock System(&U)",
      [=, this] {
        return CommandState{locked(), false};
      },
      [this] { OnUnlockSystem(); });
  add(
      ID_APP_EXIT, "Exit(&X)",
      [this] {
        return CommandState{m_pMonitorSheet == nullptr, false};
      },
      [this] { OnAppExit(); });
  add(ID_SEARCH_DEVICE, "Search Velto(&F)", unlocked, [this] { OnSearchDevice(); });
  add(ID_QUICK_SETTING, "Quickly Setting(&Q)...", device, [this] { OnQuickSetting(); });
  add(ID_SETTING, "Setting(&S)...", device, [this] { OnSetting(); });
  add(
      ID_BATCH_SETTING, "Batch Setting(&B)...", [this] { return UpdateBatchSetting(); }, [this] { OnBatchSetting(); });
  add(ID_DEFAULT_SETTING, "Default Setting(&D)", device, [this] { OnDefaultSetting(); });
  add(ID_QUERY_STATUS, "Query Status", device, [this] { OnQueryStatus(); });
  add(ID_RESET_DEVICE, "Reset Velto(&R)", device, [this] { OnResetDevice(); });
  add(ID_WEB_PASSWORD, "Web Login Password Setting...", device, [this] { OnWebPassword(); });
  add(
      ID_DELETE_DEVICE, "Delete", [this] { return UpdateDeleteDevice(); }, [this] { OnDeleteDevice(); });
  add(
      ID_START_MONITOR, "Start Monitor...", [this] { return UpdateStartMonitor(); }, [this] { OnStartMonitor(); });
  add(ID_MONITOR_SETTING, "Monitor Setting...", unlocked, [this] { OnMonitorSetting(); });
  auto priority = [=, this](DWORD value) {
    return [=, this] { return CommandState{!transmitting() && !locked(), GetPriorityClass() == value}; };
  };
  add(ID_PRIORITY_HIGH, "High", priority(HIGH_PRIORITY_CLASS), [this] { OnPriorityHigh(); });
  add(ID_PRIORITY_NORMAL, "Normal", priority(ABOVE_NORMAL_PRIORITY_CLASS), [this] { OnPriorityNormal(); });
  add(ID_PRIORITY_LOW, "Low", priority(NORMAL_PRIORITY_CLASS), [this] { OnPriorityLow(); });
  // The program runs on the NT family, version 5 or later, by its start checks.
  add(ID_DELAY_COMPENSATE, "Delay Compensate...", idle, [this] { OnDelayCompensate(this); });
  add(
      ID_SHOW_SEND_RECEIVE, "Show \"Send/Receive\" Column",
      [] {
        return CommandState{true, theApp.m_bShowSendReceiveIcon != 0};
      },
      [this] { OnShowSendReceive(); });
  add(
      ID_VIEW_TOOLBAR, "Toolbar(&T)",
      [this] {
        return CommandState{true, m_pToolBar128 && !m_pToolBar128->isHidden()};
      },
      [this] { OnViewToolbar(); });
  add(
      ID_VIEW_STATUS_BAR, "Status Bar(&S)",
      [this] {
        return CommandState{true, !statusBar()->isHidden()};
      },
      [this] { statusBar()->setVisible(statusBar()->isHidden()); });
  const std::pair<UINT, int> skins[] = {
      {ID_SKIN_HEART_OF_SEA, 1}, {ID_SKIN_NORTH_SCENE, 2}, {ID_SKIN_ROMANTIC, 0}, {ID_SKIN_NOSTALGIC, 3}};
  const char* skinNames[] = {"the heart of sea", "North scene", "Romantic season", "Nostalgic affection"};
  for (int i = 0; i < 4; ++i) {
    int n = skins[i].second;
    add(
        skins[i].first, skinNames[i],
        [this, n] {
          return CommandState{true, m_nSkinStyle == n};
        },
        [this, n] { SetSkin(n); });
  }
  const std::pair<UINT, int> styles[] = {
      {ID_TOOLBAR_OFFICE_XP, 1}, {ID_TOOLBAR_OFFICE_2000, 2}, {ID_TOOLBAR_OFFICE_2003, 0}, {ID_TOOLBAR_WIN_XP, 3}};
  const char* styleNames[] = {"Office XP", "Office 2000", "Office 2003", "Win XP"};
  for (int i = 0; i < 4; ++i) {
    int n = styles[i].second;
    add(
        styles[i].first, styleNames[i],
        [this, n] {
          return CommandState{true, m_nToolbarStyle == n};
        },
        [this, n] { SetToolbarStyle(n); });
  }
  add(ID_HELP, "Help(&H)", always, [this] { OnHelp(); });
  add(ID_APP_ABOUT, "About(&A)...", always, [] { theApp.OnAppAbout(); });
  add(
      ID_SHOW_MAINFRAME, "Show Mainframe",
      [this] {
        return CommandState{m_bHiddenInTray, false};
      },
      [this] { OnShowMainframe(); });
  add(
      ID_LISTEN_PORT, "",
      [=, this] {
        return CommandState{!transmitting(), false};
      },
      nullptr);
  add(ID_MAP_ALL, "", always, [this] { OnMapAllExecute(); });
  add(
      ID_COM_COMBO, "",
      [=, this] {
        return CommandState{!transmitting() && theApp.m_bMapToOneVcom != 0 && m_pComCombo, false};
      },
      [this] { OnComExecute(); });
  add(
      ID_AUTO_RUN, "",
      [] {
        return CommandState{true, RunValueNamesThisProgram(HKEY_CURRENT_USER)};
      },
      [this] { OnAutoRunExecute(); });
}

QString CMainFrame::CommandText(UINT id) const { return m_commands.at(id)->text; }

CommandState CMainFrame::GetCommandState(UINT id) {
  auto it = m_commands.find(id);
  if (it == m_commands.end() || !it->second->update) return {};
  return it->second->update();
}

BOOL CMainFrame::OnCommand(UINT id) {
  if (m_bDestroying) return FALSE;
  auto it = m_commands.find(id);
  if (it == m_commands.end() || !it->second->handler) return FALSE;
  if (!GetCommandState(id).enabled) return FALSE;
  // A toolbar button or a menu takes no focus, so an edit has not finished by itself: a port
  // typed just before Start Transmitting must be the port it listens on, and a number typed into
  // a Virtual COM cell the number its row is bridged to.
  CommitPortEdit();
  if (m_pView) m_pView->CommitOpenEditor();
  {
    ModalCommand running(*this);
    it->second->handler();
  }
  ScheduleUpdate();
  return TRUE;
}

void CMainFrame::PostCommand(UINT id) {
  velto::ui::PostToWindow(this, [this, id] { OnCommand(id); });
}

int CMainFrame::OnCreate() {
  setWindowTitle(velto::ui::LoadString(IDS_APP_TITLE));
  setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
  BuildStatusBar();
  BuildMenus();
  BuildToolBars();
  m_nPaintTheme = 2;
  m_nDockingTheme = 2;
  BuildLogPane();
  ApplyStyleSheet();

  m_pView = new CQuintaroView(this);
  setCentralWidget(m_pView);
  if (m_pView->OnCreate() != 0) return -1;

  if (!m_trayIcon->Create(this, velto::ui::LoadString(IDS_APP_TITLE), m_pTrayMenu)) return -1;
  auto* trayPoll = new QTimer(this);
  connect(trayPoll, &QTimer::timeout, this, [this] { OnTrayPoll(); });
  trayPoll->start(kTrayPollMs);
  setProperty(kAppTitle, 1);

  // Update rules run whenever the loop is about to wait, as the idle-time update does.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      // The wake-up of the update's own timer is not new work: without this the update would
      // keep rescheduling itself while nothing happens.
      if (m_bUpdateJustRan) {
        m_bUpdateJustRan = false;
        return;
      }
      ScheduleUpdate();
    });
  }
  UpdateCommandUI();
  SetDelayHookWindow(this);
  g_pMainFrame = this;
  return 0;
}

void CMainFrame::ScheduleUpdate() {
  if (m_bUpdatePending || m_bDestroying) return;
  m_bUpdatePending = true;
  // Coalesced and spaced a little, so that the update's own repaints do not keep the loop awake.
  QTimer::singleShot(50, this, [this] {
    m_bUpdatePending = false;
    UpdateCommandUI();
    m_bUpdateJustRan = true;
  });
}

void CMainFrame::UpdateCommandUI() {
  if (m_bDestroying) return;
  for (auto& [id, action] : m_actions) {
    CommandState s = GetCommandState(id);
    if (action->isEnabled() != s.enabled) action->setEnabled(s.enabled);
    if (action->isCheckable() && action->isChecked() != s.checked) action->setChecked(s.checked);
  }
  if (m_pTrayMenu) {
    for (QAction* a : m_pTrayMenu->actions()) {
      if (!a->isSeparator()) a->setEnabled(GetCommandState(a->data().toUInt()).enabled);
    }
  }
  if (!m_pToolBar129) return;
  bool transmitting = m_transmit.IsTransmitting();
  // PORT EDIT: the edit is left alone while the user is typing in it.
  if (transmitting) {
    m_pPortEdit->setEnabled(false);
  } else {
    if (!m_pPortEdit->hasFocus()) CommitPortEdit();
    m_pPortEdit->setEnabled(true);
  }
  // MAP-ALL BOX: the whole toolbar 129 follows IDLE.
  if (m_pMapAllBox->isChecked() != (theApp.m_bMapToOneVcom != 0)) m_pMapAllBox->setChecked(theApp.m_bMapToOneVcom != 0);
  m_pToolBar129->setEnabled(!transmitting && !m_bLocked);
  // COM COMBO.
  if (transmitting) {
    m_pComCombo->setEnabled(false);
  } else {
    m_pComCombo->setEnabled(theApp.m_bMapToOneVcom != 0);
    QString text = QString::asprintf("COM%u", static_cast<unsigned>(theApp.m_nVcomNum));
    if (theApp.m_bMapToOneVcom && m_pComCombo->count() == 0 && !m_bComListFailed) {
      velto::ui::PostToWindow(this, [this] { OnComDropDown(); });
    }
    int index = m_pComCombo->findText(text);
    if (index >= 0) {
      if (m_pComCombo->currentIndex() != index) m_pComCombo->setCurrentIndex(index);
    } else if (m_pComCombo->count() == 0 || m_pComCombo->currentText() != text) {
      // The combo shows the number even when its list does not hold it.
      m_pComCombo->setPlaceholderText(text);
      m_pComCombo->setCurrentIndex(-1);
    }
  }
  // AUTO-RUN BOX.
  bool autoRun = RunValueNamesThisProgram(HKEY_CURRENT_USER);
  if (m_pAutoRunBox->isChecked() != autoRun) m_pAutoRunBox->setChecked(autoRun);
}

void CMainFrame::CommitPortEdit() {
  if (!m_pPortEdit || m_transmit.IsTransmitting()) return;
  const QString port = QString::asprintf("%u", static_cast<unsigned>(theApp.m_nLocalPort));
  const QString typed = m_pPortEdit->text().trimmed();
  if (typed == port) return;
  bool ok = false;
  const uint value = typed.toUInt(&ok);
  if (ok && value > 0 && value < 65535) {
    theApp.m_nLocalPort = static_cast<int>(value);
  } else {
    AddLog(QStringLiteral("The listening port must be a number from 1 to 65534; it stays %1.").arg(port));
  }
  const QString text = QString::asprintf("%u", static_cast<unsigned>(theApp.m_nLocalPort));
  if (m_pPortEdit->text() != text) m_pPortEdit->setText(text);
}

// ---- tray, hide and show ----

int CMainFrame::OnTrayNotify(UINT message) {
  switch (message) {
    case WM_LBUTTONUP: OnCommand(ID_SHOW_MAINFRAME); return 1;
    case WM_RBUTTONUP:
      if (!m_pTrayMenu) return 0;
      UpdateCommandUI();
      activateWindow();
      m_pTrayMenu->popup(QCursor::pos());
      return 1;
    default: return message >= NIN_BALLOONSHOW && message <= NIN_BALLOONUSERCLICK ? 1 : 0;
  }
}

void CMainFrame::HideToTray() {
  if (!m_trayIcon->IsAvailable()) {
    // Hidden without a tray icon, the window could not be brought back by any means.
    if (!isMinimized()) showMinimized();
    return;
  }
  m_bHiddenInTray = true;
  hide();
}

void CMainFrame::OnTrayPoll() {
  m_trayIcon->Refresh();
  if (m_bHiddenInTray && !m_trayIcon->IsAvailable()) {
    // The notification area went away with the icon in it: the taskbar is left.
    m_bHiddenInTray = false;
    showMinimized();
  }
}

void CMainFrame::showEvent(QShowEvent* event) {
  // However the window came back (the tray, a second start), it is no longer in the tray.
  m_bHiddenInTray = false;
  QMainWindow::showEvent(event);
}

void CMainFrame::OnShowMainframe() {
  if (!m_bHiddenInTray) return;
  m_bHiddenInTray = false;
  showMaximized();
  raise();
  activateWindow();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (!m_bExitConfirmed) {
    event->ignore();
    HideToTray();
    return;
  }
  if (m_nModalCommands > 0 || m_pMonitorSheet) {
    // A dialog or sheet of a running command still uses this window and its rows: the close
    // comes again when the command has ended.
    event->ignore();
    m_bClosePending = true;
    return;
  }
  if (m_transmit.IsTransmitting()) {
    OnStopTransmit();
    m_transmit.m_bTransmitting = 0;
  }
  DeleteAllVirtualComManagers();
  setProperty(kAppTitle, QVariant());
  event->accept();
  g_pMainFrame = nullptr;
  deleteLater();
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized)) {
    // Some window managers report a minimised window as minimised only: a window that was
    // maximised comes back maximised, whoever restores it (a second start, the taskbar).
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if ((change->oldState() & Qt::WindowMinimized) && m_bWasMaximized && !(windowState() & Qt::WindowMaximized))
      setWindowState(windowState() | Qt::WindowMaximized);
    m_bWasMaximized = (windowState() & Qt::WindowMaximized) != 0;
  }
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
      m_trayIcon->IsAvailable()) {
    // Leave the state change first; hiding inside it confuses some window managers.
    QTimer::singleShot(0, this, [this] {
      if (windowState() & Qt::WindowMinimized) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        HideToTray();
      }
    });
  }
}

// ---- transmission host ----

void CMainFrame::OnTimer(UINT id) { m_transmit.OnTimer(id); }

UINT CMainFrame::SetTimer(UINT id, UINT milliseconds) { return m_timers->SetTimer(id, milliseconds); }

void CMainFrame::KillTimer(UINT id) { m_timers->KillTimer(id); }

int CMainFrame::LocalPort() { return theApp.m_nLocalPort; }

std::vector<std::string> CMainFrame::ServerList() {
  std::vector<std::string> out;
  for (const auto& [index, server] : theApp.m_mapServers) out.push_back(server);
  return out;
}

bool CMainFrame::ShowSendReceiveIcon() { return theApp.m_bShowSendReceiveIcon != 0; }

int CMainFrame::MapAllComNumber() { return theApp.m_bMapToOneVcom ? theApp.m_nVcomNum : 0; }

void CMainFrame::ShowError(const std::string& text) {
  velto::ui::AfxMessageBox(QString::fromStdString(text), MB_OK | MB_ICONERROR);
}
