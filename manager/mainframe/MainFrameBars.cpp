// CMainFrame's shell: the menus, the two toolbars, the log pane, the status bar and the look
// the skin and the toolbar style give them. Window thread.
#include "MainFrame.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QGuiApplication>
#include <QStatusBar>
#include <QStyle>
#include <QScreen>
#include <QImage>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "AppDir.h"
#include "FaceStyle.h"
#include "FlatLogListBox.h"
#include "QuintaroApp.h"
#include "Resource.h"
#include "StringTable.h"
#include "WindowSize.h"

// ---- menus, toolbars, log pane, status bar ----

namespace {

class DropDownCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> onDropDown;
  void showPopup() override {
    if (onDropDown) onDropDown();
    QComboBox::showPopup();
  }
};

}  // namespace

void CMainFrame::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("Menu Bar"));
  auto item = [this](QMenu* menu, UINT id) {
    QAction* a = MakeAction(id, CommandText(id));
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
        {ID_SEARCH_DEVICE, 0, ID_QUICK_SETTING, ID_SETTING, ID_BATCH_SETTING, ID_DEFAULT_SETTING, 0, ID_QUERY_STATUS,
         ID_RESET_DEVICE, ID_WEB_PASSWORD, 0, ID_DELETE_DEVICE});
  build(bar->addMenu(QStringLiteral("Monitor(&M)")), {ID_START_MONITOR, ID_MONITOR_SETTING});
  QMenu* option = bar->addMenu(QStringLiteral("Option(&O)"));
  build(option->addMenu(QStringLiteral("Process Priority")), {ID_PRIORITY_HIGH, ID_PRIORITY_NORMAL, ID_PRIORITY_LOW});
  build(option, {ID_DELAY_COMPENSATE, 0, ID_SHOW_SEND_RECEIVE});
  build(bar->addMenu(QStringLiteral("View(&V)")), {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR});
  QMenu* face = bar->addMenu(QStringLiteral("Face Style"));
  build(face->addMenu(QStringLiteral("Skin")),
        {ID_SKIN_HEART_OF_SEA, ID_SKIN_NORTH_SCENE, ID_SKIN_ROMANTIC, ID_SKIN_NOSTALGIC});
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
  for (QMenu* menu : bar->findChildren<QMenu*>())
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommandUI(); });

  // The tray menu: its own items with its own texts, dispatched and enabled like the main menu's.
  m_pTrayMenu = new QMenu(QStringLiteral("Tray Menu"), this);
  const std::pair<UINT, const char*> trayItems[] = {{ID_SHOW_MAINFRAME, "Show Mainframe"},
                                                    {ID_START_TRANSMIT, "Start Transmitting"},
                                                    {ID_STOP_TRANSMIT, "Stop Transmitting"},
                                                    {0, nullptr},
                                                    {ID_APP_EXIT, "&Exit"}};
  for (const auto& [id, text] : trayItems) {
    if (id == 0) {
      m_pTrayMenu->addSeparator();
      continue;
    }
    auto* a = new QAction(QString::fromLatin1(text), m_pTrayMenu);
    const UINT command = id;
    a->setData(command);
    connect(a, &QAction::triggered, this, [this, command] { OnCommand(command); });
    m_pTrayMenu->addAction(a);
  }
  connect(m_pTrayMenu, &QMenu::aboutToShow, this, [this] { UpdateCommandUI(); });
}

namespace {

// The disabled form of a toolbar picture: grey and faded. The style's own greying leaves a
// picture that is grey already (the list and detail views, the information sign of some themes)
// looking just as it does when enabled.
QPixmap DisabledPixmap(const QPixmap& normal) {
  QImage image = normal.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Lighter grey at a third of the opacity.
      const int grey = 128 + qGray(line[x]) / 2;
      line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) / 3);
    }
  }
  return QPixmap::fromImage(image);
}

// A toolbar icon drawn at exactly the bar's icon size, with a greyed form for a disabled button.
// The style's own icons come in whatever sizes the theme has (a smaller one sits higher and
// pushes its label up) and some have no disabled form at all (they stay coloured when disabled).
QIcon ToolBarIcon(const QWidget* bar, QStyle::StandardPixmap which, const QSize& size) {
  const QStyle* style = bar->style();
  QPixmap normal = style->standardIcon(which).pixmap(size);
  if (normal.size() != size) normal = normal.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (normal.size() != size) {
    QPixmap framed(size);
    framed.fill(Qt::transparent);
    QPainter painter(&framed);
    painter.drawPixmap((size.width() - normal.width()) / 2, (size.height() - normal.height()) / 2, normal);
    painter.end();
    normal = framed;
  }
  QIcon icon;
  icon.addPixmap(normal, QIcon::Normal);
  icon.addPixmap(normal, QIcon::Active);
  icon.addPixmap(DisabledPixmap(normal), QIcon::Disabled);
  return icon;
}

}  // namespace

