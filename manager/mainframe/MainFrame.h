// CMainFrame: the one main window of Quintaro: menus and toolbars built from one command table,
// the idle-time update rules, the status bar, the log pane "Event and Message", the tray icon,
// hide-to-tray, skins and toolbar styles from Face.ini, lock and exit behind the system password.
// Window thread only, except PostLogString and PostCommand, which any thread may call.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "TransmitControl.h"
#include "TrayIcon.h"
#include "WinTypes.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDockWidget;
class QLineEdit;
class QMenu;
class QToolBar;
class QStatusBar;
class CFlatLogListBox;
class CMonitorSheet;
class CPortRecord;
class QByteArray;
struct VeltoNetSetting;
class CQuintaroView;

namespace velto::ui {
class WindowTimers;
}

// Mouse messages of the tray icon, with their Windows values.
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT NIN_BALLOONSHOW = 0x0402;
constexpr UINT NIN_BALLOONUSERCLICK = 0x0405;

// What an update rule decided for one command.
struct CommandState {
  bool enabled = true;
  bool checked = false;
};

class CMainFrame : public QMainWindow, public ITransmitHost {
  Q_OBJECT

 public:
  // Reads Face.ini and applies skin and toolbar style (both keys are written back). A null tray
  // makes the real one (QtTrayIcon: its icon shows once the desktop has a notification area).
  explicit CMainFrame(std::unique_ptr<ITrayIcon> tray = nullptr);
  ~CMainFrame() override;

  // Builds the shell (MainFrameBars.cpp) and the device list view. 0, or -1 when a part cannot be made (the start
  // then ends). Sets g_pMainFrame at its end.
  int OnCreate();

  // One line "<local date and time>  <text>"; the 21st line empties the pane first.
  void AddLog(const QString& text);
  // A line of the start (held until the pane existed): it stays above the lines of the run, which
  // neither count it nor sweep it, for as long as the window lives (the first kStartNotesKept; any
  // more are lines of the run). A detail opens from the line (CFlatLogListBox::OpenLine).
  void AddStartNote(const QString& text, const QString& detail = {});
  static constexpr int kLogLines = 20;
  static constexpr int kStartNotesKept = 10;
  void AddLogString(UINT stringId);
  // Any thread: the line is added later on the window thread; the caller never waits.
  void PostLogString(UINT stringId);

  // Runs a command as if its menu item was chosen (its update rule is checked first, as a
  // disabled item cannot be chosen). FALSE when the command is unknown or disabled.
  BOOL OnCommand(UINT id);
  // Any thread: the command runs later on the window thread (PostMessage of WM_COMMAND).
  void PostCommand(UINT id);
  // Runs every update rule now and applies the results to menus, toolbars and controls; the
  // frame does this itself whenever the event loop goes idle.
  void UpdateCommandUI();
  // The state the update rule of id gives right now.
  CommandState GetCommandState(UINT id);

  // Tray icon notification (mouse message of the icon); 1 handled, 0 not.
  int OnTrayNotify(UINT message);
  void OnShowMainframe();
  // True while the window is hidden in the tray.
  bool IsHiddenInTray() const { return m_bHiddenInTray; }
  // Hides the window in the tray; without a tray icon the window is minimised instead, so that it can
  // always be found again.
  void HideToTray();
  // Every few seconds: takes up a notification area that appeared since, and brings the window
  // back from one that went away while the window was hidden in it.
  void OnTrayPoll();

  // Shows the window at start: at the size the user left it, or first at a size that shows every
  // toolbar item, maximised unless the user had left it otherwise.
  void ShowAtStart();
  // The smallest window size that shows every item of both toolbars.
  QSize FirstSize() const;

  void SetSkin(int n);
  void SetToolbarStyle(int n);
  QString GetStylesFolder() const;
  // The command-bar paint theme now in force (0 Office 2000, 1 Office XP, 2 Office 2003, 3 Win XP).
  int PaintTheme() const { return m_nPaintTheme; }
  int DockingTheme() const { return m_nDockingTheme; }

  void OnImportConfig();
  void OnExportConfig();
  void OnSystemPassword();
  void OnHelp();
  void OnAppExit();
  void OnLockSystem();
  void OnUnlockSystem();
  void OnPriorityHigh();
  void OnPriorityNormal();
  void OnPriorityLow();
  void OnShowSendReceive();
  void OnViewToolbar();
  void OnMapAllExecute();
  void OnComExecute();
  void OnComDropDown();
  void OnAutoRunExecute();

  // Device commands (DeviceCommands.cpp).
  void OnSearchDevice();
  void OnSetting();
  void OnQuickSetting();
  void OnDefaultSetting();
  void OnBatchSetting();
  void OnQueryStatus();
  void OnResetDevice();
  void OnWebPassword();
  void OnDeleteDevice();
  void OnManualAdd();
  void OnServerDevices();
  void OnStartMonitor();
  void OnMonitorSetting();
  // The PC's address that quick setting gives the devices to dial (GetLocalIPAddress when null);
  // tests put their own in place of the PC's.
  std::function<BOOL(char* buffer, int length)> m_fnLocalAddress;

