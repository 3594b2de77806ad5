// The application object of Quintaro: start-up checks, the configuration store (config.ini,
// name.dat, model.dat, import and export, the system password) and the orderly exit.
// Everything here runs on the window thread; no member is guarded by a lock.
//
// Other parts of the program read and change the configuration members directly (as the rest of
// the program is written against them) and call the Save* operations afterwards:
//   theApp.m_nLocalPort = port; theApp.SaveGeneralSettings(theApp.GetConfigIni());
#pragma once

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "IniAccount.h"
#include "IniFile.h"
#include "LineNotes.h"
#include "PasswordAccess.h"
#include "Resource.h"
#include "StoredFile.h"
#include "TellOnce.h"
#include "WinTypes.h"

class QLockFile;
class QLocalServer;

// Priority classes accepted in [General] "Priority"; anything else becomes 128.
constexpr int PRIORITY_NORMAL = 32;
constexpr int PRIORITY_HIGH = 128;
constexpr int PRIORITY_ABOVE_NORMAL = 32768;

// The application title: the single-instance name and the window property of the main window.
inline constexpr const char* kAppTitle = "Varessa";

class CQuintaroApp {
 public:
  CQuintaroApp();
  virtual ~CQuintaroApp();
  CQuintaroApp(const CQuintaroApp&) = delete;
  CQuintaroApp& operator=(const CQuintaroApp&) = delete;

  // Start-up in the documented order; false ends the program (ExitInstance still runs).
  virtual BOOL InitInstance();
  // Saves the configuration (only when its files were named), cancels delay compensation and
  // gives up the single-instance lock. Returns the exit code.
  virtual int ExitInstance();
  // InitInstance, the event loop when it succeeded, then ExitInstance; also on SIGTERM, SIGINT,
  // SIGHUP and the end of the desktop session. Needs a QApplication.
  int Run();

  void OnAppAbout();

  // The end of the session or a termination signal: every running loop (modal ones too) ends and
  // the exit steps run; a start still under way does not enter the main loop.
  void RequestTermination();

  // ---- configuration (config.ini [General], [Server], [COM Map]; name.dat; model.dat) ----
  // Every write through it (a single key, the queued [COM Map] rows, the whole save) goes by one
  // record of config.ini (CIniFile::WriteWatch): a version that changed since the program read or
  // wrote it is kept aside as config.ini.changed (numbered) and named in the log before the write;
  // a write that fails, or that the start ruled out, is told once per reason.
  CIniFile& GetConfigIni() { return m_iniConfig; }
  // Names config.ini and configbak.ini in the program folder (start step 8); until then every save
  // writes nothing.
  void NameConfigFiles();
  std::string GetConfigFilePath() const;        // program folder + "config.ini"
  std::string GetBackupConfigFilePath() const;  // program folder + "configbak.ini"

  // The Save* operations return false when a write failed (the Parts' callers may ignore it).
  void LoadGeneralSettings(CIniFile& ini);
  bool SaveGeneralSettings(CIniFile& ini);
  void LoadServerList(CIniFile& ini);
  bool SaveServerList(CIniFile& ini);
  // Rows the rules refuse (see CComMapRules) are left out, each with why by its line number in
  // refused when it is given (the caller tells them), else one log line each
  // (config_ini::RefusedRowNote). A line of the section that is no key (IniAccount.h: one the
  // account does not take, such as a comment holding half a UTF-16 surrogate pair) is no row: it is
  // left out too, and named as the account names any line it does not take (by the caller's notes
  // when refused is given, else config_ini::UntakenLineNote). Blank and comment lines pass in
  // silence. A [COM Map] that stands twice is read as one. Returns the number of lines left out.
  int LoadComMap(CIniFile& ini, std::map<int, std::string>* refused = nullptr);
  // Writes the rows ComMapRowsToWrite gives for the whole map.
  bool SaveComMap(CIniFile& ini);
  // The entries of m_mapComMap named by keys (all of them when keys is null) that the next start
  // takes (CComMapRules::Taken), in the order the save writes them: every write of [COM Map] rows
  // writes only these. An entry the start would leave out is told once and written nowhere.
  std::vector<std::pair<std::string, int>> ComMapRowsToWrite(const std::set<std::string>* keys);
  // The save: the text of the configuration, in the encoding config.ini was read in, goes to
  // configbak.ini (a copy each save writes first; one that cannot be written is told once with the
  // reason, and config.ini is saved all the same), then to config.ini through GetConfigIni's
  // record. Nothing is removed for either. Nothing happens before the files are named
  // (InitInstance step 8). True when config.ini now holds the configuration.
  bool SaveConfig();
  // The text the save writes for the configuration as it is now (SaveGeneralSettings,
  // SaveServerList and SaveComMap on a text in memory).
  std::string ConfigText();

