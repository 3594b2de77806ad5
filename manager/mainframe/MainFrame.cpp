#include "MainFrame.h"

#include <algorithm>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QWindowStateChangeEvent>
#include <cstdio>

#include "AppDir.h"
#include "DelayCompensateDlg.h"
#include "DelayCompensation.h"
#include "DeviceServices.h"
#include "FileDialog.h"
#include "FlatLogListBox.h"
#include "IniFile.h"
#include "LinkCallbacks.h"
#include "MessageBox.h"
#include "PostMessage.h"
#include "ProcessPriority.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "Registry.h"
#include "Resource.h"
#include "StringTable.h"
#include "VirtualComManager.h"
#include "WindowTimers.h"

#if __has_include("LoginDlg.h")
#include "LoginDlg.h"
#define QUINTARO_HAVE_LOGIN_DLG 1
#endif
#if __has_include("SystemPwdDlg.h")
#include "SystemPwdDlg.h"
#define QUINTARO_HAVE_SYSTEM_PWD_DLG 1
#endif

namespace {

constexpr const char* kFaceIniRead = "face.ini";
constexpr const char* kFaceIniWrite = "Face.ini";
constexpr const char* kFaceSection = "FaceSetting";
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValue = "VeltoManager";

struct SkinFile {
  const char* file;
  const char* scheme;
};
constexpr SkinFile kSkins[3] = {{"Office2007.cjstyles", "NormalOffice2007.INI"},
                                {"WinXP.Luna.cjstyles", "NormalBlue.INI"},
                                {"WinXP.Royale.cjstyles", "Normalroyale.INI"}};

// Paint theme and docking theme of each toolbar style 0..3.
constexpr int kPaintThemeOfStyle[4] = {2, 1, 0, 3};
constexpr int kDockingThemeOfStyle[4] = {2, 1, 1, 3};

// Look of the command bars for each paint theme (0 Office 2000, 1 Office XP, 2 Office 2003,
// 3 native Windows XP).
const char* const kPaintThemeSheets[4] = {
    "QToolBar { background: palette(button); border: 1px outset palette(mid); }",
    "QToolBar { background: #f7f6f3; border: 1px solid #c4c3be; }"
    " QToolButton:hover { background: #c1d2ee; border: 1px solid #316ac5; }",
    "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e3efff, stop:1 #87ade4);"
    " border: 1px solid #6a8ccb; border-radius: 3px; }"
    " QToolButton:hover { background: #ffe7a2; border: 1px solid #000080; }",
    "QToolBar { background: #ece9d8; border: none; }"
    " QToolButton:hover { background: #fdfdfb; border: 1px solid #cec9b0; border-radius: 3px; }",
};

class QtTrayIcon : public ITrayIcon {
 public:
  explicit QtTrayIcon(CMainFrame* frame) : m_frame(frame) {}
  bool Create(const QString& tooltip, QMenu* menu) override {
    m_menu = menu;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return true;  // the window alone then
    m_icon = new QSystemTrayIcon(m_frame->windowIcon(), m_frame);
    m_icon->setToolTip(tooltip);
    QObject::connect(m_icon, &QSystemTrayIcon::activated, m_frame, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::Trigger) m_frame->OnTrayNotify(WM_LBUTTONUP);
      if (r == QSystemTrayIcon::Context) m_frame->OnTrayNotify(WM_RBUTTONUP);
    });
    m_icon->show();
    return true;
  }
  void SetVisible(bool visible) override {
    if (m_icon) m_icon->setVisible(visible);
  }

 private:
  CMainFrame* m_frame;
  QSystemTrayIcon* m_icon = nullptr;
  QMenu* m_menu = nullptr;
};

std::string FaceIniPath(const char* name) { return GetAppDir() + name; }

QString ReadTextFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The running program's full path, as the Run value holds it.
std::string ProgramPath() { return GetModuleFileName(); }

bool RunValueMatches(HKEY root) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(root, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                     nullptr) != 0) {
    return false;
  }
  BYTE data[261] = {};
  DWORD size = 260;
  DWORD type = 0;
  LONG rc = RegQueryValueEx(key, kRunValue, nullptr, &type, data, &size);
  RegCloseKey(key);
  if (rc != 0 || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size > 260) return false;
  // A zero-terminated string equal to the program path, byte for byte.
  if (data[size - 1] != 0) return false;
  return std::string(reinterpret_cast<const char*>(data)) == ProgramPath();
}

