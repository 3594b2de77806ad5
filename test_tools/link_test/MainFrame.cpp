/*
 * Builds and runs the tool's main window: status bar, Net and Help menus, a toolbar, the log pane
 * and a vertical splitter with the connection list in the top row and one lower view at a time in
 * the bottom row. BuildCommands registers each command with a handler and a state rule.
 * BuildMenuAndToolBar places those same actions in the menus and the toolbar, and UpdateCommandUI
 * runs at creation and whenever the Net menu opens. The global g_pMainFrame is set in OnCreate and
 * cleared in the destructor; views and link callbacks reach the frame through GetMainFrame. Links
 * are stopped once, by Exit, the close box or the destructor, whichever comes first, guarded by
 * m_bLinksClosed.
 */
#include "MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <cstring>

#include "FlatLogListBox.h"
#include "GorvaneView.h"
#include "LinkCallbacks.h"
#include "Ombrelis.h"
#include "Resource.h"
#include "Sarovel.h"
#include "Setting.h"
#include "StringTable.h"
#include "TessikView.h"
#include "UdpView.h"
#include "VeltoView.h"
#include "WindowTimers.h"

namespace {

CMainFrame* g_pMainFrame = nullptr;

// A standard icon at the toolbar's size: a style that draws it smaller (the network drive) would
// leave that button's picture small and its text out of line with its neighbours'.
QIcon ToolBarIcon(const QIcon& icon, QSize size) {
  // The icon is kept as it is when the style gives no picture or already gives the requested size.
  // Otherwise the picture is scaled with its aspect kept, for example a 16 x 16 picture at ratio 1
  // for the 32 x 32 toolbar becomes 32 x 32.
  const QPixmap pixmap = icon.pixmap(size);
  if (pixmap.isNull() || pixmap.deviceIndependentSize().toSize() == size) return icon;
  return QIcon(pixmap.scaled(size * pixmap.devicePixelRatio(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Rows of the connection list that show without scrolling at the start.
constexpr int kListRowsShown = 5;

}  // namespace

CMainFrame* GetMainFrame() { return g_pMainFrame; }

QString GetModelName(WORD model) {
  // Value-initialised, so fields the lookup does not fill stay zero.
  VeltoModelInfo record{};
  // A model the catalogue does not know leaves the record, and so the name, empty.
  GetVeltoModelInfo(model, &record);
  return QString::fromLatin1(velto::FieldText(record.ModelName).c_str());
}

CMainFrame::CMainFrame() {
  setObjectName(QStringLiteral("GorvaneFrame"));
  // Timer ids fired for this window go to OnTimer, which acts only on the frame refresh id.
  m_timers = std::make_unique<velto::ui::WindowTimers>(this, [this](UINT id) { OnTimer(id); });
}

CMainFrame::~CMainFrame() {
  // The UDP object is closed while GetMainFrame still returns this frame.
  if (m_pUdpComm) CloseUdpObject();
  // From here on no callback or view reaches this frame.
  if (g_pMainFrame == this) g_pMainFrame = nullptr;
  // Skipped when Exit or the close box has already stopped listening and closed the links.
  if (!m_bLinksClosed) {
    StopListen();
    CloseAllConnect();
  }
  // g_nAutoSendConnect is reset to 0 on every destruction, whether or not the links were closed
  // here.
  g_nAutoSendConnect = 0;
}

int CMainFrame::OnCreate() {
  // Set first, so the views built below can find this frame through GetMainFrame in their own
  // set-up, and so can the callbacks registered later.
  g_pMainFrame = this;
  // Clip children and siblings is the way Qt paints anyway; only the size is the frame's own.
  resize(800, 700);
  setWindowTitle(velto::ui::LoadString(IDS_TITLE));

  m_wndStatusBar = new QStatusBar(this);
  // Three greyed keyboard indicators on the right of the status bar; they are created disabled.
  for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
    auto* label = new QLabel(QString::fromLatin1(indicator), m_wndStatusBar);
    label->setEnabled(false);
    m_wndStatusBar->addPermanentWidget(label);
  }
  setStatusBar(m_wndStatusBar);

  BuildCommands();
  BuildMenuAndToolBar();
  // The creation applies the Office 2003 look whatever "ToolbarStyle" said; m_nToolbarStyle
  // keeps the saved value for the check marks.
  SetThemes(2, 2);

  CreateLogPane(velto::ui::LoadString(IDS_MESSAGE_PANE));
  LogPane()->setWindowIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));

  // -1 makes creation fail; here OnCreateClient passes on the result of ShowVeltoView, which is
  // TRUE on every path.
  if (!OnCreateClient()) return -1;

  // The socket mode and the callbacks are set only after the list and the lower view exist.
  SetSocket(m_bRawSocket);
  SetCallback(OnConnectBuilt, OnConnectBreak, OnSocketError, OnConfigDataReceived, OnDataReceived, OnSwitchChanged);

  // Centres the window in the primary screen's free area. With a 1920 x 1040 area, the centre
  // (960, 520) minus half of 800 x 700 puts the top left at (560, 170). With no screen the window
  // stays where Qt put it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  // Gives every command its starting state from its rule.
  UpdateCommandUI();
  return 0;
}

void CMainFrame::BuildCommands() {
  using velto::ui::LoadString;
  AddCommand(
      ID_START_LISTEN, QStringLiteral("Start Listening"), [this] { OnStartListen(); },
      [this] {
        // The second value of each state is the check mark. Start Listening is enabled in UDP mode
        // only while no UDP object exists; otherwise it is enabled only while not listening.
        return ToolCommandState{m_bUdpMode ? m_pUdpComm == nullptr : !m_bListening, false};
      })
      ->setIconText(LoadString(ID_START_LISTEN));
  AddCommand(
      ID_STOP_LISTEN, LoadString(ID_STOP_LISTEN), [this] { OnStopListen(); },
      [this] {
        // In UDP mode Stop is enabled while m_strUdpListen starts with 'L'; in other modes it is
        // enabled while m_bListening is nonzero.
        return ToolCommandState{m_bUdpMode ? m_strUdpListen.startsWith(QLatin1Char('L')) : m_bListening != 0, false};
      });
  AddCommand(ID_REQUEST_CONNECT, LoadString(ID_REQUEST_CONNECT), [this] { OnRequestConnect(); });
  AddCommand(
      ID_CLOSE_CONNECT, LoadString(ID_CLOSE_CONNECT), [this] { OnCloseConnect(); },
      [this] {
        // Connect type 1 is UDP, where Close needs a UDP object and an m_strUdpConnect starting
        // with 'C'. The other types need a selected link, and 0 from the list means none is
        // selected.
        if (m_nConnectType == 1)
          return ToolCommandState{m_pUdpComm != nullptr && m_strUdpConnect.startsWith(QLatin1Char('C')), false};
        return ToolCommandState{m_pListView && m_pListView->GetSelectedConnect() != 0, false};
      });
  AddCommand(
      ID_CONNECT_TYPE_UDP, LoadString(ID_CONNECT_TYPE_UDP), [this] { OnConnectTypeUdp(); },
      [this] {
        // The UDP item shows checked only when the type is 1 and UDP mode is on, so type 1 on its
        // own leaves no type item checked.
        return ToolCommandState{true, m_nConnectType == 1 && m_bUdpMode};
      },
      true);
  AddCommand(
      ID_CONNECT_TYPE_SOCKET, LoadString(ID_CONNECT_TYPE_SOCKET), [this] { OnConnectTypeSocket(); },
      [this] {
        return ToolCommandState{true, m_nConnectType == 2};
      },
      true);
  AddCommand(
      ID_CONNECT_TYPE_OCX, LoadString(ID_CONNECT_TYPE_OCX), [this] { OnConnectTypeOcx(); },
      [this] {
        return ToolCommandState{true, m_nConnectType == 3};
      },
      true);
  AddCommand(ID_EXIT_TOOL, LoadString(ID_EXIT_TOOL), [this] { OnExit(); });
  AddCommand(ID_CLEAR_STATUS, LoadString(ID_CLEAR_STATUS), [this] { OnClearStatus(); });
  // The class library's exit command does nothing in this program; Exit (32777) ends it.
  AddCommand(ID_APP_EXIT, QStringLiteral("Exit"), [] {});
  AddHelpCommand();
  AddCommand(ID_CUSTOMIZE, QStringLiteral("Customize"), [this] { OnCustomize(); });
  // Each skin and style item captures its own number, so one handler and one check rule serve all
  // four items of a set. The checked item is the one whose number equals m_nSkin or
  // m_nToolbarStyle.
  const std::pair<UINT, int> skins[] = {{ID_SKIN_HEART_OF_SEA, kSkinLuna},
                                        {ID_SKIN_NORTH_SCENE, kSkinRoyale},
                                        {ID_SKIN_ROMANTIC, kSkinOffice2007},
                                        {ID_SKIN_NOSTALGIC, kSkinNone}};
  for (auto [id, skin] : skins)
    AddCommand(
        id, LoadString(id), [this, skin] { OnSkinStyle(skin); },
        [this, skin] {
          return ToolCommandState{true, m_nSkin == skin};
        },
        true);
  const std::pair<UINT, int> styles[] = {{ID_STYLE_OFFICE_XP, kStyleOfficeXP},
                                         {ID_STYLE_OFFICE_2000, kStyleOffice2000},
                                         {ID_STYLE_OFFICE_2003, kStyleOffice2003},
                                         {ID_STYLE_WINXP, kStyleWinXP}};
  for (auto [id, styleNumber] : styles)
    AddCommand(
        id, LoadString(id), [this, styleNumber] { OnToolbarStyle(styleNumber); },
        [this, styleNumber] {
          return ToolCommandState{true, m_nToolbarStyle == styleNumber};
        },
        true);
}

void CMainFrame::BuildMenuAndToolBar() {
  QMenu* net = menuBar()->addMenu(QStringLiteral("Net"));
  for (UINT id : {ID_START_LISTEN, ID_STOP_LISTEN, ID_REQUEST_CONNECT, ID_CLOSE_CONNECT}) net->addAction(Action(id));
  QMenu* type = net->addMenu(QStringLiteral("Connect Type"));
  for (UINT id : {ID_CONNECT_TYPE_UDP, ID_CONNECT_TYPE_SOCKET, ID_CONNECT_TYPE_OCX}) type->addAction(Action(id));
  net->addSeparator();
  net->addAction(Action(ID_EXIT_TOOL));
  // The Net menu's enabled and checked states are recomputed each time it opens.
  connect(net, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
  menuBar()->addMenu(QStringLiteral("Help"))->addAction(Action(ID_HELP));

  m_pToolBar = new QToolBar(velto::ui::LoadString(IDS_TOOLBAR), this);
  m_pToolBar->setObjectName(QStringLiteral("toolbar128"));
  m_pToolBar->setIconSize(QSize(32, 32));
  m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  m_pToolBar->setMovable(false);
  const std::pair<UINT, QStyle::StandardPixmap> buttons[] = {{ID_START_LISTEN, QStyle::SP_MediaPlay},
                                                             {ID_STOP_LISTEN, QStyle::SP_MediaStop},
                                                             {ID_REQUEST_CONNECT, QStyle::SP_DriveNetIcon},
                                                             {ID_CLOSE_CONNECT, QStyle::SP_DialogCloseButton},
                                                             {ID_CLEAR_STATUS, QStyle::SP_DialogResetButton}};
  for (auto [id, icon] : buttons) {
    // The icon is set on the shared action, so the Net menu shows the same picture as the toolbar
    // button.
    Action(id)->setIcon(ToolBarIcon(style()->standardIcon(icon), m_pToolBar->iconSize()));
    m_pToolBar->addAction(Action(id));
  }
  addToolBar(Qt::TopToolBarArea, m_pToolBar);
}

BOOL CMainFrame::OnCreateClient() {
  m_wndSplitter = new QSplitter(Qt::Vertical, this);
  m_wndSplitter->setObjectName(QStringLiteral("splitter59648"));
  m_wndSplitter->setChildrenCollapsible(true);
  auto* list = new CGorvaneView(m_wndSplitter);
  auto* lower = new CVeltoView(m_wndSplitter);
  m_wndSplitter->addWidget(list);
  m_wndSplitter->addWidget(lower);
  setCentralWidget(m_wndSplitter);
  m_pListView = list;
  m_pListView->OnInitialUpdate();
  // The list starts with room for several links and keeps its height when the window is resized;
  // the lower view takes the rest.
  m_wndSplitter->setStretchFactor(0, 0);
  m_wndSplitter->setStretchFactor(1, 1);
  // The top row gets the list's height for five rows and the lower row gets 500. Qt scales both in
  // proportion if their sum differs from the splitter's height, and the stretch factors give any
  // later growth to the lower row only.
  m_wndSplitter->setSizes({m_pListView->HeightForRows(kListRowsShown), 500});
  lower->OnInitialUpdate();
  // Marks the data view as shown. ShowVeltoView then keeps this view if it has registered itself
  // as m_pVeltoView, and otherwise replaces it with a new one.
  m_nDataView = 1;
  // The log list takes the connection list's font.
  if (LogList()) LogList()->setFont(m_pListView->font());
  return ShowVeltoView();
}

void CMainFrame::ReplaceLowerView(QWidget* view) {
  // Row heights are read before the old view goes, so the new view gets the same split; they are
  // restored only when both rows existed.
  const QList<int> sizes = m_wndSplitter->sizes();
  QWidget* old = m_wndSplitter->widget(1);
  // m_pVeltoView, m_pTessikView and m_pUdpView are QPointers, so deleting the old view clears
  // whichever of them pointed at it.
  if (old) {
    old->hide();
    // Its timers and its window go with it.
    delete old;
  }
  // Index 1 keeps the new view under the connection list.
  m_wndSplitter->insertWidget(1, view);
  if (sizes.size() == 2) m_wndSplitter->setSizes(sizes);
  view->show();
}

BOOL CMainFrame::ShowVeltoView() {
  // Nothing is rebuilt while a registered data view is already shown.
  if (m_nDataView == 1 && m_pVeltoView) return TRUE;
  auto* view = new CVeltoView;
  ReplaceLowerView(view);
  m_nDataView = 1;
  view->OnInitialUpdate();
  return TRUE;
}

BOOL CMainFrame::ShowTessikView() {
  if (m_nDataView == 2 && m_pTessikView) return TRUE;
  auto* view = new CTessikView;
  ReplaceLowerView(view);
  m_nDataView = 2;
  view->OnInitialUpdate();
  // Activation reads all 32 lines at once, so the lamps show the link's values from the start
  // rather than every line drawn off.
  view->OnActivateView(true);
  return TRUE;
}

CLinkDataView* CMainFrame::ShownDataView() const {
  // CUdpView derives only from QWidget, so while it is shown this returns null and the frame's
  // refresh tick draws nothing.
  if (m_nDataView == 1 && m_pVeltoView) return m_pVeltoView;
  if (m_nDataView == 2 && m_pTessikView) return m_pTessikView;
  return nullptr;
}

void CMainFrame::OnClearStatus() {
  if (LogList()) LogList()->clear();
}

void CMainFrame::OnExit() {
  StopListen();
  CloseAllConnect();
  // Set before close(), so closeEvent does not stop the links a second time.
  m_bLinksClosed = true;
  close();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The close box ends the links as Exit does, while the frame can still take their callbacks.
  if (!m_bLinksClosed) {
    StopListen();
    CloseAllConnect();
    m_bLinksClosed = true;
  }
  // The close is accepted on every path.
  event->accept();
}

void CMainFrame::OnTimer(UINT id) {
  if (id != TIMER_FRAME_REFRESH) return;
  // The shown data view is redrawn only when it is not paused and data has arrived since the last
  // tick. The flag is cleared either way, so data that came in while paused is drawn only after
  // more data arrives.
  if (CLinkDataView* view = ShownDataView(); view && !view->m_bStopDisplay && m_bNewData) view->RefreshDisplay();
  m_bNewData = 0;
}