  // Start step 9 for config.ini, from one read of it: [General], [Server] and [COM Map]. The line
  // account alone says what a line is (a line it cannot take, for a byte no text holds or any
  // other reason, costs that line only). Every line is accounted for: a line that is not blank, a
  // comment, the header of a section read here, or a key or row that the save writes back in the
  // same section with the same value is named with its number and why, in line order: the first
  // kNotesShown in the log, then one line (LogNote) that counts them all, names the kept copy and
  // carries the whole list (the first kNotesKept in full, the rest counted); config.ini is then
  // copied aside (config.ini.damaged, or the next free numbered name) before anything rewrites
  // it; when no copy can be made, no write of this run replaces it. One that cannot be read
  // (another user's, a FIFO, a device, a folder, a link to one, larger than 4 MiB) is named with
  // the reason; the settings start from their defaults and no write of this run replaces it.
  void LoadConfigFile();
  // The notes of config.ini's lines shown in the log pane itself, and those kept in full in the
  // whole list: one rule with Face.ini's (LineNotes).
  static constexpr std::size_t kNotesShown = velto::LineNotes::kShown;
  static constexpr std::size_t kNotesKept = velto::LineNotes::kKept;
  // Each load adds the entries of the file to the table (the Search reloads name.dat). Of a
  // damaged file the entries before the damage are loaded; of a file with bytes after its last
  // entry, all entries. Either is kept aside as name.dat.damaged / model.dat.damaged (so the next
  // save, which writes the table alone, cannot lose it) and told in the log, once per version;
  // when no copy can be kept, no save replaces it. An absent file is no error. A file that is
  // there but cannot be read (no rights, a FIFO, a device, too large) is named in the log with the
  // reason, once per run, and no save replaces it until a load reads it: what it holds was never
  // taken into what a save would write. False when the file was not taken whole.
  bool LoadNameTable();
  // A save writes the whole table. A version of the file that changed since the program last read
  // or wrote it (edited by hand while the program ran) is kept aside first (name.dat.changed,
  // named in the log), then the save goes on. A write that fails for a reason waiting cannot mend
  // (velto::LastingFailure: read-only, a link that leads nowhere, not a file) is told once per
  // reason and not tried again (the next change tries once more); one that fails for a passing
  // reason (no room, no descriptor) keeps the table queued and is tried again every second, told
  // once, and once more when it is written.
  bool SaveNameTable();
  bool LoadModelTable();
  bool SaveModelTable();
  std::string GetNameTablePath() const;  // program folder + "name.dat"
  // Rows that devices add one by one write their [COM Map] entry of config.ini and model.dat a
  // moment later, together: a burst of new devices costs one write of each file, not one per
  // device. FlushQueuedSaves writes what waits at once (ExitInstance does). A write that fails
  // for a passing reason (no descriptor or disk space left) keeps what it had to write and is tried
  // again a moment later, until it succeeds; the log says so once, and once more when it
  // succeeded. One that waiting cannot mend is told once and not tried again. Window thread.
  void QueueComMapSave(const std::string& portKey);
  void QueueModelTableSave();
  void FlushQueuedSaves();
  void ScheduleQueuedSaves();
  static constexpr int kQueuedSaveDelayMs = 1000;
  std::string GetModelTablePath() const;  // program folder + "model.dat"

  // 1 when the configuration was imported, else 0 (".rkc" or ".ini", letter case counts);
  // kImportedInPart when entries that config.ini cannot hold were left out (each named in the log).
  static constexpr int kImportedInPart = 2;
  int ImportConfig(const std::string& path);
  int ImportRkcConfig(const std::string& path);
  int ImportIniConfig(const std::string& path);
  // Nonzero when config.ini is at the path afterwards.
  int ExportConfig(const std::string& path);

