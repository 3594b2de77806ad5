// The monitor sheet end to end, in process: the real main window transmitting through the driver
// host of a temp system root, a simulated device on the other side and an application on the
// virtual port's pty. The sheet is opened by the Start Monitor command and driven while it is up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <cstdlib>

#include "AppDir.h"
#include "BridgeOps.h"
#include "FileDialog.h"
#include "FlatLogListBox.h"
#include "LinkCallbacks.h"
#include "MainFrame.h"
#include "ManagerHarness.h"
#include "MessageBox.h"
#include "MonitorSheet.h"
#include "Ombrelis.h"
#include "PortRecord.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "Resource.h"
#include "Screenshot.h"
#include "SimDevice.h"
#include "VeltoMonitor.h"
#include "WindowUnderTest.h"

namespace {

// The device's MAC; kKey appends channel 1 after a '+', the form SetUp puts in both the in-memory
// COM map and the config file, mapping that channel to COM 5.
const char* kMac = "02.7B.D3.00.00.21";
const char* kKey = "02.7B.D3.00.00.21+1";

class MonitorE2E : public ::testing::Test {
 protected:
  // Skips the whole test when the temp system root could not be prepared. The in-memory map and
  // the config ini both send kKey to COM 5, so the record the test finds leads to the pty at
  // ComPath(5). The driver must initialise before the frame is created. The link callbacks are
  // registered last, and their setter must return 1.
  void SetUp() override {
    if (!sys.Ready()) GTEST_SKIP() << sys.Why();
    ::setenv("VELTO_ROOT", sys.Root().c_str(), 1);
    velto::SetModuleFileNameOverride(sys.Program() + "/Quintaro");
    theApp.GetConfigIni().SetFileName(sys.Program() + "/config.ini");
    theApp.m_bMapToOneVcom = 0;
    theApp.m_nMonitorLimit = 1000;
    theApp.m_nLocalPort = sys.localPort;
    theApp.m_mapServers.clear();
    theApp.m_mapComMap = {{kKey, 5}};
    theApp.GetConfigIni().WriteInt("COM Map", kKey, 5);
    ASSERT_EQ(Driver().InitDevice(), 0);
    frame = new CMainFrame(std::make_unique<NoTray>());
    ASSERT_EQ(frame->OnCreate(), 0);
    frame->View()->RebuildRecords();
    SetSocket(0);
    ASSERT_EQ(SetCallback(OnLinkConnected, OnLinkClosed, OnLinkError, nullptr, OnLinkData, nullptr), 1);
  }
  // There is nothing to undo when SetUp skipped before the frame was made. Transmission is stopped
  // and its queued events are run. Exit is then marked confirmed and transmitting cleared, so
  // destroying the frame finds no exit to confirm and no transmission running.
  void TearDown() override {
    if (!frame) return;
    frame->OnStopTransmit();
    QApplication::processEvents();
    frame->m_bExitConfirmed = 1;
    frame->Transmission().m_bTransmitting = 0;
    delete frame;
    QApplication::processEvents();
    velto::SetModuleFileNameOverride("");
  }
  // Matches by suffix, so a log line counts whatever text stands before the message.
  bool LogHas(const QString& text) {
    for (int i = 0; i < frame->LogList()->count(); ++i)
      if (frame->LogList()->item(i)->text().endsWith(text)) return true;
    return false;
  }

