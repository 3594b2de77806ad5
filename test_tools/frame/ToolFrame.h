// CToolFrame: what the main windows of both test tools share: the log pane "Message" (it cannot
// be closed) with its three ways of adding a line, the skins and command-bar styles kept in
// "Face.ini" (numbered the test tools' way), a command table of numbered commands with their
// update rules, and help. Each tool's CMainFrame derives from it and adds its own commands,
// views and ids. Window thread only.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WinTypes.h"

class QAction;
class QDockWidget;
class QMenu;
class CFaceIni;
class CFlatLogListBox;

// What an update rule decided for one command.
struct ToolCommandState {
  bool enabled = true;
  bool checked = false;
};

// The skins as the test tools number them (m_nSkin) and the command-bar styles (m_nToolbarStyle).
enum ToolSkin { kSkinLuna = 1, kSkinRoyale = 2, kSkinOffice2007 = 3, kSkinNone = 4 };
enum ToolToolbarStyle { kStyleOfficeXP = 1, kStyleOffice2000 = 2, kStyleWinXP = 3, kStyleOffice2003 = 4 };

class CToolFrame : public QMainWindow {
  Q_OBJECT

 public:
  // Reads "Face.ini" from the program's folder (CFaceIni: what it tells goes to the log pane once
  // it is made, and to standard error) and loads the skin and the command-bar themes it names
  // (nothing is written). No window parts exist yet. From now until the frame goes, what the
  // files the tool keeps tell (StoredReport.h: a write cut short and taken back), from any thread,
  // is told as those lines are.
  CToolFrame();
  ~CToolFrame() override;

  // A line (with the longer text it stands for) for the user: to standard error, and to the log
  // pane, held until the pane is made.
  void Tell(const std::string& line, const std::string& detail);

  // ---- log pane ----
  // Creates the docked pane 4000 "Message" at the bottom, 120 pixels high, with the log list.
  void CreateLogPane(const QString& title);
  CFlatLogListBox* LogList() const { return m_wndLog; }
  QDockWidget* LogPane() const { return m_pLogPane; }
  // Added as the last line, then scrolled to the end; a detail opens from the line.
  void Log(const QString& text, const QString& detail = {});
  // Added as the last line; the pane follows it unless the user scrolled back.
  void LogNoScroll(const QString& text);
  // Emptied first when it holds more than 200 lines; then added as LogNoScroll adds.
  void LogWithReset(const QString& text);
  // Closing pane 4000 is refused: -1 for that request, as the docking-pane notification answers.
  int OnDockingPaneNotify(int code, int paneId);

  // ---- skins and command-bar styles ----
  // Loads a skin (kSkin...) from m_strStylesDir; the window is redrawn when it exists.
  void LoadSkin(int skin);
  // The skin command: loads the skin and writes "SkinStyle" (Face.ini numbering).
  void OnSkinStyle(int skin);
  // The style command: sets both themes and writes "ToolbarStyle".
  void OnToolbarStyle(int style);
  int PaintTheme() const { return m_nPaintTheme; }
  int DockingTheme() const { return m_nDockingTheme; }
  void SetThemes(int paintTheme, int dockingTheme);
  // The style sheet text in force (empty without a skin).
  const QString& SkinSheet() const { return m_strSkinSheet; }

  // ---- commands ----
  using Handler = std::function<void()>;
  using UpdateRule = std::function<ToolCommandState()>;
  // Adds command id to the table (and returns its action; it is put in no menu or toolbar).
  QAction* AddCommand(UINT id, const QString& text, Handler handler, UpdateRule update = {}, bool checkable = false);
  QAction* Action(UINT id) const;
  // Runs a command as if its menu item was chosen (a disabled one cannot be). FALSE when the
  // command is unknown or disabled.
  BOOL OnCommand(UINT id);
  ToolCommandState GetCommandState(UINT id);
  // Runs every update rule and applies the results; also runs by itself a few times a second.
  void UpdateCommandUI();

  // The help command (F1 anywhere in the window); the caller puts it in its menu.
  static constexpr UINT kHelpCommand = 57670;
  QAction* AddHelpCommand();
  // Opens the user guide "Velto.html" of the program's folder in the desktop's browser; when
  // that cannot be done, a message names the file.
  void OnHelp();

  // Members of the frame that the tools' Parts name.
  QString m_strStylesDir;
  int m_nSkin = kSkinOffice2007;
  int m_nToolbarStyle = kStyleOffice2003;

 private:
  void ApplySheets();
  void AddFollowingLine(const QString& text);

  std::unique_ptr<CFaceIni> m_face;
  // Lines (with the longer text each stands for) told before the log pane was made.
  std::vector<std::pair<QString, QString>> m_heldLog;
  CFlatLogListBox* m_wndLog = nullptr;
  QDockWidget* m_pLogPane = nullptr;
  QString m_strSkinSheet;
  int m_nPaintTheme = 2;
  int m_nDockingTheme = 2;
  struct Command {
    QAction* action = nullptr;
    Handler handler;
    UpdateRule update;
  };
  std::map<UINT, Command> m_commands;
};