  // ---- system password (profile "Quintaro"\"Varessa", section "System", value "Pwd") ----
  // False (and a line in the log) when the digest or the profile write failed: the old
  // password is still in force then.
  bool SetPassword(const std::string& text);
  bool HasPassword();
  bool CheckPassword(const std::string& text);

  // ---- members, mirrored in config.ini [General] ----
  int m_nLocalPort = 8000;
  int m_bMapToOneVcom = 0;
  int m_nVcomNum = 0;
  int m_nPriority = PRIORITY_HIGH;
  int m_nDelayMethod = 0;
  int m_nDelayTime = 0;
  int m_nMonitorLimit = 1000;
  int m_bShowSendReceiveIcon = 0;
  std::map<std::string, int> m_mapComMap;              // PortKey "MAC+channel" -> virtual COM number
  std::map<int, std::string> m_mapServers;             // index -> "IP:port"
  std::map<std::string, std::string> m_mapDeviceName;  // MAC text -> device name
  std::map<std::string, DWORD> m_mapDeviceModel;       // MAC text -> model id
  std::set<std::string> m_queuedComMapKeys;            // [COM Map] entries waiting for FlushQueuedSaves
  bool m_bFlushScheduled = false;
  bool m_bFlushing = false;           // FlushQueuedSaves runs
  bool m_bComMapSaveFailed = false;  // the last queued write of [COM Map] failed
  // Where the saves of one table file stand.
  struct TableSaves {
    bool queued = false;    // a save waits for FlushQueuedSaves (a model a device reported, a passing failure)
    bool retrying = false;  // the last save failed for a passing reason, was told, and is tried again
    bool failed = false;    // the last save failed: the next one that works says so
  };
  TableSaves m_nameTableSaves;
  TableSaves m_modelTableSaves;
  bool m_bNameTableUnread = false;       // name.dat is there but could not be read (or kept aside)
  bool m_bModelTableUnread = false;      // model.dat the same
  // What the program knows of one table file's versions between its reads and writes.
  struct TableFileVersions {
    // The version the program last read or wrote: a save keeps any other version aside first
    // (name.dat.changed), as it would be lost unseen.
    velto::FileStamp seen;
    // The last version found damaged or with bytes after its table, told and kept aside (or not
    // keepable: judgedKept false); a reload of that same version (each Search reloads name.dat)
    // neither copies nor tells it again.
    velto::FileStamp judged;
    bool judgedKept = false;
  };
  TableFileVersions m_nameTableVersions;
  TableFileVersions m_modelTableVersions;
  // The files and reasons told in this run (a file that cannot be read is told once, however
  // often it is read again).
  velto::TellOnce m_told;

  // The main window once the start made it (null before, and once it is gone).
  QWidget* GetMainWnd() const;
  // "Velto.chm" in the program folder, from step 7 on.
  std::string m_strHelpFile;

  // ---- what the start needs from the rest of the program ----
  // The program (manager/main.cpp) wires these to the driver interface, the link library, the main
  // window, the device list and the bridge; tests put recorders here. An empty hook is skipped,
  // except that an empty isDriverReady counts as a missing driver and an empty createMainWindow
  // ends the start.
  struct StartHooks {
    // The driver is open (IsVirtualComDriverReady).
    std::function<bool()> isDriverReady;
    // InstallVirtualComDriver (results 0..4).
    std::function<int()> installDriver;
    // Why the last driver check or installation failed (GetLastFailureText); empty when not known.
    std::function<std::string()> failureText;
    // Makes the main window with its document and view; null ends the start.
    std::function<QWidget*()> createMainWindow;
    // Posts a command id to the main window's queue.
    std::function<void(QWidget*, int)> postCommand;
    // Binds the link library (SetSocket(0), SetCallback with the bridge's callbacks).
    std::function<void()> bindLinkLibrary;
    // Delay compensation at start and at exit.
    std::function<void(int method, int ms)> applyDelayCompensation;
    std::function<void()> cancelDelayCompensation;
    // After a loop that ended without the main window's own final close (a signal, the end of the
    // session): closes it for good, so that transmission stops before the exit steps (default:
    // deletes it).
    std::function<void(QWidget*)> finalClose;
    // Shows the main window (default: maximised).
    std::function<void(QWidget*)> showMainWindow;
    // After an import: the device list rebuilds its rows from m_mapComMap and refreshes.
    std::function<void()> rebuildDeviceList;
    // A line for the log pane (default: standard error).
    std::function<void(const std::string&)> log;
    // A line of the start, held until the main window exists: the log pane keeps it for the run.
    // detail, when not empty, is the longer text the line stands for (the whole list of the lines
    // of config.ini not taken as written), which the pane opens from the line. Default: log, and
    // the detail after the line.
    std::function<void(const std::string& text, const std::string& detail)> startNote;
    // Windows 2000 or later (default: GetVersionEx says NT 5 or later).
    std::function<bool()> isWindows2000OrLater;
    // Milliseconds to wait after an installation (1000).
    int installSettleMs = 1000;
  };
  StartHooks m_hooks;

