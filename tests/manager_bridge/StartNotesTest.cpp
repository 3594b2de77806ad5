// The notes of a start through the real start, main window and link library, as a user meets them:
// config.ini holds lines the manager does not take, the automatic start is on, and a device links
// at once. After the start's own lines the log pane still says that lines were not taken, how many,
// and where all of them can be read; the lines of the run never sweep them; the whole list opens
// from the line that counts them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "AppDir.h"
#include "ApplicationWiring.h"
#include "AutoRun.h"
#include "BridgeOps.h"
#include "DeviceInfoAsks.h"
#include "FakeModels.h"
#include "FlatLogListBox.h"
#include "MainFrame.h"
#include "ManagerHarness.h"
#include "MessageBox.h"
#include "Ombrelis.h"
#include "PortRecord.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "SimDevice.h"
#include "TempSystemRoot.h"
#include "VirtualComManager.h"
#include "WindowUnderTest.h"

namespace {

// The text of each line of the pane after its date and time.
QStringList PaneTexts(CFlatLogListBox* log) {
  QStringList texts;
  for (int i = 0; i < log->count(); ++i) texts << log->item(i)->text().section(QStringLiteral("  "), 1);
  return texts;
}

// Saves a picture of the widget when SCREENSHOTS names a folder.
void Picture(QWidget* widget, const QString& name) {
  const char* dir = std::getenv("SCREENSHOTS");
  if (!dir || !*dir) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  widget->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

TEST(StartNotes, StayInTheLogPaneAfterAnAutomaticStartAndTheWholeListOpensFromThem) {
  velto_test::TempSystemRoot tempRoot("vsn");
  const std::string prog = tempRoot.Path() + "/prog/";
  QDir().mkpath(QString::fromStdString(prog));
  velto::SetModuleFileNameOverride(prog + "Quintaro");
  const int port = bridge_e2e::FreePort();
  std::string config = "[General]\nLocalPort=" + std::to_string(port) + "\n";
  for (int i = 0; i < 25; ++i) config += "Colour" + std::to_string(i) + "=blue\n";  // lines 3 to 27
  {
    std::FILE* f = std::fopen((prog + "config.ini").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(config.data(), 1, config.size(), f);
    std::fclose(f);
  }
  WriteRunValue(HKEY_CURRENT_USER, true);

  DriverOps driver = RealDriverOps();
  driver.GetComInfo = [](unsigned char* states, int count) {
    for (int i = 0; i < count; ++i) states[i] = 0;
    return 1;
  };
  driver.GetMaxComNum = [] { return 255; };
  driver.WaitDriverHostGone = nullptr;
  SetDriverOps(driver);
  SetLinkOps(LinkOpsWithModelSeven());
  const CQuintaroApp::StartHooks before = theApp.m_hooks;
  WireApplication(theApp);
  theApp.m_hooks.isDriverReady = [] { return true; };
  theApp.m_hooks.applyDelayCompensation = nullptr;
  theApp.m_hooks.cancelDelayCompensation = nullptr;
  theApp.m_hooks.createMainWindow = []() -> QWidget* {
    auto* frame = new CMainFrame(std::make_unique<NoTray>());
    if (frame->OnCreate() != 0) {
      delete frame;
      return nullptr;
    }
    return frame;
  };
  theApp.m_hooks.showMainWindow = [](QWidget* w) {
    w->resize(1024, 700);
    w->show();
  };
  ASSERT_TRUE(theApp.InitInstance());
  CMainFrame* frame = GetMainFrame();
  ASSERT_NE(frame, nullptr);
  CFlatLogListBox* log = frame->LogList();
  ASSERT_TRUE(Pump([&] { return PaneTexts(log).contains(QStringLiteral("start transmitting successfully!")); }, 15000))
      << PaneTexts(log).join('\n').toStdString();

  velto::sim::SimConfig c;
  c.mode = velto::sim::SimMode::Client;
  c.port = static_cast<uint16_t>(port);
  c.mac = {0x02, 0x7B, 0xD3, 0x00, 0x00, 0x21};
  c.model = 7;
  c.channels = {1};
  velto::sim::SimDevice device(c);
  ASSERT_TRUE(device.Start());
  ASSERT_TRUE(Pump(
      [&] {
        CPortRecord* row = GetMainView()->FindRecord(QStringLiteral("02.7B.D3.00.00.21+1"));
        return row && row->IsConnected();
      },
      15000));
  QApplication::processEvents();
  Picture(frame, QStringLiteral("start-notes-after-start"));

  // The pane after the start's own lines: the first notes, the line that counts them all and names
  // the copy, then the start's lines.
  const QString counted = QStringLiteral(
      "config.ini is not read as written: 25 of its lines are not taken as written; the lines above name the first "
      "3, and a double-click on this line shows all 25 with their line numbers and why. The next save rewrites it "
      "from what was read. A copy as you left it is kept as config.ini.damaged.");
  const QStringList afterStart = PaneTexts(log);
  ASSERT_GE(afterStart.size(), 6) << afterStart.join('\n').toStdString();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(afterStart[i].startsWith(QStringLiteral("config.ini line %1: \"Colour%2=blue\" is not read").arg(3 + i).arg(i)))
        << afterStart[i].toStdString();
  }
  EXPECT_EQ(afterStart[3], counted);
  EXPECT_EQ(afterStart.mid(4, 2),
            (QStringList{QStringLiteral("Creating virtual serial port ......"),
                         QStringLiteral("start transmitting successfully!")}));
  // In view as the pane scrolls down to its last line: the line that counts the notes is painted.
  const QRect countedRect = log->visualItemRect(log->item(3));
  EXPECT_TRUE(log->viewport()->rect().contains(countedRect.topLeft()))
      << "the line that counts the notes is scrolled away";
  // Cut at the pane's edge, the line is read whole in its tooltip.
  EXPECT_TRUE(log->ToolTipAt(countedRect.center()).replace(QLatin1Char('\n'), QLatin1Char(' ')).endsWith(counted));

  // The lines of the run come and go by twenties; the notes stay above them.
  for (int i = 0; i < 45; ++i) frame->AddLog(QStringLiteral("line %1 of the run").arg(i));
  const QStringList later = PaneTexts(log);
  EXPECT_EQ(later.mid(0, 4), afterStart.mid(0, 4));
  EXPECT_LE(later.size() - 4, CMainFrame::kLogLines);
  EXPECT_EQ(later.back(), QStringLiteral("line 44 of the run"));

  // The whole list, from a double-click on the line that counts it.
  QString listed;
  velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dialog) {
    if (auto* text = dialog.findChild<QPlainTextEdit*>()) listed = text->toPlainText();
    Picture(&dialog, QStringLiteral("start-notes-list"));
    dialog.reject();
  });
  log->scrollToItem(log->item(3));
  const QPoint at = log->visualItemRect(log->item(3)).center();
  // A double-click as the window system delivers it: a click, then the second press.
  QTest::mouseClick(log->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(log->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(log->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QApplication::processEvents();
  const QStringList listLines = listed.split('\n');
  EXPECT_EQ(listLines.value(0), QStringLiteral("config.ini: 25 of its lines are not taken as written, each named here "
                                               "with its line number and why."));
  for (int i = 0; i < 25; ++i) {
    const QString named = QStringLiteral("config.ini line %1: \"Colour%2=blue\" is not read: the manager reads no key "
                                         "Colour%2 in [General]; the next save leaves it out.")
                              .arg(3 + i)
                              .arg(i);
    EXPECT_TRUE(listLines.contains(named)) << named.toStdString() << "\n" << listed.toStdString();
  }
  EXPECT_TRUE(listed.endsWith(QStringLiteral("A copy as you left it is kept as config.ini.damaged.")))
      << listed.toStdString();
  Picture(frame, QStringLiteral("start-notes-after-the-run"));

  device.Stop();
  StopListen();
  CloseAllConnect();
  StopDeviceInfoAsks();
  frame->m_bExitConfirmed = 1;
  delete frame;
  QApplication::processEvents();
  StopVirtualComThreads();
  DeleteAllVirtualComManagers();
  theApp.ExitInstance();
  theApp.m_hooks = before;
  SetDriverOps(RealDriverOps());
  SetLinkOps(RealLinkOps());
  velto::SetModuleFileNameOverride("");
}

}  // namespace