void WriteRunValue(HKEY root, bool set) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(root, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                     nullptr) != 0) {
    return;  // a key that cannot be opened is passed over without a message
  }
  if (set) {
    std::string path = ProgramPath().substr(0, 259);
    RegSetValueEx(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                  static_cast<DWORD>(path.size() + 1));
  } else {
    RegDeleteValue(key, kRunValue);
  }
  RegCloseKey(key);
}

}  // namespace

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
  if (!m_trayIcon) m_trayIcon = std::make_unique<QtTrayIcon>(this);
  BuildCommandTable();
  CIniFile face(FaceIniPath(kFaceIniRead));
  int skin = face.GetInt(kFaceSection, "SkinStyle", 0);
  int toolbar = face.GetInt(kFaceSection, "ToolbarStyle", 0);
  SetSkin(skin);
  SetToolbarStyle(toolbar);
  m_bExitConfirmed = 0;
}

CMainFrame::~CMainFrame() {
  // QWidget's destructor still closes the window and moves the focus, which would fire the
  // toolbar controls' signals into a frame that is half gone: cut every connection to it first.
  m_bDestroying = true;
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->disconnect(this);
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
  auto view = [] { return g_pMainView; };
  auto device = [=, this] {
    CQuintaroView* v = view();
    if (locked() || !v) return CommandState{false, false};
    auto rows = v->GetSelectedRecords();
    return CommandState{rows.size() == 1 && rows[0]->IsConfigurable(), false};
  };
  auto nothing = [] {};

  add(ID_START_TRANSMIT, "Start  Transmitting(&L)", idle, [this] { OnStartTransmit(); });
  add(ID_STOP_TRANSMIT, "Stop Transmitting(&S)", [=, this] { return CommandState{transmitting() && !locked(), false}; },
      [this] { OnStopTransmit(); });
  add(ID_MANUAL_ADD, "Manual add Velto(&H)...", idle, nothing);
  add(ID_SERVER_DEVICES, "Add the Velto which works as server...", idle, nothing);
  add(ID_IMPORT_CONFIG, "Import Config File(&I)...", idle, [this] {
    velto::ui::FileDialogRequest request;
    request.filter = QStringLiteral("Config files (*.rkc *.ini)");
    QString path = velto::ui::GetFileName(this, request);
    if (path.isEmpty()) return;
    const int imported = theApp.ImportConfig(path.toStdString());
    if (imported == 0) velto::ui::AfxMessageBox(IDS_IMPORT_FAILED, MB_OK);
    if (imported == CQuintaroApp::kImportedInPart)
      velto::ui::AfxMessageBox(QStringLiteral("The config file was imported in part: the entries left out are named in the log."),
                               MB_OK | MB_ICONWARNING);
  });
  add(ID_EXPORT_CONFIG, "Export Config To File(&E)...", idle, [this] {
    velto::ui::FileDialogRequest request;
    request.save = true;
    request.filter = QStringLiteral("*.ini");
    request.defaultExtension = QStringLiteral("ini");
    request.confirmOverwrite = true;
    QString path = velto::ui::GetFileName(this, request);
    if (!path.isEmpty()) theApp.ExportConfig(path.toStdString());
  });
  add(ID_SYSTEM_PASSWORD, "System Password Setting...", unlocked, [this] {
#ifdef QUINTARO_HAVE_SYSTEM_PWD_DLG
    CSystemPwdDlg dlg(this);
    velto::ui::DoModal(dlg);
#endif
  });
  add(ID_LOCK_SYSTEM, "Lock System(&L)", unlocked, [this] { OnLockSystem(); });
  add(ID_UNLOCK_SYSTEM, "Unlock System(&U)", [=, this] { return CommandState{locked(), false}; },
      [this] { OnUnlockSystem(); });
  add(ID_APP_EXIT, "Exit(&X)", [this] { return CommandState{m_pMonitorSheet == nullptr, false}; },
      [this] { OnAppExit(); });
  add(ID_SEARCH_DEVICE, "Search Velto(&F)", unlocked, nothing);
  add(ID_QUICK_SETTING, "Quickly Setting(&Q)...", device, nothing);
  add(ID_SETTING, "Setting(&S)...", device, nothing);
  add(ID_BATCH_SETTING, "Batch Setting(&B)...",
      [=, this] {
        CQuintaroView* v = view();
        if (locked() || !v) return CommandState{false, false};
        auto rows = v->GetSelectedRecords();
        bool ok = rows.size() >= 2;
        for (CPortRecord* r : rows) ok = ok && r->IsConfigurable();
        return CommandState{ok, false};
      },
      nothing);
  add(ID_DEFAULT_SETTING, "Default Setting(&D)", device, nothing);
  add(ID_QUERY_STATUS, "Query Status", device, nothing);
  add(ID_RESET_DEVICE, "Reset Velto(&R)", device, nothing);
  add(ID_WEB_PASSWORD, "Web Login Password Setting...", device, nothing);
  add(ID_DELETE_DEVICE, "Delete",
      [=, this] {
        CQuintaroView* v = view();
        if (locked() || transmitting() || !v) return CommandState{false, false};
        return CommandState{v->GetSelectedRecords().size() == 1, false};
      },
      nothing);
  add(ID_START_MONITOR, "Start Monitor...",
      [=, this] {
        CQuintaroView* v = view();
        if (locked() || !transmitting() || !v) return CommandState{false, false};
        for (CPortRecord* r : v->GetRecords()) {
          if (r->IsMonitored() && r->GetVirtualCom() != 0) return CommandState{true, false};
        }
        return CommandState{false, false};
      },
      nothing);
  add(ID_MONITOR_SETTING, "Monitor Setting...", unlocked, nothing);
  auto priority = [=, this](DWORD value) {
    return [=, this] { return CommandState{!transmitting() && !locked(), GetPriorityClass() == value}; };
  };
  add(ID_PRIORITY_HIGH, "High", priority(HIGH_PRIORITY_CLASS), [this] { OnPriorityHigh(); });
  add(ID_PRIORITY_NORMAL, "Normal", priority(ABOVE_NORMAL_PRIORITY_CLASS), [this] { OnPriorityNormal(); });
  add(ID_PRIORITY_LOW, "Low", priority(NORMAL_PRIORITY_CLASS), [this] { OnPriorityLow(); });
  // The program runs on the NT family, version 5 or later, by its start checks.
  add(ID_DELAY_COMPENSATE, "Delay Compensate...", idle, [this] { OnDelayCompensate(this); });
  add(ID_SHOW_SEND_RECEIVE, "Show \"Send/Receive\" Column",
      [] { return CommandState{true, theApp.m_bShowSendReceiveIcon != 0}; }, [this] { OnShowSendReceive(); });
  add(ID_VIEW_TOOLBAR, "Toolbar(&T)",
      [this] { return CommandState{true, m_pToolBar128 && !m_pToolBar128->isHidden()}; },
      [this] { OnViewToolbar(); });
  add(ID_VIEW_STATUS_BAR, "Status Bar(&S)", [this] { return CommandState{true, !statusBar()->isHidden()}; },
      [this] { statusBar()->setVisible(statusBar()->isHidden()); });
  const std::pair<UINT, int> skins[] = {{ID_SKIN_HEART_OF_SEA, 1}, {ID_SKIN_NORTH_SCENE, 2}, {ID_SKIN_ROMANTIC, 0},
                                        {ID_SKIN_NOSTALGIC, 3}};
  const char* skinNames[] = {"the heart of sea", "North scene", "Romantic season", "Nostalgic affection"};
  for (int i = 0; i < 4; ++i) {
    int n = skins[i].second;
    add(skins[i].first, skinNames[i], [this, n] { return CommandState{true, m_nSkinStyle == n}; },
        [this, n] { SetSkin(n); });
  }
  const std::pair<UINT, int> styles[] = {{ID_TOOLBAR_OFFICE_XP, 1}, {ID_TOOLBAR_OFFICE_2000, 2},
                                         {ID_TOOLBAR_OFFICE_2003, 0}, {ID_TOOLBAR_WIN_XP, 3}};
  const char* styleNames[] = {"Office XP", "Office 2000", "Office 2003", "Win XP"};
  for (int i = 0; i < 4; ++i) {
    int n = styles[i].second;
    add(styles[i].first, styleNames[i], [this, n] { return CommandState{true, m_nToolbarStyle == n}; },
        [this, n] { SetToolbarStyle(n); });
  }
  add(ID_HELP, "Help(&H)", always, [this] { OnHelp(); });
  add(ID_APP_ABOUT, "About(&A)...", always, [] { theApp.OnAppAbout(); });
  add(ID_SHOW_MAINFRAME, "Show Mainframe", [this] { return CommandState{m_bHiddenInTray, false}; },
      [this] { OnShowMainframe(); });
  add(ID_LISTEN_PORT, "", [=, this] { return CommandState{!transmitting(), false}; }, nullptr);
  add(ID_MAP_ALL, "", always, [this] { OnMapAllExecute(); });
  add(ID_COM_COMBO, "",
      [=, this] { return CommandState{!transmitting() && theApp.m_bMapToOneVcom != 0 && m_pComCombo, false}; },
      [this] { OnComExecute(); });
  add(ID_AUTO_RUN, "", [] { return CommandState{true, RunValueMatches(HKEY_CURRENT_USER)}; },
      [this] { OnAutoRunExecute(); });
}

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
  it->second->handler();
  ScheduleUpdate();
  return TRUE;
}

