// What the Lumivar tests share: a program folder, a frame made on demand, bounded waits that pump
// the window thread, the log, and screenshots.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <functional>
#include <string>

#include "AppDir.h"
#include "FlatLogListBox.h"
#include "LumivarView.h"
#include "MainFrame.h"
#include "ToolTestSupport.h"

class LumivarFixture : public ::testing::Test {
 protected:
  void UseProgramFolder(const std::string& folder) {
    QDir().mkpath(QString::fromStdString(folder));
    velto::SetModuleFileNameOverride(folder + "/Lumivar");
  }
  void TearDown() override {
    // The QPointer is null when no frame was made or it was already destroyed, and deleting null
    // does nothing.
    delete m_frame.data();
    // Runs events left over from the deleted frame before the next test starts.
    QApplication::processEvents();
    // Clears the override so a later test does not inherit this test's folder.
    velto::SetModuleFileNameOverride("");
  }
  CMainFrame* MakeFrame() {
    m_frame = new CMainFrame;
    // OnCreate must return 0, and processing events afterwards lets the frame finish showing
    // before the test uses it.
    EXPECT_EQ(m_frame->OnCreate(), 0);
    m_frame->show();
    QApplication::processEvents();
    return m_frame;
  }
  CLumivarView* View() const { return m_frame->View(); }
  static bool Pump(const std::function<bool()>& pred, int timeoutMs = tool_test::kWaitMs) {
    return tool_test::Pump(pred, timeoutMs);
  }
  bool Logged(const QString& text) const {
    for (int i = 0; i < m_frame->LogList()->count(); ++i)
      if (m_frame->LogList()->item(i)->text().endsWith(" : " + text)) return true;
    return false;
  }
  QStringList Ports() const {
    QStringList items;
    for (int i = 0; i < View()->m_comboCom->count(); ++i) items << View()->m_comboCom->itemText(i);
    return items;
  }
  static void Screenshot(QWidget* widget, const char* name) { tool_test::Screenshot(widget, name); }
  QPointer<CMainFrame> m_frame;
};
