#include "QuintaroApp.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <cstdio>
#include <cstring>

#include "AboutDlg.h"
#include "AppDir.h"
#include "AutoRun.h"
#include "LoginDlg.h"
#include "MessageBox.h"
#include "OsVersion.h"
#include "PostMessage.h"
#include "ProcessPriority.h"
#include "Registry.h"
#include "StoredReport.h"
#include "StaticOrder.h"
#include "StringTable.h"
#include "SystemRoot.h"

CQuintaroApp theApp QUINTARO_STATIC_ORDER(5);

namespace {

// Where the running instance listens for a second start; under the system root, so that
// separate roots (tests, demos) never see each other.
std::string InstanceChannelPath() { return velto::SystemPath(std::string("run/") + kAppTitle); }
std::string InstanceLockPath() { return velto::SystemPath(std::string("run/") + kAppTitle + ".lock"); }

bool DefaultIsWindows2000OrLater() {
  OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionEx(&info)) return false;
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 5;
}

void RegisterDocumentType() {
  // The shell opens ".rkc" files with this program, as the document template registers on start.
  const std::string exe = GetModuleFileName();
  auto setDefault = [](const char* subKey, const std::string& text) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
      return;
    RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
  };
  setDefault(".rkc", "Quintaro.Document");
  setDefault("Quintaro.Document", "Quintaro.Document");
  setDefault("Quintaro.Document\\DefaultIcon", exe + ",1");
  setDefault("Quintaro.Document\\shell\\open\\command", "\"" + exe + "\" \"%1\"");
}

// What a user can do about a hive that cannot be used, and what it costs.
std::string DamagedHiveAdvice(const velto::RegistryFileProblem& problem) {
  if (problem.hive == velto::RegistryHive::User) {
    return "It holds the system password and the automatic start (the Run value); it is left as it is. "
           "Until it is " +
           std::string(problem.unreadable ? "readable again" : "repaired") +
           " or moved aside, no password is accepted at the login. Moving it aside loses the password "
           "and the automatic start; both can then be set again.";
  }
  return "It holds the installation of the virtual serial port driver and its ports; it is left as it is. " +
         std::string(problem.unreadable ? "Make it readable again" : "Repair it") +
         ", or move it aside and install the driver again with Drevlin.";
}

// The application whose log takes the stored files' reports (TakeFileReports); window thread.
const CQuintaroApp* g_fileLog = nullptr;