void CMainFrame::PostCommand(UINT id) {
  velto::ui::PostToWindow(this, [this, id] { OnCommand(id); });
}

void CMainFrame::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("Menu Bar"));
  auto item = [this](QMenu* menu, UINT id) {
    QAction* a = MakeAction(id, m_commands.at(id)->text);
    menu->addAction(a);
    return a;
  };
  auto build = [&](QMenu* menu, std::initializer_list<UINT> ids) {
    for (UINT id : ids) {
      if (id == 0) {
        menu->addSeparator();
      } else {
        item(menu, id);
      }
    }
  };
  build(bar->addMenu(QStringLiteral("System(&S)")),
        {ID_START_TRANSMIT, ID_STOP_TRANSMIT, 0, ID_MANUAL_ADD, ID_SERVER_DEVICES, 0, ID_IMPORT_CONFIG,
         ID_EXPORT_CONFIG, 0, ID_SYSTEM_PASSWORD, ID_LOCK_SYSTEM, ID_UNLOCK_SYSTEM, 0, ID_APP_EXIT});
  build(bar->addMenu(QStringLiteral("Setting(&C)")),
        {ID_SEARCH_DEVICE, 0, ID_QUICK_SETTING, ID_SETTING, ID_BATCH_SETTING, ID_DEFAULT_SETTING, 0,
         ID_QUERY_STATUS, ID_RESET_DEVICE, ID_WEB_PASSWORD, 0, ID_DELETE_DEVICE});
  build(bar->addMenu(QStringLiteral("Monitor(&M)")), {ID_START_MONITOR, ID_MONITOR_SETTING});
  QMenu* option = bar->addMenu(QStringLiteral("Option(&O)"));
  build(option->addMenu(QStringLiteral("Process Priority")), {ID_PRIORITY_HIGH, ID_PRIORITY_NORMAL, ID_PRIORITY_LOW});
  build(option, {ID_DELAY_COMPENSATE, 0, ID_SHOW_SEND_RECEIVE});
  build(bar->addMenu(QStringLiteral("View(&V)")), {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR});
  QMenu* face = bar->addMenu(QStringLiteral("Face Style"));
  build(face->addMenu(QStringLiteral("Skin")), {ID_SKIN_HEART_OF_SEA, ID_SKIN_NORTH_SCENE, ID_SKIN_ROMANTIC, ID_SKIN_NOSTALGIC});
  build(face->addMenu(QStringLiteral("Toolbar")),
        {ID_TOOLBAR_OFFICE_XP, ID_TOOLBAR_OFFICE_2000, ID_TOOLBAR_OFFICE_2003, ID_TOOLBAR_WIN_XP});
  build(bar->addMenu(QStringLiteral("Help(&H)")), {ID_HELP, ID_APP_ABOUT});
  for (UINT id : {ID_PRIORITY_HIGH, ID_PRIORITY_NORMAL, ID_PRIORITY_LOW, ID_SHOW_SEND_RECEIVE, ID_VIEW_TOOLBAR,
                  ID_VIEW_STATUS_BAR, ID_SKIN_HEART_OF_SEA, ID_SKIN_NORTH_SCENE, ID_SKIN_ROMANTIC, ID_SKIN_NOSTALGIC,
                  ID_TOOLBAR_OFFICE_XP, ID_TOOLBAR_OFFICE_2000, ID_TOOLBAR_OFFICE_2003, ID_TOOLBAR_WIN_XP}) {
    Action(id)->setCheckable(true);
  }
  Action(ID_HELP)->setShortcut(QKeySequence(Qt::Key_F1));
  // Menus show the rules' states when they open, as well as at idle time.
  for (QMenu* menu : bar->findChildren<QMenu*>()) connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommandUI(); });

  // The tray menu: its own items, dispatched and enabled like the main menu's.
  m_pTrayMenu = new QMenu(QStringLiteral("Tray Menu"), this);
  for (UINT id : {ID_SHOW_MAINFRAME, ID_START_TRANSMIT, ID_STOP_TRANSMIT, 0u, ID_APP_EXIT}) {
    if (id == 0) {
      m_pTrayMenu->addSeparator();
      continue;
    }
    auto* a = new QAction(id == ID_APP_EXIT ? QStringLiteral("&Exit")
                          : id == ID_SHOW_MAINFRAME ? QStringLiteral("Show Mainframe")
                                                    : m_commands.at(id)->text,
                          m_pTrayMenu);
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    m_pTrayMenu->addAction(a);
  }
  connect(m_pTrayMenu, &QMenu::aboutToShow, this, [this] { UpdateCommandUI(); });
}