  // Transmission (the work is CTransmitControl's, manager/bridge).
  void OnStartTransmit() { m_transmit.OnStartTransmit(); }
  void OnStopTransmit() { m_transmit.OnStopTransmit(); }
  void ConnectServerDevices() { m_transmit.ConnectServerDevices(); }
  void OnTimer(UINT id);
  BOOL IsTransmitting() const { return m_transmit.IsTransmitting(); }
  CTransmitControl& Transmission() { return m_transmit; }
  velto::ui::WindowTimers& Timers() { return *m_timers; }

  // ITransmitHost.
  void AddLogString(const std::string& text) override;
  UINT SetTimer(UINT id, UINT milliseconds) override;
  void KillTimer(UINT id) override;
  int LocalPort() override;
  std::vector<std::string> ServerList() override;
  bool ShowSendReceiveIcon() override;
  int MapAllComNumber() override;
  void ShowError(const std::string& text) override;

  // Widgets, for the view, the dialogs and tests.
  CQuintaroView* View() const { return m_pView; }
  CFlatLogListBox* LogList() const { return m_wndLog; }
  QDockWidget* LogPane() const { return m_pLogPane; }
  QToolBar* MainToolBar() const { return m_pToolBar128; }
  QToolBar* ConfigToolBar() const { return m_pToolBar129; }
  QLineEdit* PortEdit() const { return m_pPortEdit; }
  QComboBox* ComCombo() const { return m_pComCombo; }
  QCheckBox* MapAllBox() const { return m_pMapAllBox; }
  QCheckBox* AutoRunBox() const { return m_pAutoRunBox; }
  QMenu* TrayMenu() const { return m_pTrayMenu; }
  QAction* Action(UINT id) const;

  // Members of the Parts that other units read or set.
  int m_nSkinStyle = 0;
  int m_nToolbarStyle = 0;
  int m_bExitConfirmed = 0;
  int m_bLocked = 0;
  CMonitorSheet* m_pMonitorSheet = nullptr;
  // Commands still running (a modal dialog or sheet keeps its command on the stack): a confirmed
  // Exit closes the window only after the last of them ended.
  int m_nModalCommands = 0;
  bool m_bClosePending = false;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Command;
  // Counts one running command for as long as it lives.
  class ModalCommand {
   public:
    explicit ModalCommand(CMainFrame& frame);
    ~ModalCommand();
    ModalCommand(const ModalCommand&) = delete;
    ModalCommand& operator=(const ModalCommand&) = delete;

   private:
    CMainFrame& m_frame;
  };
  void BuildCommandTable();
  void BuildMenus();
  void BuildToolBars();
  void BuildLogPane();
  void BuildStatusBar();
  QAction* MakeAction(UINT id, const QString& text);
  // The menu text of a command in the table.
  QString CommandText(UINT id) const;
  void ScheduleUpdate();
  // The listening-port edit's text becomes the port, or the edit shows the port again and the
  // log says why. Every command runs after this, so it never sees a port the edit no longer shows.
  void CommitPortEdit();
  void SaveWindowSize();
  // Update rules of the device commands.
  CommandState UpdateOneConfigurableDevice();
  CommandState UpdateBatchSetting();
  CommandState UpdateDeleteDevice();
  CommandState UpdateStartMonitor();
  bool LoginAs(UINT captionId);
  void SetPriority(int value);
  // After a write of settings: its log line; on success the row's name and reported address.
  void ReportWritten(CPortRecord* row, const QByteArray& mac, bool ok, const VeltoNetSetting& net);
  void ApplyStyleSheet();
  // The pane's form of a line (date, time, two blanks, text), copied to standard error with
  // VELTO_LOG_ECHO.
  QString StampedLine(const QString& text) const;
  void AddLogLine(const QString& text, const QString& detail, bool startNote);

  CTransmitControl m_transmit{*this};
  std::unique_ptr<velto::ui::WindowTimers> m_timers;
  std::unique_ptr<ITrayIcon> m_trayIcon;
  std::map<UINT, std::unique_ptr<Command>> m_commands;
  std::map<UINT, QAction*> m_actions;
  CQuintaroView* m_pView = nullptr;
  CFlatLogListBox* m_wndLog = nullptr;
  QDockWidget* m_pLogPane = nullptr;
  QToolBar* m_pToolBar128 = nullptr;
  QToolBar* m_pToolBar129 = nullptr;
  QLineEdit* m_pPortEdit = nullptr;
  QComboBox* m_pComCombo = nullptr;
  QCheckBox* m_pMapAllBox = nullptr;
  QCheckBox* m_pAutoRunBox = nullptr;
  QMenu* m_pTrayMenu = nullptr;
  int m_nPaintTheme = 2;
  int m_nDockingTheme = 2;
  bool m_bHiddenInTray = false;
  bool m_bWasMaximized = false;  // in the last state that was not minimised
  bool m_bUpdatePending = false;
  // The driver could not list the COM numbers: no refill on every update, only on opening the list.
  bool m_bComListFailed = false;
  bool m_bUpdateJustRan = false;
  bool m_bDestroying = false;
  bool m_bShownAtStart = false;
  int m_nStartNotes = 0;  // the first lines of the log pane, kept above the lines of the run
};

// The main window while it exists: set when it is created, cleared when it goes away.
extern CMainFrame* g_pMainFrame;
CMainFrame* GetMainFrame();