void LogFileReport(const std::string& text) {
  if (g_fileLog != nullptr)
    g_fileLog->Log(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

CQuintaroApp::CQuintaroApp() : m_configWatch(std::make_shared<CIniFile::WriteWatch>()) {
  m_hooks.isWindows2000OrLater = DefaultIsWindows2000OrLater;
  m_hooks.showMainWindow = [](QWidget* w) { w->showMaximized(); };
  m_configWatch->told = [this](const CIniFile::WriteWatch::Told& told) { TellConfigWrite(told); };
  m_iniConfig.SetWriteWatch(m_configWatch);
}

CQuintaroApp::~CQuintaroApp() {
  if (g_fileLog == this) {
    g_fileLog = nullptr;
    velto::SetStoredFileReport(nullptr);
  }
}

QWidget* CQuintaroApp::GetMainWnd() const { return m_pMainWnd.data(); }

void CQuintaroApp::Log(const std::string& text) const { LogNote(text, {}); }

void CQuintaroApp::LogNote(const std::string& text, const std::string& detail) const {
  if (m_bHoldLog)
    m_heldLog.emplace_back(text, detail);
  else
    Deliver(text, detail, false);
}

void CQuintaroApp::Deliver(const std::string& text, const std::string& detail, bool ofTheStart) const {
  if (ofTheStart && m_hooks.startNote) {
    m_hooks.startNote(text, detail);
    return;
  }
  // Without a pane the longer text follows its line: standard error has no line to open it from.
  const auto put = [this](const std::string& line) {
    if (m_hooks.log)
      m_hooks.log(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  };
  put(text);
  if (!detail.empty()) put(detail);
}

void AppLog(const std::string& text) { theApp.Log(text); }

void CQuintaroApp::ReleaseHeldLog() {
  m_bHoldLog = false;
  std::vector<std::pair<std::string, std::string>> held;
  held.swap(m_heldLog);
  for (const auto& [text, detail] : held) Deliver(text, detail, true);
}

void CQuintaroApp::TakeFileReports() {
  g_fileLog = this;
  // Told from a thread of the bridge too (the driver watch's look at the device store, a setting
  // command reading the model catalogue).
  velto::SetStoredFileReport(
      [](const std::string& text) { velto::ui::RunOnWindowThread([text] { LogFileReport(text); }); });
}

bool CQuintaroApp::ReportDamagedRegistry() {
  // Each file is told in the log by the registry's report as it is found; the box says what the
  // user can do about the hives the program keeps for good. The volatile one is no such hive:
  // the driver host keeps it aside and makes it anew when it starts, as Windows' boot does.
  std::string text;
  for (const velto::RegistryFileProblem& problem : velto::DamagedRegistryFiles()) {
    if (problem.hive == velto::RegistryHive::Hardware) continue;
    text += "\n\n" + problem.Text() + ".\n" + DamagedHiveAdvice(problem);
  }
  if (text.empty()) return true;
  velto::ui::AfxMessageBox(QString::fromStdString("Part of the registry of the system cannot be used." + text),
                           MB_OK | MB_ICONERROR);
  return false;
}

BOOL CQuintaroApp::InitInstance() {
  // Lines of the start reach the log pane once it exists; a start that ends before lets them go
  // wherever the log goes then.
  m_bHoldLog = true;
  struct LogRelease {
    CQuintaroApp& app;
    ~LogRelease() {
      if (app.m_bHoldLog) app.ReleaseHeldLog();
    }
  } release{*this};
  // Before anything reads a file the program keeps: what a read tells is a line of the start.
  TakeFileReports();

  m_nStartStep = 1;
  if (!m_hooks.isWindows2000OrLater || !m_hooks.isWindows2000OrLater()) {
    // The version is kept under the system root: a root that cannot be used hides it, and is
    // what the user must be told about, not an old Windows.
    if (CheckSystemRoot()) velto::ui::AfxMessageBox(IDS_WINDOWS_TOO_OLD);
    return FALSE;
  }

  m_nStartStep = 2;
  // Everything below lives under the system root: a refused one is told as it is, and nothing is
  // made inside it (not even the single-instance lock).
  if (!CheckSystemRoot()) return FALSE;
  if (!CheckSingleInstance()) return FALSE;

  // Steps 3 to 5 (common controls, OLE, the profile key) need nothing on this platform: Qt is
  // up already and the profile key is fixed ("Quintaro"\"Varessa").
  m_nStartStep = 6;
  ReportDamagedRegistry();
  if (!CheckDriver()) return FALSE;

  m_nStartStep = 7;
  m_strHelpFile = GetAppDir() + "Velto.chm";

  m_nStartStep = 8;
  NameConfigFiles();

  m_nStartStep = 9;
  LoadConfigFile();
  LoadNameTable();
  LoadModelTable();

  m_nStartStep = 10;
  SetPriorityClass(static_cast<DWORD>(m_nPriority));

  m_nStartStep = 11;
  if (m_hooks.bindLinkLibrary) m_hooks.bindLinkLibrary();

  m_nStartStep = 12;
  RegisterDocumentType();
  QWidget* frame = m_hooks.createMainWindow ? m_hooks.createMainWindow() : nullptr;
  if (!frame) return FALSE;
  m_pMainWnd = frame;
  ReleaseHeldLog();

  // Step 13: a file named on the command line would become the document, which imports nothing.
  m_nStartStep = 14;
  if (HasPassword() && !Login()) return FALSE;

  m_nStartStep = 15;
  if (m_hooks.applyDelayCompensation) m_hooks.applyDelayCompensation(m_nDelayMethod, m_nDelayTime);

  m_nStartStep = 16;
  if (m_pMainWnd && m_hooks.showMainWindow) m_hooks.showMainWindow(m_pMainWnd);

  m_nStartStep = 17;
  AutoStart();

  m_nStartStep = 18;
  return TRUE;
}

void CQuintaroApp::NameConfigFiles() {
  m_iniConfig.SetFileName(GetConfigFilePath());
  m_iniConfig.SetStoredKind(velto::StoredKind::ConfigIni);
  m_iniBackup.SetFileName(GetBackupConfigFilePath());
}

bool CQuintaroApp::CheckSingleInstance() {
  auto lock = std::make_unique<QLockFile>(QString::fromStdString(InstanceLockPath()));
  // Only a dead owner makes the lock stale; an instance that runs for days keeps it.
  lock->setStaleLockTime(0);
  if (lock->tryLock(0)) {
    // Owner-only as everything under the system root, whatever the umask made of them.
    constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QFile::setPermissions(QString::fromStdString(InstanceLockPath()), kOwnerOnly);
    m_singleInstanceLock = std::move(lock);
    m_bHoldsSingleInstance = true;
    auto server = std::make_unique<QLocalServer>();
    const QString name = QString::fromStdString(InstanceChannelPath());
    // What a dead instance left there goes; whatever else stands in its place is not ours to remove.
    velto::RemoveLeftSocket(InstanceChannelPath());
    if (server->listen(name)) {
      QFile::setPermissions(server->fullServerName(), kOwnerOnly);
      QLocalServer* raw = server.get();
      QObject::connect(raw, &QLocalServer::newConnection, raw, [this, raw] {
        while (QLocalSocket* peer = raw->nextPendingConnection()) {
          QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
          QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
            if (peer->readAll().contains("raise")) RaiseMainWindow();
          });
          if (peer->bytesAvailable() > 0 && peer->readAll().contains("raise")) RaiseMainWindow();
        }
      });
      m_singleInstanceServer = std::move(server);
    } else {
      Log("A second start cannot reach this instance: " + server->errorString().toStdString());
    }
    return true;
  }
  if (lock->error() != QLockFile::LockFailedError) {
    // The lock could not even be tried (no folder, no rights): run without one, as a start whose
    // semaphore could not be created does.
    Log("The single-instance lock is not available; going on without it.");
    return true;
  }
  // Another instance runs: ask it to come to the front, then end without touching any file.
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(InstanceChannelPath()));
  if (socket.waitForConnected(1000)) {
    socket.write("raise\n");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
  }
  return false;
}