void CMainFrame::BuildToolBars() {
  m_pToolBar128 = addToolBar(QString());
  m_pToolBar128->setObjectName(QStringLiteral("toolbar128"));
  m_pToolBar128->setIconSize(QSize(32, 32));
  m_pToolBar128->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  m_pToolBar128->setMovable(false);
  const std::pair<UINT, QStyle::StandardPixmap> buttons[] = {
      {ID_START_TRANSMIT, QStyle::SP_MediaPlay}, {ID_STOP_TRANSMIT, QStyle::SP_MediaStop},
      {0, QStyle::SP_CustomBase}, {ID_SEARCH_DEVICE, QStyle::SP_FileDialogContentsView},
      {ID_QUICK_SETTING, QStyle::SP_DialogApplyButton}, {ID_SETTING, QStyle::SP_FileDialogDetailedView},
      {ID_BATCH_SETTING, QStyle::SP_FileDialogListView}, {ID_DEFAULT_SETTING, QStyle::SP_DialogResetButton},
      {ID_QUERY_STATUS, QStyle::SP_MessageBoxInformation}, {0, QStyle::SP_CustomBase},
      {ID_START_MONITOR, QStyle::SP_ComputerIcon}};
  for (const auto& [id, icon] : buttons) {
    if (id == 0) {
      m_pToolBar128->addSeparator();
      continue;
    }
    // One action per command: the toolbar shows the menu's action with the prompt as its text.
    QAction* a = Action(id);
    a->setIcon(style()->standardIcon(icon));
    a->setIconText(velto::ui::LoadString(id));
    m_pToolBar128->addAction(a);
  }

  addToolBarBreak();
  m_pToolBar129 = addToolBar(QString());
  m_pToolBar129->setObjectName(QStringLiteral("toolbar129"));
  m_pToolBar129->setIconSize(QSize(16, 15));
  m_pToolBar129->setMovable(false);
  m_pToolBar129->addWidget(new QLabel(velto::ui::LoadString(ID_LISTEN_PORT), m_pToolBar129));
  m_pPortEdit = new QLineEdit(m_pToolBar129);
  m_pPortEdit->setObjectName(QStringLiteral("listenPort"));
  m_pPortEdit->setFixedWidth(130);
  m_pPortEdit->setText(QString::asprintf("%u", static_cast<unsigned>(theApp.m_nLocalPort)));
  connect(m_pPortEdit, &QLineEdit::editingFinished, this, [this] { UpdateCommandUI(); });
  m_pToolBar129->addWidget(m_pPortEdit);
  m_pToolBar129->addSeparator();
  m_pMapAllBox = new QCheckBox(velto::ui::LoadString(ID_MAP_ALL), m_pToolBar129);
  m_pMapAllBox->setObjectName(QStringLiteral("mapAll"));
  connect(m_pMapAllBox, &QCheckBox::clicked, this, [this] { OnCommand(ID_MAP_ALL); });
  m_pToolBar129->addWidget(m_pMapAllBox);
  m_pComCombo = new QComboBox(m_pToolBar129);
  m_pComCombo->setObjectName(QStringLiteral("comCombo"));
  m_pComCombo->setMinimumContentsLength(8);
  m_pComCombo->view()->setMinimumWidth(150);
  connect(m_pComCombo, qOverload<int>(&QComboBox::activated), this, [this] { OnCommand(ID_COM_COMBO); });
  m_pToolBar129->addWidget(m_pComCombo);
  m_pToolBar129->addSeparator();
  m_pAutoRunBox = new QCheckBox(velto::ui::LoadString(ID_AUTO_RUN), m_pToolBar129);
  m_pAutoRunBox->setObjectName(QStringLiteral("autoRun"));
  connect(m_pAutoRunBox, &QCheckBox::clicked, this, [this] { OnCommand(ID_AUTO_RUN); });
  m_pToolBar129->addWidget(m_pAutoRunBox);
}