  // A line for the log pane through m_hooks.log (standard error without one). During the start
  // the lines are held until the main window (and its log pane) exists, and then go to
  // m_hooks.startNote.
  void Log(const std::string& text) const;
  // The same, for a line that stands for a longer text (StartHooks::startNote).
  void LogNote(const std::string& text, const std::string& detail) const;
  // From now on what the files the program keeps tell (StoredReport.h: a write cut short and taken
  // back, a hive that cannot be used or written, the volatile one made anew), whoever reads them,
  // reaches this application's log: at once on the window thread, posted to it from another; held
  // with the start's other lines until the log pane exists. Until the application object goes.
  void TakeFileReports();
  // The hives of the system root that cannot be used and are kept for good (machine.reg,
  // user.reg): told in a message box with what the user can do. The stored files' report has told
  // each in the log. True when there was nothing to tell.
  bool ReportDamagedRegistry();

  // How far the last InitInstance got (tests read it): the number of the last step begun.
  int m_nStartStep = 0;

 protected:
  bool CheckSingleInstance();
  // False, with the reason in the log and a box, when the system root is refused.
  bool CheckSystemRoot();
  bool CheckDriver();
  bool Login();
  void AutoStart();
  void RaiseMainWindow();
  void CloseMainWindowForGood();

  bool m_bHoldsSingleInstance = false;  // stands for m_hSingleInstance
  std::unique_ptr<QLockFile> m_singleInstanceLock;
  std::unique_ptr<QLocalServer> m_singleInstanceServer;
  CIniFile m_iniConfig;
  CIniFile m_iniBackup;
  // The record every write of config.ini goes by (GetConfigIni).
  std::shared_ptr<CIniFile::WriteWatch> m_configWatch;
  // How config.ini was written when the start read it (its encoding and byte-order mark): the
  // save writes it back so.
  velto::ini::Account m_configForm;
  bool m_bTerminationRequested = false;
  QPointer<QWidget> m_pMainWnd;

 private:
  // What a write of config.ini did that the user must know (CIniFile::WriteWatch::told): each
  // line says where an edit made while the program runs is now, and that it is not used.
  void TellConfigWrite(const CIniFile::WriteWatch::Told& told);
  // The table files whose saves wait (a model a device reported, a passing failure), saved now as
  // SaveNameTable and SaveModelTable save; true when none waits any more.
  bool SaveQueuedTables();
  // Lets held log lines go (in order) and stops holding.
  void ReleaseHeldLog();
  // Hands one line to the hooks: a line of the start to startNote, any other to log.
  void Deliver(const std::string& text, const std::string& detail, bool ofTheStart) const;
  mutable bool m_bHoldLog = false;
  mutable std::vector<std::pair<std::string, std::string>> m_heldLog;  // text, detail
};

extern CQuintaroApp theApp;

// Field index (0-based) of string-table text id, split at separator; the last field runs to the
// end. A missing or empty string, a negative index or one beyond the last field give "" and FALSE.
BOOL LoadResSubString(std::string& out, UINT id, int index, char separator);

// theApp.Log(text).
void AppLog(const std::string& text);

// theApp's system password, as the password dialogs are given it.
PasswordCheck AppPasswordCheck();
PasswordStore AppPasswordStore();
