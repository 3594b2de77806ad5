// The notes of a start through the real start, main window and link library, as a user meets them:
// config.ini and Face.ini both hold lines the programs do not take, the automatic start is on, and a
// device links at once. After the start's own lines the log pane still says of each file that lines
// were not taken, how many, and where all of them can be read: neither file's notes crowd out the
// other's; the lines of the run never sweep them; each whole list opens from the line that counts it.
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

TEST(StartNotes, OfBothFilesStayInTheLogPaneAfterAnAutomaticStartAndEachWholeListOpensFromItsLine) {
  velto_test::TempSystemRoot tempRoot("vsn");
  const std::string prog = tempRoot.Path() + "/prog/";
  QDir().mkpath(QString::fromStdString(prog));
  velto::SetModuleFileNameOverride(prog + "Quintaro");
  const int port = bridge_e2e::FreePort();
  std::string config = "[General]\nLocalPort=" + std::to_string(port) + "\n";
  for (int i = 0; i < 25; ++i) config += "Colour" + std::to_string(i) + "=blue\n";  // lines 3 to 27
  std::string face = "[FaceSetting]\nSkinStyle=1\nToolbarStyle=1\n";
  for (int i = 0; i < 25; ++i) face += "Shade" + std::to_string(i) + "=dark\n";  // lines 4 to 28
  for (const auto& [name, text] : {std::pair{"config.ini", config}, std::pair{"Face.ini", face}}) {
    std::FILE* f = std::fopen((prog + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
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

  // The pane after the start's own lines: of each file the first notes and the line that counts
  // them all (config.ini's names its copy; Face.ini's copy is kept as the start writes the look),
  // then the start's lines.
  const QString configCounted = QStringLiteral(
      "config.ini is not read as written: 25 of its lines are not taken as written; the lines above name the first "
      "3, and a double-click on this line shows all 25 with their line numbers and why. The next save rewrites it "
      "from what was read. A copy as you left it is kept as config.ini.damaged.");
  const QString faceCounted = QStringLiteral(
      "Face.ini is not read as written: 25 of its lines are not taken as written; the lines above name the first 3, "
      "and a double-click on this line shows all 25 with their line numbers and why. The next save of the look "
      "writes Face.ini from what was read.");
  const QString faceNote = QStringLiteral(
      "Face.ini line %1: \"Shade%2=dark\" is not read: [FaceSetting] holds only SkinStyle and ToolbarStyle; the next "
      "save of the look leaves it out.");
  const QString configNote = QStringLiteral(
      "config.ini line %1: \"Colour%2=blue\" is not read: the manager reads no key Colour%2 in [General]; the next "
      "save leaves it out.");
  const QStringList afterStart = PaneTexts(log);
  const QStringList expected{
      configNote.arg(3).arg(0),
      configNote.arg(4).arg(1),
      configNote.arg(5).arg(2),
      configCounted,
      faceNote.arg(4).arg(0),
      faceNote.arg(5).arg(1),
      faceNote.arg(6).arg(2),
      faceCounted,
      QStringLiteral("Face.ini is not read as written (the lines above say where): a copy as you left it is kept as "
                     "Face.ini.damaged, and Face.ini is written from what was read."),
      QStringLiteral("Creating virtual serial port ......"),
      QStringLiteral("start transmitting successfully!")};
  EXPECT_EQ(afterStart.join('\n').toStdString(), expected.join('\n').toStdString());
  constexpr int kNotes = 9;
  const int configLine = 3, faceLine = 7;
  // In view as the pane scrolls down to its last line: the line that counts Face.ini's notes is
  // painted; config.ini's is one scroll up. Cut at the pane's edge, each is read whole in its tooltip.
  EXPECT_TRUE(log->viewport()->rect().contains(log->visualItemRect(log->item(faceLine)).topLeft()))
      << "the line that counts Face.ini's notes is scrolled away";
  for (const auto& [row, text] : {std::pair{configLine, configCounted}, std::pair{faceLine, faceCounted}}) {
    log->scrollToItem(log->item(row));
    const QRect rect = log->visualItemRect(log->item(row));
    EXPECT_TRUE(log->viewport()->rect().contains(rect.topLeft())) << row;
    EXPECT_TRUE(log->ToolTipAt(rect.center()).replace(QLatin1Char('\n'), QLatin1Char(' ')).endsWith(text)) << row;
  }
  log->scrollToBottom();

  // The lines of the run come and go by twenties; the notes of both files stay above them.
  for (int i = 0; i < 45; ++i) frame->AddLog(QStringLiteral("line %1 of the run").arg(i));
  const QStringList later = PaneTexts(log);
  EXPECT_EQ(later.mid(0, kNotes), afterStart.mid(0, kNotes));
  EXPECT_LE(later.size() - kNotes, CMainFrame::kLogLines);
  EXPECT_EQ(later.back(), QStringLiteral("line 44 of the run"));

  // Each whole list, from a double-click on the line that counts it.
  const auto openList = [&](int row, const QString& picture) {
    QString listed;
    velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dialog) {
      if (auto* text = dialog.findChild<QPlainTextEdit*>()) listed = text->toPlainText();
      Picture(&dialog, picture);
      dialog.reject();
    });
    log->scrollToItem(log->item(row));
    const QPoint at = log->visualItemRect(log->item(row)).center();
    // A double-click as the window system delivers it: a click, then the second press.
    QTest::mouseClick(log->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(log->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(log->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QApplication::processEvents();
    return listed;
  };
  const QString listed = openList(configLine, QStringLiteral("start-notes-list"));
  QStringList listLines = listed.split('\n');
  EXPECT_EQ(listLines.value(0), QStringLiteral("config.ini: 25 of its lines are not taken as written, each named here "
                                               "with its line number and why."));
  for (int i = 0; i < 25; ++i)
    EXPECT_TRUE(listLines.contains(configNote.arg(3 + i).arg(i))) << i << "\n" << listed.toStdString();
  EXPECT_TRUE(listed.endsWith(QStringLiteral("A copy as you left it is kept as config.ini.damaged.")))
      << listed.toStdString();
  const QString faceListed = openList(faceLine, QStringLiteral("start-notes-face-list"));
  listLines = faceListed.split('\n');
  EXPECT_EQ(listLines.value(0), QStringLiteral("Face.ini: 25 of its lines are not taken as written, each named here "
                                               "with its line number and why."));
  for (int i = 0; i < 25; ++i)
    EXPECT_TRUE(listLines.contains(faceNote.arg(4 + i).arg(i))) << i << "\n" << faceListed.toStdString();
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