void CMainFrame::BuildLogPane() {
  m_pLogPane = new QDockWidget(velto::ui::LoadString(IDS_LOG_PANE), this);
  m_pLogPane->setObjectName(QStringLiteral("pane4001"));
  // The pane can be neither closed nor floated away: the log must stay reachable.
  m_pLogPane->setFeatures(QDockWidget::NoDockWidgetFeatures);
  m_wndLog = new CFlatLogListBox(m_pLogPane);
  m_wndLog->setObjectName(QStringLiteral("log"));
  m_wndLog->setMinimumSize(200, 120);
  m_pLogPane->setWidget(m_wndLog);
  addDockWidget(Qt::BottomDockWidgetArea, m_pLogPane);
  resizeDocks({m_pLogPane}, {120}, Qt::Vertical);
}

void CMainFrame::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("statusBar"));
  for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
    auto* label = new QLabel(QString::fromLatin1(indicator), bar);
    bar->addPermanentWidget(label);
  }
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

  if (!m_trayIcon->Create(velto::ui::LoadString(IDS_APP_TITLE), m_pTrayMenu)) return -1;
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
  // PORT EDIT: an entered port in 1..65534 is taken, anything else snaps back. The edit is left
  // alone while the user is typing in it.
  if (transmitting) {
    m_pPortEdit->setEnabled(false);
  } else {
    if (!m_pPortEdit->hasFocus()) {
      bool ok = false;
      uint value = m_pPortEdit->text().trimmed().toUInt(&ok);
      if (ok && value > 0 && value < 65535) theApp.m_nLocalPort = static_cast<int>(value);
      QString text = QString::asprintf("%u", static_cast<unsigned>(theApp.m_nLocalPort));
      if (m_pPortEdit->text() != text) m_pPortEdit->setText(text);
    }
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
    if (theApp.m_bMapToOneVcom && m_pComCombo->count() == 0) {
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
  bool autoRun = RunValueMatches(HKEY_CURRENT_USER);
  if (m_pAutoRunBox->isChecked() != autoRun) m_pAutoRunBox->setChecked(autoRun);
}

// ---- log ----

void CMainFrame::AddLog(const QString& text) {
  if (!m_wndLog) return;
  if (m_wndLog->count() >= 20) m_wndLog->clear();
  QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
  QString stamp = QLocale::system().toString(now, QLocale::ShortFormat);
  QString line = stamp + QStringLiteral("  ") + text;
  m_wndLog->AddLine(line);
  // Programs that drive Quintaro from outside (end-to-end tests, the demo) read the log here.
  static const bool echo = !qEnvironmentVariableIsEmpty("VELTO_LOG_ECHO");
  if (echo) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
  }
}

