// A temp system root and program folder per test, the application's configuration reset, the
// driver services answered by a table, and a main window made on demand.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest/QTest>

#include <QToolBar>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "AppDir.h"
#include "BridgeOps.h"
#include "FakeModels.h"
#include "IniFile.h"
#include "LinkCallbacks.h"
#include "MainFrame.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "TempSystemRoot.h"

// Test tray: Create always succeeds and records that it ran and the tooltip it got. IsAvailable
// answers from available, which a test sets to false to act as if there is no tray.
class FakeTray : public ITrayIcon {
 public:
  bool Create(CMainFrame*, const QString& tooltip, QMenu*) override {
    created = true;
    this->tooltip = tooltip;
    return true;
  }
  void SetVisible(bool) override {}
  bool IsAvailable() const override { return available; }
  bool created = false;
  bool available = true;
  QString tooltip;
};

class MainFrameFixture : public ::testing::Test {
 protected:
  // Order matters: the temp root comes first, and the program path and config.ini are then pointed
  // into it, so every file the frame writes lands under m_root. The theApp fields are reset
  // because theApp is global and keeps its state from one test to the next.
  void SetUp() override {
    m_tempRoot = std::make_unique<velto_test::TempSystemRoot>("velto-mainframe");
    m_root = m_tempRoot->Path();
    ASSERT_FALSE(m_root.empty());
    QDir().mkpath(QString::fromStdString(m_root + "/prog"));
    velto::SetModuleFileNameOverride(m_root + "/prog/Quintaro");
    theApp.GetConfigIni().SetFileName(m_root + "/prog/config.ini");
    theApp.m_nLocalPort = 8000;
    theApp.m_bMapToOneVcom = 0;
    theApp.m_nVcomNum = 0;
    theApp.m_bShowSendReceiveIcon = 1;
    theApp.m_mapComMap.clear();
    theApp.m_mapServers.clear();
    theApp.m_mapDeviceName.clear();
    theApp.m_mapDeviceModel.clear();
    // COM numbers 1..20 are usable virtual ports, 30 belongs to a real serial port.
    DriverOps s = RealDriverOps();
    s.GetComInfo = [](unsigned char* states, int count) {
      // Slot i stands for COM i+1, so only index 29 (COM30) is marked 0xFF and all other slots are
      // 0.
      for (int i = 0; i < count; ++i) states[i] = (i + 1 == 30) ? 0xFF : 0;
      return 1;
    };
    // Example: COM9 is used and virtual, COM30 is used but not virtual, and COM6 is neither.
    s.IsComNumUsed = [](int n) { return n == 30 || virtualPorts().count(n) ? 1 : 0; };
    s.IsVirtualCom = [](int n) { return virtualPorts().count(n) ? 1 : 0; };
    s.IsVirtualComV2 = [](int) { return 0; };
    s.GetMaxComNum = [] { return 255; };
    s.WaitDriverHostGone = nullptr;  // a fake driver never ends: nothing to watch
    SetDriverOps(s);
    SetLinkOps(LinkOpsWithModelSeven());
    CVirtualComItem::Choices().clear();
  }

  // m_frame is null here if the frame has already deleted itself, as the exit test's frame does.
  void TearDown() override {
    if (m_frame) {
      m_frame->m_bExitConfirmed = 1;
      m_frame->Transmission().m_bTransmitting = 0;
      delete m_frame.data();
    }
    // Flushes events the frame posted while the fake driver and link tables are still installed.
    QApplication::processEvents();
    SetDriverOps(RealDriverOps());
    SetLinkOps(RealLinkOps());
    velto::SetModuleFileNameOverride("");
    m_tempRoot.reset();
  }

  static std::set<int>& virtualPorts() {
    // Static so that the capture-less driver lambdas can reach it; all tests share this one set.
    static std::set<int> ports = {1, 2, 3, 4, 5, 9, 10};
    return ports;
  }

  CMainFrame* MakeFrame() {
    auto tray = std::make_unique<FakeTray>();
    // Keeps a raw pointer before the frame takes ownership; it is valid only while m_frame lives.
    m_tray = tray.get();
    m_frame = new CMainFrame(std::move(tray));
    EXPECT_EQ(m_frame->OnCreate(), 0);
    m_frame->showMaximized();
    return m_frame;
  }

  std::string ProgramFile(const char* name) const { return m_root + "/prog/" + name; }

  // Writes a PNG of the widget, at the size it has, when SCREENSHOTS names a folder.
  static void Screenshot(QWidget* widget, const char* name) {
    const char* dir = std::getenv("SCREENSHOTS");
    // Does nothing when SCREENSHOTS is unset or empty.
    if (!dir || !*dir) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QApplication::processEvents();
    widget->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }

  std::unique_ptr<velto_test::TempSystemRoot> m_tempRoot;
  std::string m_root;
  QPointer<CMainFrame> m_frame;
  FakeTray* m_tray = nullptr;
};
