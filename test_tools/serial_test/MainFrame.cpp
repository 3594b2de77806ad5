/*
 * Builds the Lumivar frame: the File and Help menus, checkable skin and toolbar-style commands
 * whose checked state follows m_nSkin and m_nToolbarStyle, the log pane and the one form view.
 * OnCreate publishes the frame for GetMainFrame before the view exists, so the view's log lines
 * find it from its first update. The destructor clears that global only while it still points to
 * this frame. Closing the window closes an open port first.
 */
#include "MainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>

#include "FlatLogListBox.h"
#include "LumivarView.h"

namespace {

// Set by OnCreate and cleared by the destructor; null before creation and after destruction.
CMainFrame* g_pMainFrame = nullptr;

// Commands of Lumivar (its skin and style ids differ from the link test tool's).
constexpr UINT ID_APP_EXIT = 57665;
constexpr UINT ID_SKIN_LUNA = 32771;
constexpr UINT ID_SKIN_ROYALE = 32772;
constexpr UINT ID_SKIN_NONE = 32773;
constexpr UINT ID_SKIN_NONE_UNSAVED = 32786;
constexpr UINT ID_SKIN_OFFICE2007 = 32787;
constexpr UINT ID_STYLE_OFFICE_XP = 32774;
constexpr UINT ID_STYLE_OFFICE_2000 = 32775;
constexpr UINT ID_STYLE_OFFICE_2003 = 32776;
constexpr UINT ID_STYLE_WINXP = 32777;

}  // namespace

CMainFrame* GetMainFrame() { return g_pMainFrame; }

CMainFrame::CMainFrame() {
  setObjectName(QStringLiteral("LumivarFrame"));
  // No maximize box.
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

CMainFrame::~CMainFrame() {
  if (g_pMainFrame == this) g_pMainFrame = nullptr;
}

int CMainFrame::OnCreate() {
  g_pMainFrame = this;
  resize(730, 680);
  setWindowTitle(QStringLiteral("Lumivar"));
  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  file->addAction(AddCommand(ID_APP_EXIT, QStringLiteral("Exit"), [this] { close(); }));
  menuBar()->addMenu(QStringLiteral("Help"))->addAction(AddHelpCommand());
  const std::pair<UINT, int> skins[] = {{ID_SKIN_LUNA, kSkinLuna},
                                        {ID_SKIN_ROYALE, kSkinRoyale},
                                        {ID_SKIN_OFFICE2007, kSkinOffice2007},
                                        {ID_SKIN_NONE, kSkinNone}};
  // Each skin command shows checked while it is the current skin; it is added without text and is
  // not placed in any menu here.
  for (auto [id, skin] : skins)
    AddCommand(
        id, QString(), [this, skin] { OnSkinStyle(skin); },
        [this, skin] {
          return ToolCommandState{true, m_nSkin == skin};
        },
        true);
  // Loads no skin and marks "none" without writing Face.ini.
  AddCommand(
      ID_SKIN_NONE_UNSAVED, QString(), [this] { LoadSkin(kSkinNone); },
      [this] {
        return ToolCommandState{true, m_nSkin == kSkinNone};
      },
      true);
  const std::pair<UINT, int> styles[] = {{ID_STYLE_OFFICE_XP, kStyleOfficeXP},
                                         {ID_STYLE_OFFICE_2000, kStyleOffice2000},
                                         {ID_STYLE_OFFICE_2003, kStyleOffice2003},
                                         {ID_STYLE_WINXP, kStyleWinXP}};
  // The toolbar-style commands work like the skin commands, checked while their style is current.
  for (auto [id, style] : styles)
    AddCommand(
        id, QString(), [this, style] { OnToolbarStyle(style); },
        [this, style] {
          return ToolCommandState{true, m_nToolbarStyle == style};
        },
        true);
  SetThemes(2, 2);
  CreateLogPane(QStringLiteral("Message"));
  m_pView = new CLumivarView(this);
  setCentralWidget(m_pView);
  // The view is set up after it is placed: hex fields, interval, closed state and the port list.
  m_pView->OnInitialUpdate();
  // The log list takes the form's font.
  LogList()->setFont(m_pView->font());
  return 0;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Closing only starts when a port is open, and the event is accepted either way, so the window
  // always closes.
  if (m_pView && m_pView->IsOpen()) m_pView->OnCloseCom();
  event->accept();
}
