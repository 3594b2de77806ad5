// The monitor sheet and its pages on a fake device list: counters and status picture per tick,
// trimming to the limit (shown and never-shown pages), pause/continue/stop, Reset Count, the
// capture file, the "Display Time" gap, and the monitor limit dialog.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include "BridgeFakes.h"
#include "FileDialog.h"
#include "HexEdit.h"
#include "MessageBox.h"
#include "MonitorSettingDlg.h"
#include "MonitorSheet.h"
#include "Resource.h"
#include "Screenshot.h"
#include "VeltoMonitor.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two devices with one channel each. SetUp gives both the same virtual COM 5, so a send on that
// COM is recorded by the monitors of both pages.
const char* kMacA = "02.7B.D3.00.00.01";
const char* kMacB = "02.7B.D3.00.00.02";

class MonitorSheetTest : public ::testing::Test {
 protected:
  // Both rows start with link id 0 and monitored; the status-picture test sets the link id itself
  // where it matters.
  void SetUp() override {
    for (const char* mac : {kMacA, kMacB}) {
      FakeRow& row = list.rows.emplace_back();
      row.mac = mac;
      row.channel = 1;
      row.virtualCom = 5;
      row.linkId = 0;
      row.ip = "127.0.0.1";
      row.monitored = 1;
    }
  }
  // Every test is checked for full cleanup: destroying the sheet must end monitoring, empty the
  // monitor map and free every packet block.
  void TearDown() override {
    sheet.reset();
    EXPECT_EQ(g_bMonitoring.load(), 0);
    EXPECT_TRUE(g_monitorMap.empty());
    EXPECT_EQ(g_monitorHeap.BlockCount(), 0u);
  }
  // The sheet keeps a pointer to limit, so a test may change the limit after opening and the next
  // trim uses the new value. Only the first page is shown, so only it gets a window.
  void Open() {
    sheet = std::make_unique<CMonitorSheet>(IDS_MONITOR, nullptr, 0,
                                            std::vector<MonitorChannel>{{kMacA, 1}, {kMacB, 1}}, &limit);
    sheet->show();
    QApplication::processEvents();
  }
  CMonitorPage* Page(int i) { return sheet->MonitorPage(i); }
  // Sends are recorded by virtual COM and reach every monitor on that COM. Receives are recorded
  // by port key and link id and reach only the matching monitor.
  static void Add(CVeltoMonitor* m, int direction, const Bytes& bytes) {
    if (direction == CVeltoMonitor::SEND) {
      RecordSentData(m->m_nVirtualCom, bytes.data(), static_cast<DWORD>(bytes.size()));
    } else {
      RecordReceivedData(m->PortKey(), m->m_nLinkId, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
  }
  // Calls the timer handler directly, so a test need not wait for the page's timer to fire.
  static void Tick(CMonitorPage* p) { p->OnTimer(p->m_nTimerId); }
  // Collects the first three cells of a row: number, direction and byte count, as the rows in
  // these tests show.
  static QStringList Row(QTreeWidget* list, int i) {
    QStringList cells;
    for (int c = 0; c < 3; ++c) cells << list->topLevelItem(i)->text(c);
    return cells;
  }

  FakeDeviceList list;
  ScopedFakeView view{list};
  int limit = 1000;
  std::unique_ptr<CMonitorSheet> sheet;
};

// Page 1 has never been shown, so it has no window. After reject, a send on COM 5 adds no packet,
// because monitoring is off.
TEST_F(MonitorSheetTest, OpeningRecordsAndClosingStopsRecording) {
  Open();
  ASSERT_EQ(sheet->MonitorPageCount(), 2);
  EXPECT_EQ(sheet->TabControl()->tabText(0), QString("Monitor ") + kMacA);
  EXPECT_EQ(g_bMonitoring.load(), 1);
  EXPECT_TRUE(Page(0)->HasWindow());
  EXPECT_FALSE(Page(1)->HasWindow());
  EXPECT_TRUE(Page(0)->TimerRunning());
  EXPECT_EQ(Page(0)->Static(1030)->text(), "COM5");
  EXPECT_EQ(Page(0)->Static(1035)->text(), "127.0.0.1");

  sheet->reject();
  EXPECT_EQ(g_bMonitoring.load(), 0);
  EXPECT_FALSE(Page(0)->TimerRunning());
  const Bytes data = B({1, 2, 3});
  RecordSentData(5, data.data(), 3);
  EXPECT_EQ(Page(0)->m_pMonitor->GetPacketCount(), 0);
}

// The picture of a tick follows what arrived since the last one.
TEST_F(MonitorSheetTest, StatusPictureFollowsTheTrafficOfEachTick) {
  Open();
  CMonitorPage* p = Page(0);
  CVeltoMonitor* m = p->m_pMonitor;
  // Each case adds its packets and then ticks, so the picture reflects only that case's traffic.
  // Three receives give the received picture. One send with link id 0 gives the not-passed
  // picture, and the same send with link id 3 gives the sent one. A send and a receive together
  // give both, and no traffic gives idle.
  struct Case {
    std::vector<int> directions;
    unsigned linkId;
    UINT icon;
  } cases[] = {
      {{CVeltoMonitor::RECEIVE, CVeltoMonitor::RECEIVE, CVeltoMonitor::RECEIVE}, 3, CMonitorPage::ICON_RECEIVED},
      {{CVeltoMonitor::SEND}, 0, CMonitorPage::ICON_SENT_NOT_PASSED},
      {{CVeltoMonitor::SEND}, 3, CMonitorPage::ICON_SENT},
      {{CVeltoMonitor::SEND, CVeltoMonitor::RECEIVE}, 3, CMonitorPage::ICON_BOTH},
      {{}, 3, CMonitorPage::ICON_IDLE},
  };
  for (const Case& c : cases) {
    m->m_nLinkId = c.linkId;
    for (int d : c.directions) Add(m, d, B({0x41, 0x42}));
    Tick(p);
    EXPECT_EQ(p->ShownIcon(), c.icon) << c.directions.size() << " packets, link " << c.linkId;
  }
  EXPECT_EQ(p->Static(1031)->text(), "8");  // 4 received packets of 2 bytes
  EXPECT_EQ(p->Static(1034)->text(), "3");
  // Only the other page's monitor (same virtual COM) saw the sends; its link id is its own.
  EXPECT_EQ(Page(1)->m_pMonitor->m_nSendPackets.load(), 3u);
}

// With limit 50 and 60 sends numbered 1 to 60, trimming drops 60 − 50 = 10, so packets 11 to 60
// remain.
TEST_F(MonitorSheetTest, TrimKeepsTheNewestPacketsOnShownAndUnshownPages) {
  limit = 50;
  Open();
  // Sent on COM 5, these also reach page 1's monitor.
  for (int i = 0; i < 60; ++i) Add(Page(0)->m_pMonitor, CVeltoMonitor::SEND, B({i}));
  ASSERT_EQ(Page(1)->m_pMonitor->GetPacketCount(), 60);
  Tick(Page(0));
  for (int i : {0, 1}) {
    // Page 1 is neither shown nor ticked, so its trim happens elsewhere, and the test waits up to
    // 5 s for it.
    if (i == 1) ASSERT_TRUE(QTest::qWaitFor([&] { return Page(1)->m_pMonitor->GetPacketCount() == 50; }, 5000));
    CVeltoMonitor* m = Page(i)->m_pMonitor;
    ASSERT_EQ(m->GetPacketCount(), 50) << "page " << i;
    EXPECT_EQ(m->GetPacket(0)->nNumber, 11u);
    EXPECT_EQ(m->GetPacket(49)->nNumber, 60u);
  }
  EXPECT_FALSE(Page(1)->HasWindow());
  // A paused monitor keeps what it has.
  Page(0)->OnPauseMonitor();
  // Lowering the limit after pausing must cut neither the paused monitor nor its list.
  limit = 10;
  Tick(Page(0));
  EXPECT_EQ(Page(0)->m_pMonitor->GetPacketCount(), 50);
  EXPECT_EQ(Page(0)->PacketList()->topLevelItemCount(), 50);
  EXPECT_EQ(Page(0)->PacketList()->topLevelItem(0)->text(0), "11");
}

// Button 1043 pauses, 1045 continues and 1044 stops, as the states checked below show.
TEST_F(MonitorSheetTest, PauseListsContinueEmptiesStopIsFinal) {
  Open();
  CMonitorPage* p = Page(0);
  CVeltoMonitor* m = p->m_pMonitor;
  m->m_nLinkId = 4;
  Add(m, CVeltoMonitor::SEND, B({'H', 'E', 'L', 'L', 'O'}));
  Add(m, CVeltoMonitor::RECEIVE, B({1, 2, 3}));
  // While the monitor runs the list stays empty; rows appear only on pause.
  EXPECT_EQ(p->PacketList()->topLevelItemCount(), 0);

  QTest::mouseClick(p->Button(1043), Qt::LeftButton);
  EXPECT_FALSE(p->TimerRunning());
  ASSERT_EQ(p->PacketList()->topLevelItemCount(), 2);
  EXPECT_EQ(Row(p->PacketList(), 0), QStringList({"1", "Send", "5"}));
  EXPECT_EQ(Row(p->PacketList(), 1), QStringList({"2", "Receive", "3"}));
  EXPECT_FALSE(p->Button(1043)->isEnabled());
  EXPECT_TRUE(p->Button(1045)->isEnabled());
  // Paused: nothing more is recorded.
  Add(m, CVeltoMonitor::SEND, B({9}));
  EXPECT_EQ(m->GetPacketCount(), 2);

  // A click on a row shows its bytes.
  QTreeWidgetItem* item = p->PacketList()->topLevelItem(0);
  p->PacketList()->setCurrentItem(item);
  p->OnItemActivateList();
  // Activating a row puts that packet's bytes into the hex view.
  EXPECT_EQ(p->HexView()->GetData(), QByteArray("HELLO"));

  QTest::mouseClick(p->Button(1045), Qt::LeftButton);
  EXPECT_TRUE(p->TimerRunning());
  // Continuing clears the list again.
  EXPECT_EQ(p->PacketList()->topLevelItemCount(), 0);

  QTest::mouseClick(p->Button(1044), Qt::LeftButton);
  // Stop disables all three buttons, and a later restart leaves the monitor stopped with no timer.
  for (UINT id : {1043u, 1044u, 1045u}) EXPECT_FALSE(p->Button(id)->isEnabled()) << id;
  p->OnRestartMonitor();
  EXPECT_EQ(m->m_nState.load(), CVeltoMonitor::STOP);
  EXPECT_FALSE(p->TimerRunning());
}

// Sheet buttons 0, 1 and 2 stop, continue and pause every page, including one that never had a
// window.
TEST_F(MonitorSheetTest, SheetButtonsReachPagesWithAndWithoutWindows) {
  Open();
  sheet->OnButton(2);  // All monitor pause
  EXPECT_EQ(Page(0)->m_pMonitor->m_nState.load(), CVeltoMonitor::PAUSE);
  EXPECT_EQ(Page(1)->m_pMonitor->m_nState.load(), CVeltoMonitor::PAUSE);
  EXPECT_FALSE(Page(1)->HasWindow());
  EXPECT_FALSE(sheet->ExtraButton(2)->isEnabled());
  EXPECT_TRUE(sheet->ExtraButton(1)->isEnabled());

  sheet->OnButton(1);  // All monitor continue
  EXPECT_EQ(Page(1)->m_pMonitor->m_nState.load(), CVeltoMonitor::RUN);
  EXPECT_TRUE(Page(0)->TimerRunning());
  // A page shown for the first time starts its timer when it runs.
  sheet->SetActivePage(1);
  EXPECT_TRUE(Page(1)->HasWindow());
  EXPECT_TRUE(Page(1)->TimerRunning());

  sheet->OnButton(0);  // Stop all monitor
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(sheet->ExtraButton(i)->isEnabled()) << i;
  // Once everything is stopped, continue changes nothing.
  sheet->OnButton(1);
  EXPECT_EQ(Page(0)->m_pMonitor->m_nState.load(), CVeltoMonitor::STOP);
}

// Reset Count clears the counters and the stored packet data. The paused list keeps its old row,
// which now shows no bytes.
TEST_F(MonitorSheetTest, ResetCountRestartsNumberingAndOldRowsShowNothing) {
  Open();
  CMonitorPage* p = Page(0);
  CVeltoMonitor* m = p->m_pMonitor;
  Add(m, CVeltoMonitor::SEND, B({1, 2}));
  p->OnPauseMonitor();
  p->OnResetCount();
  EXPECT_EQ(p->Static(1032)->text(), "0");
  EXPECT_EQ(p->Static(1034)->text(), "0");
  ASSERT_EQ(p->PacketList()->topLevelItemCount(), 1);  // not rebuilt
  p->PacketList()->setCurrentItem(p->PacketList()->topLevelItem(0));
  p->OnItemActivateList();
  EXPECT_EQ(p->HexView()->GetDataLength(), 0);
  p->OnRestartMonitor();
  // After the reset, numbering starts again at 1, and the first packet has no time since a
  // previous one.
  Add(m, CVeltoMonitor::SEND, B({7}));
  EXPECT_EQ(m->GetPacket(0)->nNumber, 1u);
  EXPECT_EQ(m->GetPacket(0)->dwSincePrevious, 0u);
}

TEST_F(MonitorSheetTest, SaveToFileWritesTheCaptureText) {
  Open();
  CMonitorPage* p = Page(0);
  CVeltoMonitor* m = p->m_pMonitor;
  Add(m, CVeltoMonitor::SEND, B({'H', 'E', 'L', 'L', 'O'}));
  Bytes seventeen;
  // i & 15 wraps 16 back to 0, so the bytes run F0 to FF and then F0 again. The dump breaks after
  // 16 bytes, which puts the seventeenth on its own line.
  for (int i = 0; i < 17; ++i) seventeen.push_back(static_cast<BYTE>(0xF0 + (i & 15)));
  Add(m, CVeltoMonitor::RECEIVE, seventeen);
  p->OnPauseMonitor();

  QTemporaryDir dir;
  const QString path = dir.path() + "/capture.txt";
  velto::ui::FileDialogRequest asked;
  velto::ui::SetFileDialogHandler([&](const velto::ui::FileDialogRequest& r) {
    asked = r;
    return path;
  });
  // Button 1046 saves; the handler records the request and answers with the temp path.
  QTest::mouseClick(p->Button(1046), Qt::LeftButton);
  EXPECT_TRUE(asked.save);
  EXPECT_EQ(asked.defaultExtension, "txt");
  EXPECT_TRUE(asked.confirmOverwrite);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(),
            "Send 5 bytes data to 02.7B.D3.00.00.01(1)\r\n"
            "48 45 4C 4C 4F\r\n"
            "\r\n"
            "Receive data from 02.7B.D3.00.00.01 (1) ,17 bytes\r\n"
            "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\r\n"
            "F0\r\n"
            "\r\n");
  file.close();

  // With "Display Time" chosen, the time columns show and each header carries the local time.
  EXPECT_TRUE(p->PacketList()->isColumnHidden(3));
  p->OnDisplayTime();
  EXPECT_FALSE(p->PacketList()->isColumnHidden(3));
  EXPECT_GE(p->PacketList()->columnWidth(3), 100);
  EXPECT_GE(p->PacketList()->columnWidth(4), 100);
  // Splitting on LF leaves the CR at the end of each line, hence the \r before $ in the pattern.
  const QList<QByteArray> lines = p->CaptureText().split('\n');
  EXPECT_TRUE(QRegularExpression(R"(^Send 5 bytes data to 02\.7B\.D3\.00\.00\.01\(1\), \d\d:\d\d:\d\d\.\d\d\d\r$)")
                  .match(QString::fromLatin1(lines[0]))
                  .hasMatch())
      << lines[0].toStdString();

  // A file that cannot be made: the file error box, nothing else.
  std::vector<QString> boxes;
  // A path in a missing folder cannot be opened: the result is exactly one box naming the path,
  // and the recorded packets stay.
  velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& b) {
    boxes.push_back(b.text);
    return IDOK;
  });
  velto::ui::SetFileDialogHandler([&](const velto::ui::FileDialogRequest&) { return dir.path() + "/no/such/x.txt"; });
  p->OnSaveToFile();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].contains("no/such/x.txt")) << boxes[0].toStdString();
  velto::ui::SetFileDialogHandler({});
  EXPECT_EQ(m->GetPacketCount(), 2);

  // A zero in either count, or a null buffer, gives an empty dump.
  EXPECT_EQ(CMonitorPage::HexDump(seventeen.data(), 0, 16), QByteArray());
  EXPECT_EQ(CMonitorPage::HexDump(seventeen.data(), 3, 0), QByteArray());
  EXPECT_EQ(CMonitorPage::HexDump(nullptr, 3, 16), QByteArray());
}