void CMainFrame::BuildToolBars() {
  m_pToolBar128 = addToolBar(QString());
  m_pToolBar128->setObjectName(QStringLiteral("toolbar128"));
  m_pToolBar128->setIconSize(QSize(32, 32));
  m_pToolBar128->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  m_pToolBar128->setMovable(false);
  const std::pair<UINT, QStyle::StandardPixmap> buttons[] = {{ID_START_TRANSMIT, QStyle::SP_MediaPlay},
                                                             {ID_STOP_TRANSMIT, QStyle::SP_MediaStop},
                                                             {0, QStyle::SP_CustomBase},
                                                             {ID_SEARCH_DEVICE, QStyle::SP_FileDialogContentsView},
                                                             {ID_QUICK_SETTING, QStyle::SP_DialogApplyButton},
                                                             {ID_SETTING, QStyle::SP_FileDialogDetailedView},
                                                             {ID_BATCH_SETTING, QStyle::SP_FileDialogListView},
                                                             {ID_DEFAULT_SETTING, QStyle::SP_DialogResetButton},
                                                             {ID_QUERY_STATUS, QStyle::SP_MessageBoxInformation},
                                                             {0, QStyle::SP_CustomBase},
                                                             {ID_START_MONITOR, QStyle::SP_ComputerIcon}};
  for (const auto& [id, icon] : buttons) {
    if (id == 0) {
      m_pToolBar128->addSeparator();
      continue;
    }
    // One action per command: the toolbar shows the menu's action with the prompt as its text.
    QAction* a = Action(id);
    a->setIcon(ToolBarIcon(m_pToolBar128, icon, m_pToolBar128->iconSize()));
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
  // Return keeps the focus in the edit, where the idle update leaves the text alone.
  connect(m_pPortEdit, &QLineEdit::editingFinished, this, [this] {
    CommitPortEdit();
    UpdateCommandUI();
  });
  m_pToolBar129->addWidget(m_pPortEdit);
  m_pToolBar129->addSeparator();
  m_pMapAllBox = new QCheckBox(velto::ui::LoadString(ID_MAP_ALL), m_pToolBar129);
  m_pMapAllBox->setObjectName(QStringLiteral("mapAll"));
  connect(m_pMapAllBox, &QCheckBox::clicked, this, [this] { OnCommand(ID_MAP_ALL); });
  m_pToolBar129->addWidget(m_pMapAllBox);
  auto* combo = new DropDownCombo(m_pToolBar129);
  // The kit's drop-down notification: the list is filled afresh each time it opens.
  combo->onDropDown = [this] { OnComDropDown(); };
  m_pComCombo = combo;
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
  m_wndLog->SetDetailCaption(velto::ui::LoadString(IDS_LOG_PANE));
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

// ---- skins and toolbar styles ----

QString CMainFrame::GetStylesFolder() const { return QString::fromStdString(GetAppDir()) + QStringLiteral("Styles/"); }

void CMainFrame::ApplyStyleSheet() {
  setStyleSheet(SkinStyleSheet(GetStylesFolder(), m_nSkinStyle));
  QString bars = PaintThemeSheet(m_nPaintTheme);
  if (m_pToolBar128) m_pToolBar128->setStyleSheet(bars);
  if (m_pToolBar129) m_pToolBar129->setStyleSheet(bars);
  if (m_wndLog) m_wndLog->SetPaintTheme(m_nPaintTheme);
}

void CMainFrame::SetSkin(int n) {
  m_nSkinStyle = n;
  ApplyStyleSheet();
  WriteFaceSetting("SkinStyle", n);
}

void CMainFrame::SetToolbarStyle(int n) {
  ThemesOfToolbarStyle(n, m_nPaintTheme, m_nDockingTheme);
  m_nToolbarStyle = n;
  ApplyStyleSheet();
  WriteFaceSetting("ToolbarStyle", n);
}

// ---- size at start ----

QSize CMainFrame::FirstSize() const {
  // A toolbar's size hint lays out every one of its items in a row: the window must be that
  // wide, or the items at the end fall behind the toolbar's extension button.
  int width = minimumSizeHint().width();
  for (const QToolBar* bar : {m_pToolBar128, m_pToolBar129}) {
    if (!bar) continue;
    const QMargins margins = contentsMargins();
    width = std::max(width, bar->sizeHint().width() + margins.left() + margins.right());
  }
  // Room for a dozen rows of the list above the log pane.
  const int height = std::max(sizeHint().height(), 600);
  return QSize(width, height);
}

void CMainFrame::ShowAtStart() {
  WindowSize saved;
  QSize size = FirstSize();
  bool maximized = true;
  if (ReadWindowSize(saved)) {
    size = QSize(saved.width, saved.height);
    maximized = saved.maximized;
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) size = size.boundedTo(screen->availableSize());
  resize(size);
  m_bShownAtStart = true;
  if (maximized)
    showMaximized();
  else
    showNormal();
}

void CMainFrame::SaveWindowSize() {
  // The size of the window when not maximised, which is the size it comes back to.
  const QRect normal = isMaximized() ? normalGeometry() : geometry();
  WindowSize size;
  size.width = normal.width();
  size.height = normal.height();
  size.maximized = isMaximized();
  WriteWindowSize(size);
}