  bridge_e2e::ManagerSystem sys;
  CMainFrame* frame = nullptr;
};

TEST_F(MonitorE2E, SheetRecordsBothDirectionsListsThemAndSavesThem) {
  CPortRecord* row = frame->View()->FindRecord(kKey);
  ASSERT_NE(row, nullptr);
  row->SetMonitored(1);
  frame->OnCommand(ID_START_TRANSMIT);
  // Starting transmission may be slow, so up to 60 s are allowed for the success line to reach the
  // log.
  ASSERT_TRUE(Pump([&] { return LogHas("start transmitting successfully!"); }, 60000));

  velto::sim::SimConfig c;
  c.mode = velto::sim::SimMode::Client;
  c.port = static_cast<uint16_t>(sys.localPort);
  c.mac = {0x02, 0x7B, 0xD3, 0x00, 0x00, 0x21};
  c.model = 0x0102;
  c.channels = {1};
  // The simulated device connects as a client to the driver host's local port with the same MAC
  // and one channel, so it lands on the monitored record.
  velto::sim::SimDevice device(c);
  ASSERT_TRUE(device.Start());
  // Waits until the record reports connected and the device holds a link for channel 1.
  ASSERT_TRUE(Pump([&] { return row->IsConnected() && device.Link(1); }, 10000));
  bridge_e2e::PtyApp app(sys.ComPath(5));
  ASSERT_TRUE(app.Open());

  QTemporaryDir dir;
  const QString capture = dir.path() + "/capture.txt";
  // Every file dialog now answers with the temp path, so the save inside the script writes there
  // with no user input.
  velto::ui::SetFileDialogHandler([&](const velto::ui::FileDialogRequest&) { return capture; });
  int pages = 0;
  long long shownAfterMs = -1;
  QStringList listed;
  // Runs while the sheet opened by ID_START_MONITOR is modal, and every check happens from inside
  // it. Results are copied out through pages, shownAfterMs and listed. With other than one page
  // the script returns at once, and the check after the command then fails.
  velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dlg) {
    auto& sheet = static_cast<CMonitorSheet&>(dlg);
    pages = sheet.MonitorPageCount();
    if (pages != 1) return;
    CMonitorPage* page = sheet.MonitorPage(0);
    auto text = [page](UINT id) { return page->Static(id)->text(); };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.Write({'H', 'E', 'L', 'L', 'O'}));
    // The send is recorded before the device answers, so the list order is fixed.
    ASSERT_TRUE(Pump([&] { return page->m_pMonitor->m_nSendPackets.load() == 1; }, 10000));
    device.Link(1)->SendData({0x31, 0x32, 0x33});
    // The expected 3 and 5 equal the byte counts of the device's reply and of HELLO.
    ASSERT_TRUE(
        Pump([&] { return text(1031) == "3" && text(1032) == "5" && text(1033) == "1" && text(1034) == "1"; }, 10000));
    // Time from the application's write until the labels agree; it is printed, not asserted.
    shownAfterMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(text(1030), "COM5");
    EXPECT_EQ(text(1035), "127.0.0.1");
    EXPECT_EQ(device.Link(1)->DataReceived(), (velto::sim::Bytes{'H', 'E', 'L', 'L', 'O'}));

    // Pausing fills the packet list, which stays empty while the monitor runs.
    page->OnPauseMonitor();
    for (int i = 0; i < page->PacketList()->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = page->PacketList()->topLevelItem(i);
      listed << item->text(0) + " " + item->text(1) + " " + item->text(2);
    }
    page->OnSaveToFile();
    Screenshot(sheet, "monitor-sheet-e2e");
    // Closing the sheet ends its modal run and lets OnCommand return.
    sheet.reject();
  });
  EXPECT_TRUE(frame->OnCommand(ID_START_MONITOR));
  velto::ui::SetFileDialogHandler({});
  ASSERT_EQ(pages, 1);
  std::printf("counters shown %lld ms after the application wrote\n", shownAfterMs);
  EXPECT_EQ(listed, QStringList({"1 Send 5", "2 Receive 3"}));
  QFile file(capture);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Each packet is a header, its bytes in hex and a blank line, all ending in CRLF; send and
  // receive headers are worded differently.
  EXPECT_EQ(file.readAll().toStdString(),
            "Send 5 bytes data to 02.7B.D3.00.00.21(1)\r\n"
            "48 45 4C 4C 4F\r\n"
            "\r\n"
            "Receive data from 02.7B.D3.00.00.21 (1) ,3 bytes\r\n"
            "31 32 33\r\n"
            "\r\n");

  // The sheet is gone: nothing is recorded any more and no packet data is left.
  EXPECT_EQ(g_bMonitoring.load(), 0);
  EXPECT_TRUE(g_monitorMap.empty());
  EXPECT_EQ(g_monitorHeap.BlockCount(), 0u);
  // Transmission still works once the sheet is gone: AGAIN reaches the device, giving 5 + 5 = 10
  // bytes, while the monitor heap stays empty.
  ASSERT_TRUE(app.Write({'A', 'G', 'A', 'I', 'N'}));
  ASSERT_TRUE(Pump([&] { return device.Link(1)->DataReceived().size() == 10; }, 10000));
  EXPECT_EQ(g_monitorHeap.BlockCount(), 0u);
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform lets widgets render and be grabbed without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Closing the sheet or a dialog, the last visible window, must not make Qt quit.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallQuintaroStrings();
  // Strict modals report through ADD_FAILURE, so anything the mode flags fails the running test.
  velto::ui::SetStrictModals(true, [](const QString& what) { ADD_FAILURE() << what.toStdString(); });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
