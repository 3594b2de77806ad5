#include "ToolFrame.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFile>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <algorithm>
#include <cstdio>

#include "AppDir.h"
#include "FlatLogListBox.h"
#include "FaceIni.h"
#include "MessageBox.h"
#include "PostMessage.h"
#include "SkinFramework.h"
#include "StoredReport.h"

namespace {

constexpr int kLogPaneId = 4000;
constexpr int kLogResetLines = 200;

struct SkinFile {
  const char* file;
  const char* scheme;
};
// Indexed by the tools' skin number 1..3; 4 is no skin.
constexpr SkinFile kSkinFiles[4] = {{"", ""},
                                    {"WinXP.Luna.cjstyles", "NormalBlue.INI"},
                                    {"WinXP.Royale.cjstyles", "Normalroyale.INI"},
                                    {"Office2007.cjstyles", "NormalOffice2007.INI"}};

// The value "SkinStyle" holds for each skin number 1..4.
constexpr int kSkinStyleValue[5] = {0, 1, 2, 0, 3};
// Paint theme, docking theme and "ToolbarStyle" value of each style number 1..4.
constexpr int kPaintOfStyle[5] = {2, 1, 0, 3, 2};
constexpr int kDockingOfStyle[5] = {2, 1, 1, 3, 2};
constexpr int kToolbarStyleValue[5] = {0, 1, 2, 3, 0};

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

// The frame whose lines take what the files the tool keeps tell (StoredReport.h); window thread.
CToolFrame* g_reportFrame = nullptr;

void TellToFrame(const std::string& text) {
  if (g_reportFrame != nullptr)
    g_reportFrame->Tell(text, {});
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The program's folder with a trailing separator, as the skins' folder is built from it.
QString StylesDirOf(const std::string& module) {
  const size_t slash = module.find_last_of('/');
  const std::string dir = slash == std::string::npos || slash == 0 ? std::string() : module.substr(0, slash);
  return QString::fromStdString(dir) + QStringLiteral("/Styles/");
}

}  // namespace

CToolFrame::CToolFrame() {
  m_strStylesDir = StylesDirOf(GetModuleFileName());
  // Before the first read of a file the tool keeps (Face.ini, the Styles files, the registry):
  // what such a read tells is told as the frame's own lines.
  g_reportFrame = this;
  velto::SetStoredFileReport(
      [](const std::string& text) { velto::ui::RunOnWindowThread([text] { TellToFrame(text); }); });
  m_face = std::make_unique<CFaceIni>([this](const std::string& line, const std::string& detail) { Tell(line, detail); });
  switch (m_face->SkinStyle()) {
    case 1: LoadSkin(kSkinLuna); break;
    case 2: LoadSkin(kSkinRoyale); break;
    case 3: LoadSkin(kSkinNone); break;
    default: LoadSkin(kSkinOffice2007); break;
  }
  int style = m_face->ToolbarStyle();
  if (style < 1 || style > 3) style = kStyleOffice2003;
  m_nToolbarStyle = style;
  SetThemes(kPaintOfStyle[style], kDockingOfStyle[style]);

  // The idle-time update of the class library: menus and toolbar buttons follow their rules.
  auto* idle = new QTimer(this);
  connect(idle, &QTimer::timeout, this, &CToolFrame::UpdateCommandUI);
  idle->start(250);
}

CToolFrame::~CToolFrame() {
  if (g_reportFrame == this) {
    g_reportFrame = nullptr;
    velto::SetStoredFileReport(nullptr);
  }
}

// The log pane comes later: its lines wait for it. A tool run without a display shows no pane,
// so they go to standard error as well.
void CToolFrame::Tell(const std::string& line, const std::string& detail) {
  std::fprintf(stderr, "%s\n", line.c_str());
  if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
  const std::pair<QString, QString> told(QString::fromStdString(line), QString::fromStdString(detail));
  if (m_wndLog)
    Log(told.first, told.second);
  else
    m_heldLog.push_back(told);
}

// ---- log pane ----

void CToolFrame::CreateLogPane(const QString& title) {
  m_pLogPane = new QDockWidget(title, this);
  m_pLogPane->setObjectName(QStringLiteral("pane%1").arg(kLogPaneId));
  // Pane 4000 cannot be closed by the user: no close button.
  m_pLogPane->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  m_wndLog = new CFlatLogListBox(m_pLogPane);
  m_wndLog->SetPaintTheme(m_nPaintTheme);
  m_wndLog->SetDetailCaption(title);
  m_pLogPane->setWidget(m_wndLog);
  addDockWidget(Qt::BottomDockWidgetArea, m_pLogPane);
  resizeDocks({m_pLogPane}, {120}, Qt::Vertical);
  for (const auto& [line, detail] : m_heldLog) Log(line, detail);
  m_heldLog.clear();
}

void CToolFrame::Log(const QString& text, const QString& detail) {
  if (m_wndLog) m_wndLog->AddLine(text, detail);
}

// A pane that shows its newest line follows the new one; a pane the user scrolled back in stays
// where it is, so that a stream of lines does not take away what is being read.
void CToolFrame::AddFollowingLine(const QString& text) {
  QScrollBar* bar = m_wndLog->verticalScrollBar();
  const bool atEnd = bar->value() >= bar->maximum();
  m_wndLog->addItem(text);
  if (atEnd) m_wndLog->scrollToBottom();
}

void CToolFrame::LogNoScroll(const QString& text) {
  if (m_wndLog) AddFollowingLine(text);
}

void CToolFrame::LogWithReset(const QString& text) {
  if (!m_wndLog) return;
  if (m_wndLog->count() > kLogResetLines) m_wndLog->clear();
  AddFollowingLine(text);
}

int CToolFrame::OnDockingPaneNotify(int code, int paneId) {
  if (code == 3) return paneId == kLogPaneId && m_wndLog ? -1 : 0;
  return code == 1 ? 1 : 0;
}

// ---- skins and styles ----

void CToolFrame::LoadSkin(int skin) {
  if (skin < kSkinLuna || skin > kSkinNone) return;
  m_nSkin = skin;
  QString sheet;
  if (skin != kSkinNone) {
    sheet = velto::ui::LoadSkinStyleSheet(m_strStylesDir + QString::fromLatin1(kSkinFiles[skin].file),
                                          QString::fromLatin1(kSkinFiles[skin].scheme));
  }
  m_strSkinSheet = sheet;
  ApplySheets();
}

void CToolFrame::OnSkinStyle(int skin) {
  if (skin < kSkinLuna || skin > kSkinNone) return;
  LoadSkin(skin);
  m_face->Write(CFaceIni::kSkinStyle, kSkinStyleValue[skin]);
}

void CToolFrame::OnToolbarStyle(int style) {
  if (style < kStyleOfficeXP || style > kStyleOffice2003) return;
  m_nToolbarStyle = style;
  SetThemes(kPaintOfStyle[style], kDockingOfStyle[style]);
  m_face->Write(CFaceIni::kToolbarStyle, kToolbarStyleValue[style]);
}

void CToolFrame::SetThemes(int paintTheme, int dockingTheme) {
  m_nPaintTheme = paintTheme;
  m_nDockingTheme = dockingTheme;
  ApplySheets();
}

void CToolFrame::ApplySheets() {
  setStyleSheet(m_strSkinSheet);
  const QString bars =
      m_nPaintTheme >= 0 && m_nPaintTheme <= 3 ? QString::fromLatin1(kPaintThemeSheets[m_nPaintTheme]) : QString();
  for (QToolBar* bar : findChildren<QToolBar*>()) bar->setStyleSheet(bars);
  if (m_wndLog) m_wndLog->SetPaintTheme(m_nPaintTheme);
  update();
}

// ---- commands ----

QAction* CToolFrame::AddCommand(UINT id, const QString& text, Handler handler, UpdateRule update, bool checkable) {
  auto* action = new QAction(text, this);
  action->setCheckable(checkable);
  action->setData(id);
  Command& c = m_commands[id];
  c.action = action;
  c.handler = std::move(handler);
  c.update = std::move(update);
  connect(action, &QAction::triggered, this, [this, id] {
    // A checkable item ticks itself on a click; its update rule alone decides the tick.
    OnCommand(id);
  });
  return action;
}

QAction* CToolFrame::Action(UINT id) const {
  auto it = m_commands.find(id);
  return it == m_commands.end() ? nullptr : it->second.action;
}

ToolCommandState CToolFrame::GetCommandState(UINT id) {
  auto it = m_commands.find(id);
  if (it == m_commands.end()) return {false, false};
  return it->second.update ? it->second.update() : ToolCommandState{};
}

BOOL CToolFrame::OnCommand(UINT id) {
  auto it = m_commands.find(id);
  if (it == m_commands.end() || !GetCommandState(id).enabled) {
    UpdateCommandUI();
    return FALSE;
  }
  Handler handler = it->second.handler;  // the table may change while it runs
  if (handler) handler();
  UpdateCommandUI();
  return TRUE;
}

void CToolFrame::UpdateCommandUI() {
  for (auto& [id, c] : m_commands) {
    const ToolCommandState s = GetCommandState(id);
    c.action->setEnabled(s.enabled);
    if (c.action->isCheckable()) c.action->setChecked(s.checked);
  }
}

QAction* CToolFrame::AddHelpCommand() {
  QAction* help = AddCommand(kHelpCommand, QStringLiteral("Help"), [this] { OnHelp(); });
  help->setShortcut(QKeySequence(Qt::Key_F1));
  // On the window itself, so that F1 works wherever the focus is in it.
  addAction(help);
  return help;
}

void CToolFrame::OnHelp() {
  // The user guide is one HTML page in the program folder, for the desktop's browser.
  const QString path = QString::fromStdString(GetAppDir()) + QStringLiteral("Velto.html");
  if (QFile::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
  velto::ui::AfxMessageBox(QStringLiteral("The user guide could not be opened in a web browser. Open this file "
                                          "in one:\n%1")
                               .arg(path),
                           MB_OK | MB_ICONINFORMATION);
}