void CMainFrame::AddLogString(UINT stringId) { AddLog(velto::ui::LoadString(stringId)); }

void CMainFrame::AddLogString(const std::string& text) { AddLog(QString::fromStdString(text)); }

void CMainFrame::PostLogString(UINT stringId) {
  velto::ui::PostToWindow(this, [this, stringId] { AddLogString(stringId); });
}

// ---- tray, hide and show ----

int CMainFrame::OnTrayNotify(UINT message) {
  switch (message) {
    case WM_LBUTTONUP:
      OnCommand(ID_SHOW_MAINFRAME);
      return 1;
    case WM_RBUTTONUP:
      if (!m_pTrayMenu) return 0;
      UpdateCommandUI();
      activateWindow();
      m_pTrayMenu->popup(QCursor::pos());
      return 1;
    default:
      return message >= NIN_BALLOONSHOW && message <= NIN_BALLOONUSERCLICK ? 1 : 0;
  }
}

void CMainFrame::HideToTray() {
  m_bHiddenInTray = true;
  hide();
}

void CMainFrame::OnShowMainframe() {
  if (!m_bHiddenInTray) return;
  m_bHiddenInTray = false;
  showMaximized();
  raise();
  activateWindow();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (!m_bExitConfirmed || m_pMonitorSheet) {
    event->ignore();
    HideToTray();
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
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
    // Leave the state change first; hiding inside it confuses some window managers.
    QTimer::singleShot(0, this, [this] {
      if (windowState() & Qt::WindowMinimized) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        HideToTray();
      }
    });
  }
}