void CQuintaroApp::RaiseMainWindow() {
  QWidget* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->property(kAppTitle).isValid()) {
      found = w;
      break;
    }
  }
  if (!found) return;
  // Back as it was left: a maximised window comes back maximised.
  if (found->isMinimized()) found->setWindowState(found->windowState() & ~Qt::WindowMinimized);
  if (!found->isVisible()) found->show();
  found->raise();
  found->activateWindow();
  if (QWidget* popup = QApplication::activeModalWidget()) {
    popup->raise();
    popup->activateWindow();
  }
}

bool CQuintaroApp::CheckSystemRoot() {
  std::string why;
  if (velto::SystemRootUsable(&why)) return true;
  Log(why);
  velto::ui::AfxMessageBox(QString::fromStdString(why), MB_OK | MB_ICONERROR);
  return false;
}

bool CQuintaroApp::CheckDriver() {
  if (m_hooks.isDriverReady && m_hooks.isDriverReady()) return true;
  // A driver that runs but refuses us is not a missing one: installing would not help.
  if (const std::string why = m_hooks.failureText ? m_hooks.failureText() : std::string(); !why.empty()) {
    Log(why);
    velto::ui::AfxMessageBox(QString::fromStdString(why), MB_OK | MB_ICONERROR);
    return false;
  }
  if (velto::ui::AfxMessageBox(IDS_INSTALL_DRIVER, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
  int result = m_hooks.installDriver ? m_hooks.installDriver() : 2;
  if (m_hooks.installSettleMs > 0) QThread::msleep(static_cast<unsigned long>(m_hooks.installSettleMs));
  const std::string why = m_hooks.failureText ? m_hooks.failureText() : std::string();
  // The start's lines reach the log pane when the window is made, or standard error when the start
  // ends before.
  const std::string from = " from the driver files in the program folder " + GetAppDir();
  switch (result) {
    case 0:
      if (m_hooks.isDriverReady && m_hooks.isDriverReady()) {
        Log("The virtual serial port driver (Virtual COM Driver) is installed" + from + ", and it runs.");
        return true;
      }
      Log("The virtual serial port driver is installed" + from + ", but it cannot be opened" +
          (why.empty() ? std::string() : " (" + why + ")") + "; Quintaro ends.");
      return false;
    case 1:
      Log("The virtual serial port driver is installed" + from + "; Windows must restart before it runs.");
      if (velto::ui::AfxMessageBox(IDS_RESTART_QUESTION, MB_YESNO | MB_ICONQUESTION) == IDYES) RestartComputer();
      return false;
    default: {
      QString text = velto::ui::LoadString(IDS_INSTALL_FAILED);
      const std::string reason = !why.empty() ? why
                                 : result == 3 ? "It counts as installed already, yet it cannot be opened."
                                 : result == 4 ? "There is no driver for this version of Windows."
                                               : "The installation gave no reason.";
      Log(text.toStdString() + " " + reason);
      if (!why.empty()) text += "\n\n" + QString::fromStdString(why);
      velto::ui::AfxMessageBox(text, MB_OK | MB_ICONERROR);
      return false;
    }
  }
}

bool CQuintaroApp::Login() {
  CLoginDlg dlg(AppPasswordCheck(), nullptr);
  dlg.SetCaption(velto::ui::LoadString(IDS_LOGIN).toStdString());
  return velto::ui::DoModal(dlg) == IDOK;
}

void CQuintaroApp::AutoStart() {
  if (RunValueNamesThisProgram(HKEY_CURRENT_USER) && m_hooks.postCommand && m_pMainWnd)
    m_hooks.postCommand(m_pMainWnd, ID_START_TRANSMIT);
}

int CQuintaroApp::ExitInstance() {
  FlushQueuedSaves();
  SaveConfig();
  if (m_nStartStep > 1 && m_hooks.cancelDelayCompensation) m_hooks.cancelDelayCompensation();
  m_singleInstanceServer.reset();
  if (m_singleInstanceLock) m_singleInstanceLock->unlock();
  m_singleInstanceLock.reset();
  m_bHoldsSingleInstance = false;
  return 0;
}

int CQuintaroApp::Run() {
  // A tray program: a closing dialog while the main window is hidden must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  // The end of the desktop session runs the exit steps from the configuration save on.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [this] { RequestTermination(); });
  if (!InitInstance()) {
    // A start that ends after its main window was made destroys it before the exit steps.
    CloseMainWindowForGood();
    return ExitInstance();
  }
  if (m_pMainWnd) QObject::connect(m_pMainWnd.data(), &QObject::destroyed, qApp, [] { QCoreApplication::exit(0); });
  if (!m_bTerminationRequested) QApplication::exec();
  // Ended by a signal or the session: the main window's final close stops transmitting.
  CloseMainWindowForGood();
  return ExitInstance();
}

void CQuintaroApp::CloseMainWindowForGood() {
  if (!m_pMainWnd) return;
  if (m_hooks.finalClose)
    m_hooks.finalClose(m_pMainWnd.data());
  else
    delete m_pMainWnd.data();
}

void CQuintaroApp::RequestTermination() {
  m_bTerminationRequested = true;
  // exit(), unlike quit(), also ends the modal loops and works before the main loop runs.
  QCoreApplication::exit(0);
}

void CQuintaroApp::OnAppAbout() {
  CAboutDlg dlg(nullptr);
  velto::ui::DoModal(dlg);
}

BOOL LoadResSubString(std::string& out, UINT id, int index, char separator) {
  out.clear();
  std::string text = velto::ui::LoadString(id).toStdString();
  if (text.empty() || index < 0) return FALSE;
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    std::size_t next = text.find(separator, start);
    if (next == std::string::npos) return FALSE;
    start = next + 1;
  }
  std::size_t end = text.find(separator, start);
  out = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return TRUE;
}
