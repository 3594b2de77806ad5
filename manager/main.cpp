// Quintaro: the manager program. main() makes the Qt application, wires the application object
// to the rest of the program (driver, link library, main window, device list, log) and runs it.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "DelayCompensation.h"
#include "LinkCallbacks.h"
#include "MainFrame.h"
#include "Ombrelis.h"
#include "Pivenna.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "VirtualComManager.h"
#include "Resource.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  char c = 1;
  // Only async-signal-safe work here; the loop picks the byte up.
  (void)!::write(g_signalPipe[1], &c, 1);
}

// SIGTERM, SIGINT and SIGHUP end the event loop, so that the exit steps (configuration save on)
// run as at the end of a Windows session.
void InstallTerminationHandlers() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char c;
    (void)!::read(g_signalPipe[0], &c, 1);
    theApp.RequestTermination();
  });
  struct sigaction sa = {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void WireApplication(CQuintaroApp& app) {
  CQuintaroApp::StartHooks& h = app.m_hooks;
  h.isDriverReady = [] { return IsVirtualComDriverReady() != 0; };
  h.installDriver = [] { return InstallVirtualComDriver(); };
  h.bindLinkLibrary = [] {
    SetSocket(0);
    SetCallback(OnLinkConnected, OnLinkClosed, OnLinkError, nullptr, OnLinkData, nullptr);
  };
  h.createMainWindow = []() -> QWidget* {
    auto* frame = new CMainFrame;
    if (frame->OnCreate() != 0) {
      delete frame;
      return nullptr;
    }
    return frame;
  };
  h.finalClose = [](QWidget* w) {
    delete w;
    // Whatever the frame left running: no reader thread may outlive the exit steps.
    StopVirtualComThreads();
    DeleteAllVirtualComManagers();
  };
  h.postCommand = [](QWidget* w, int id) {
    if (auto* frame = qobject_cast<CMainFrame*>(w)) frame->PostCommand(static_cast<UINT>(id));
  };
  h.applyDelayCompensation = [](int method, int ms) {
    ApplyDelayCompensation(method, static_cast<DWORD>(ms));
  };
  h.cancelDelayCompensation = [] { CancelDelayCompensation(); };
  h.rebuildDeviceList = [] {
    if (CQuintaroView* view = GetMainView()) {
      view->RebuildRecords();
      view->UpdateVirtualComColumn();
      view->RefreshList();
    }
  };
  h.log = [](const std::string& text) {
    if (CMainFrame* frame = GetMainFrame())
      frame->AddLog(QString::fromStdString(text));
    else
      std::fprintf(stderr, "%s\n", text.c_str());
  };
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication qtApp(argc, argv);
  QApplication::setApplicationName(kAppTitle);
  InstallQuintaroStrings();
  InstallTerminationHandlers();
  WireApplication(theApp);
  return theApp.Run();
}