// ---- skins and toolbar styles ----

QString CMainFrame::GetStylesFolder() const { return QString::fromStdString(GetAppDir()) + QStringLiteral("Styles/"); }

void CMainFrame::ApplyStyleSheet() {
  QString sheet;
  if (m_nSkinStyle >= 0 && m_nSkinStyle <= 2) {
    const SkinFile& skin = kSkins[m_nSkinStyle];
    sheet = ReadTextFile(GetStylesFolder() + QString::fromLatin1(skin.file));
    // The colour scheme names the colours the skin's sheet refers to as @name.
    QSettings scheme(GetStylesFolder() + QString::fromLatin1(skin.scheme), QSettings::IniFormat);
    scheme.beginGroup(QStringLiteral("Colors"));
    // Longer names first, so that @HighlightBorder is not taken for @Highlight followed by "Border".
    QStringList keys = scheme.childKeys();
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& key : keys) sheet.replace('@' + key, scheme.value(key).toString());
  }
  setStyleSheet(sheet);
  QString bars = m_nPaintTheme >= 0 && m_nPaintTheme <= 3 ? QString::fromLatin1(kPaintThemeSheets[m_nPaintTheme]) : QString();
  if (m_pToolBar128) m_pToolBar128->setStyleSheet(bars);
  if (m_pToolBar129) m_pToolBar129->setStyleSheet(bars);
  if (m_wndLog) m_wndLog->SetPaintTheme(m_nPaintTheme);
}

void CMainFrame::SetSkin(int n) {
  m_nSkinStyle = n;
  ApplyStyleSheet();
  CIniFile(FaceIniPath(kFaceIniWrite)).WriteInt(kFaceSection, "SkinStyle", n);
}

void CMainFrame::SetToolbarStyle(int n) {
  if (n >= 0 && n <= 3) {
    m_nPaintTheme = kPaintThemeOfStyle[n];
    m_nDockingTheme = kDockingThemeOfStyle[n];
  }
  m_nToolbarStyle = n;
  ApplyStyleSheet();
  CIniFile(FaceIniPath(kFaceIniWrite)).WriteInt(kFaceSection, "ToolbarStyle", n);
}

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
                                          "in one:\n%1").arg(path),
                           MB_OK | MB_ICONINFORMATION);
}

// ---- lock and exit ----

bool CMainFrame::LoginAs(UINT captionId) {
#ifdef QUINTARO_HAVE_LOGIN_DLG
  CLoginDlg dlg(this);
  dlg.SetCaption(velto::ui::LoadString(captionId).toStdString());
  return velto::ui::DoModal(dlg) == IDOK;
#else
  (void)captionId;
  return false;
#endif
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
  DeviceServices& s = GetDeviceServices();
  int max = s.getMaxComNum ? s.getMaxComNum() : 255;
  if (n < 1 || n > max) return;
  theApp.m_nVcomNum = n;
  theApp.SaveGeneralSettings(theApp.GetConfigIni());
  if (CQuintaroView* view = GetMainView()) view->UpdateVirtualComColumn();
}

void CMainFrame::OnComDropDown() {
  m_pComCombo->clear();
  unsigned char states[255] = {};
  DeviceServices& s = GetDeviceServices();
  if (s.getComInfo && s.getComInfo(states, 255)) {
    for (int n = 1; n <= 255; ++n) {
      if (states[n - 1] != 0xFF) m_pComCombo->addItem(QString::asprintf("COM%d", n));
    }
  }
  int index = m_pComCombo->findText(QString::asprintf("COM%d", theApp.m_nVcomNum), Qt::MatchExactly | Qt::MatchCaseSensitive);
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
