/*
 * Fills the application's start hooks with lambdas that reach the driver interface, the link
 * library, the main frame, the device view and the delay compensation, so the application object
 * calls them without knowing those types. Hooks that are given a window act only when it is a
 * CMainFrame; log and startNote fall back to standard error while no main frame exists.
 */
#include "ApplicationWiring.h"

#include <cstdio>
#include <string>

#include "DelayCompensation.h"
#include "LinkCallbacks.h"
#include "MainFrame.h"
#include "Ombrelis.h"
#include "Pivenna.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "VirtualComManager.h"

void WireApplication(CQuintaroApp& app) {
  CQuintaroApp::StartHooks& h = app.m_hooks;
  h.isDriverReady = [] { return IsVirtualComDriverReady() != 0; };
  h.installDriver = [] { return InstallVirtualComDriver(); };
  h.failureText = [] { return std::string(GetLastFailureText()); };
  h.bindLinkLibrary = [] {
    SetSocket(0);
    SetCallback(OnLinkConnected, OnLinkClosed, OnLinkError, nullptr, OnLinkData, nullptr);
  };
  h.createMainWindow = []() -> QWidget* {
    auto* frame = new CMainFrame;
    // A nonzero OnCreate means the frame failed: it is deleted here, and the null result tells the
    // caller that no window exists.
    if (frame->OnCreate() != 0) {
      delete frame;
      return nullptr;
    }
    return frame;
  };
  h.showMainWindow = [](QWidget* w) {
    if (auto* frame = qobject_cast<CMainFrame*>(w)) frame->ShowAtStart();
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
  h.applyDelayCompensation = [](int method, int ms) { ApplyDelayCompensation(method, static_cast<DWORD>(ms)); };
  h.cancelDelayCompensation = [] { CancelDelayCompensation(); };
  // With no main view nothing happens; with one, the records are rebuilt first and the Virtual COM
  // column is updated after them.
  h.rebuildDeviceList = [] {
    if (CQuintaroView* view = GetMainView()) {
      view->RebuildRecords();
      view->UpdateVirtualComColumn();
    }
  };
  h.log = [](const std::string& text) {
    if (CMainFrame* frame = GetMainFrame())
      frame->AddLog(QString::fromStdString(text));
    else
      std::fprintf(stderr, "%s\n", text.c_str());
  };
  h.startNote = [](const std::string& text, const std::string& detail) {
    if (CMainFrame* frame = GetMainFrame()) {
      frame->AddStartNote(QString::fromStdString(text), QString::fromStdString(detail));
      return;
    }
    // A start that ended before its window: everything on standard error.
    std::fprintf(stderr, "%s\n", text.c_str());
    if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
  };
}