// What stands at the chosen name decides: a link is written through and stays a link, a file its
// owner made read-only is left as it was, and anything that is no file (a FIFO no one reads, a
// device that takes no byte) gets the file error box at once; none is ever taken for saved.
TEST_F(MonitorSheetTest, SaveToFileTellsEveryWriteThatFailsAndKeepsWhatStandsThere) {
  // The capture text of one send, taken while paused, is what a successful save should write.
  Open();
  CMonitorPage* p = Page(0);
  Add(p->m_pMonitor, CVeltoMonitor::SEND, B({'H', 'I'}));
  p->OnPauseMonitor();
  const QByteArray capture = p->CaptureText();
  ASSERT_FALSE(capture.isEmpty());

  QTemporaryDir dir;
  const std::string base = dir.path().toStdString();
  const auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
  // kept.txt is the link's target. readonly.txt loses its write bits, fifo.txt has no reader, and
  // full.txt points to /dev/full, whose writes fail with no space left.
  write(base + "/kept.txt", "old capture");
  ASSERT_EQ(::symlink((base + "/kept.txt").c_str(), (base + "/link.txt").c_str()), 0);
  write(base + "/readonly.txt", "old capture");
  ASSERT_EQ(::chmod((base + "/readonly.txt").c_str(), 0444), 0);
  ASSERT_EQ(::mkfifo((base + "/fifo.txt").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/full", (base + "/full.txt").c_str()), 0);

  struct Case {
    const char* chosen;
    const char* box;       // part of the box's text; null: no box
    const char* readBack;  // what the chosen name then holds; null: not read
  };
  const Case cases[] = {
      {"link.txt", nullptr, capture.constData()},
      {"readonly.txt", "was denied", "old capture"},
      {"fifo.txt", "FIFO", nullptr},
      {"full.txt", "device", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    const std::string path = base + "/" + c.chosen;
    std::vector<QString> boxes;
    velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& b) {
      boxes.push_back(b.text);
      // With SCREENSHOTS set, a real box is built and grabbed for each failure; the answer is IDOK
      // either way.
      if (!qEnvironmentVariableIsEmpty("SCREENSHOTS")) {
        std::unique_ptr<QMessageBox> box = velto::ui::MakeMessageBox(p, b);
        box->show();
        QApplication::processEvents();
        Screenshot(*box, (std::string("monitor-save-") + c.chosen).c_str());
      }
      return IDOK;
    });
    velto::ui::SetFileDialogHandler(
        [&](const velto::ui::FileDialogRequest&) { return QString::fromStdString(path); });
    p->OnSaveToFile();
    velto::ui::SetFileDialogHandler({});
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_TRUE(boxes[0].contains(c.chosen) && boxes[0].contains(c.box)) << boxes[0].toStdString();
    } else {
      EXPECT_TRUE(boxes.empty()) << boxes[0].toStdString();
    }
    if (c.readBack) {
      std::ifstream in(path, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.readBack);
    }
  }
  struct stat st{};
  // Writing through the link must not replace it with a plain file.
  ASSERT_EQ(::lstat((base + "/link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A new file is made as the user's other files are: with the creation mask.
  const mode_t mask = ::umask(027);
  velto::ui::SetFileDialogHandler([&](const velto::ui::FileDialogRequest&) { return dir.path() + "/new.txt"; });
  p->OnSaveToFile();
  velto::ui::SetFileDialogHandler({});
  ::umask(mask);
  ASSERT_EQ(::stat((base + "/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Only a right click in the space between buttons 1045 and 1044 opens the menu. A click on the
// restart button, or 3 px above the gap, leaves it hidden.
TEST_F(MonitorSheetTest, DisplayTimeMenuOnlyInTheGapBetweenRestartAndStop) {
  Open();
  CMonitorPage* p = Page(0);
  const QRect restart = p->Button(1045)->geometry();
  const QRect stop = p->Button(1044)->geometry();
  ASSERT_LT(restart.right() + 1, stop.left());
  // The midpoint between the two buttons, at the restart button's vertical centre.
  const QPoint gap((restart.right() + stop.left()) / 2, restart.center().y());
  p->OnRButtonDown(restart.center());
  EXPECT_FALSE(p->DisplayTimeMenu()->isVisible());
  p->OnRButtonDown(QPoint(gap.x(), restart.top() - 3));
  EXPECT_FALSE(p->DisplayTimeMenu()->isVisible());
  QTest::mouseClick(p, Qt::RightButton, Qt::NoModifier, gap);
  ASSERT_TRUE(p->DisplayTimeMenu()->isVisible());
  // Triggering the first action turns Display Time on; the menu is then hidden.
  p->DisplayTimeMenu()->actions().first()->trigger();
  p->DisplayTimeMenu()->hide();
  EXPECT_EQ(p->m_bDisplayTime, 1);
}

// Three packets on link 1, the time columns on, paused, with the third row selected, so the
// picture shows the list, the times and the hex view.
TEST_F(MonitorSheetTest, ScreenshotOfAPausedPageWithPackets) {
  Open();
  CMonitorPage* p = Page(0);
  CVeltoMonitor* m = p->m_pMonitor;
  m->m_nLinkId = 1;
  Add(m, CVeltoMonitor::SEND, B({'H', 'E', 'L', 'L', 'O'}));
  Add(m, CVeltoMonitor::RECEIVE, B({'O', 'K', '\r'}));
  Add(m, CVeltoMonitor::SEND, B({'A', 'T', '+', 'V', '?', '\r', '\n'}));
  Tick(p);
  p->OnDisplayTime();
  p->OnPauseMonitor();
  p->PacketList()->setCurrentItem(p->PacketList()->topLevelItem(2));
  p->OnItemActivateList();
  // The sheet is grown to at least 700 × 460, keeping its size hint wherever that is larger.
  sheet->resize(sheet->sizeHint().expandedTo(QSize(700, 460)));
  QApplication::processEvents();
  Screenshot(*sheet, "monitor-sheet");
  EXPECT_EQ(p->PacketList()->topLevelItemCount(), 3);
}

// At the size the sheet opens with, "Display Time" shows both time columns whole, titles too,
// without a horizontal scroll bar: the list (and the sheet) grow as far as needed.
TEST_F(MonitorSheetTest, DisplayTimeShowsEveryColumnWithoutScrolling) {
  // Thirty packets, alternating send and receive, fill the list before the time columns are turned
  // on.
  Open();
  CMonitorPage* p = Page(0);
  CVeltoMonitor* m = p->m_pMonitor;
  for (int i = 0; i < 30; ++i) Add(m, i % 2 ? CVeltoMonitor::RECEIVE : CVeltoMonitor::SEND, B({'A', 'T', '\r'}));
  Tick(p);
  p->OnPauseMonitor();
  p->OnDisplayTime();
  QApplication::processEvents();
  QTreeWidget* list = p->PacketList();
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
  // Nothing lies over the list: the hex view begins where the list ends.
  EXPECT_GE(p->HexView()->geometry().left(), list->geometry().right());
  for (int c = 0; c < 5; ++c) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(list->isColumnHidden(c));
    // Each column must be at least as wide as its title needs and must end inside the viewport.
    EXPECT_GE(list->columnWidth(c), list->header()->sectionSizeHint(c));  // the title whole
    EXPECT_LE(list->header()->sectionViewportPosition(c) + list->columnWidth(c), list->viewport()->width());
  }
  Screenshot(*sheet, "monitor-display-time");
}

// Values from 50 to 2500 are accepted, stored into the limit and saved once. Anything else, text
// included, leaves 1000, saves nothing and shows one box.
TEST(MonitorSettingDlgTest, AcceptsFiftyToTwentyFiveHundred) {
  struct Case {
    const char* text;
    bool accepted;
    int stored;
  } cases[] = {
      {"49", false, 1000}, {"2501", false, 1000}, {"abc", false, 1000}, {"50", true, 50}, {"2500", true, 2500}};
  for (const Case& c : cases) {
    int limit = 1000;
    int saves = 0;
    std::vector<QString> boxes;
    velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& b) {
      boxes.push_back(b.text);
      return IDOK;
    });
    CMonitorSettingDlg dlg(limit, [&] { ++saves; });
    EXPECT_EQ(dlg.LimitEdit()->text(), "1000");
    dlg.LimitEdit()->setText(c.text);
    dlg.OnOK();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.text;
    EXPECT_EQ(limit, c.stored) << c.text;
    EXPECT_EQ(saves, c.accepted ? 1 : 0) << c.text;
    EXPECT_EQ(boxes.size(), c.accepted ? 0u : 1u) << c.text;
    // The wording of the out-of-range box is checked once, and the dialog is grabbed in that
    // state.
    if (std::string(c.text) == "2501") {
      EXPECT_EQ(boxes[0], "Please enter an integer between 50 and 2500.");
      dlg.show();
      QApplication::processEvents();
      Screenshot(dlg, "monitor-limit");
    }
  }
}

}  // namespace
