// The device list: rows by PortKey, the virtual COM rule of a new row, the rebuild from
// [COM Map], the cells of a row, sorting, the selection across a repopulate, and the reader
// threads' Send marks while the window thread adds rows.
#include <QComboBox>
#include <QStatusBar>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/stat.h>

#include "FlatLogListBox.h"
#include "MainFrameFixture.h"
#include "QtWarnings.h"
#include "SystemRoot.h"
#include "ScopedFullDisk.h"

namespace {

using DeviceListTest = MainFrameFixture;

const QString kMac = QStringLiteral("00.1E.C0.A1.B2.C3");

// The application's log lines go to a list while it lives; the hook of before comes back however
// the test ends (a failed ASSERT returns early), so the next test logs where it expects.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string>* lines) : m_saved(theApp.m_hooks.log) {
    theApp.m_hooks.log = [lines](const std::string& line) { lines->push_back(line); };
  }
  ~LogCapture() { theApp.m_hooks.log = m_saved; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

 private:
  decltype(theApp.m_hooks.log) m_saved;
};

TEST_F(DeviceListTest, ANewRowShowsItsInitialCells) {
  CMainFrame* frame = MakeFrame();
  CPortRecord* row = frame->View()->FindOrAddRecord(kMac, 2);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetItem(COLUMN_CONNECT)->GetIconIndex(), ICON_DISCONNECTED);
  EXPECT_EQ(row->GetItem(COLUMN_SEND)->GetIconIndex(), ICON_LAMP_OFFLINE);
  EXPECT_EQ(row->GetItem(COLUMN_RECEIVE)->GetIconIndex(), ICON_LAMP_OFFLINE);
  EXPECT_FALSE(row->GetItem(COLUMN_CONFIGURABLE)->IsChecked());
  EXPECT_EQ(row->GetItem(COLUMN_MAC)->GetCaption(), kMac);
  EXPECT_EQ(row->GetItem(COLUMN_IP)->GetCaption(), "");
  EXPECT_EQ(row->GetPeerAddress(), "0.0.0.0");
  EXPECT_EQ(row->GetItem(COLUMN_PORT)->GetCaption(), "0");
  EXPECT_EQ(row->GetItem(COLUMN_DEVICE_COM)->GetCaption(), "COM2");
  EXPECT_EQ(row->GetItem(COLUMN_VIRTUAL_COM)->GetCaption(), "");
  EXPECT_EQ(row->GetItem(COLUMN_LINK_ID)->GetCaption(), "0");
  EXPECT_EQ(row->GetItem(COLUMN_NAME)->GetCaption(), "");
  EXPECT_FALSE(row->GetItem(COLUMN_MONITOR)->IsChecked());
  EXPECT_EQ(frame->View()->model()->headerData(8, Qt::Horizontal, Qt::DisplayRole).toString(), "Virtual COM");

  // Marks: red while not connected, then bright or dark green.
  row->SetSending(1);
  EXPECT_EQ(row->GetItem(COLUMN_SEND)->GetIconIndex(), ICON_LAMP_OFFLINE);
  row->SetConnected(1);
  EXPECT_EQ(row->GetItem(COLUMN_CONNECT)->GetIconIndex(), ICON_CONNECTED);
  row->SetSending(1);
  row->SetReceiving(0);
  EXPECT_EQ(row->GetItem(COLUMN_SEND)->GetIconIndex(), ICON_LAMP_ACTIVE);
  EXPECT_EQ(row->GetItem(COLUMN_RECEIVE)->GetIconIndex(), ICON_LAMP_IDLE);
  EXPECT_EQ(frame->View()->ClearActivityIcons_(), 1);
  EXPECT_EQ(row->IsSending(), 0);

  // Link id shows signed, peer port unsigned, from the same bits.
  row->SetLinkId(static_cast<int>(0x80000001u));
  row->SetPeerPort(static_cast<int>(0x80000001u));
  EXPECT_EQ(row->GetItem(COLUMN_LINK_ID)->GetCaption(), "-2147483647");
  EXPECT_EQ(row->GetItem(COLUMN_PORT)->GetCaption(), "2147483649");

  // An address that does not parse is shown but keeps the former address.
  row->SetPeerAddress(QStringLiteral("192.168.1.20"));
  row->SetPeerAddress(QStringLiteral("not an address"));
  EXPECT_EQ(row->GetItem(COLUMN_IP)->GetCaption(), "not an address");
  EXPECT_EQ(row->GetPeerAddress(), "192.168.1.20");
}

TEST_F(DeviceListTest, FindOrAddRecordGivesANewRowItsVirtualComByTheMapAllRule) {
  {
    CIniFile ini(ProgramFile("config.ini"));
    ini.WriteInt("COM Map", "00.1E.C0.A1.B2.C3+1", 5);
  }
  theApp.m_mapComMap["00.1E.C0.A1.B2.C3+3"] = 4;
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  view->RebuildRecords();  // one row for +3 (from the map)
  ASSERT_EQ(view->GetRecords().size(), 1u);

  // Map-all off: the number comes from config.ini as it is now, and is written back.
  CPortRecord* known = view->FindOrAddRecord(kMac, 1);
  EXPECT_EQ(known->GetVirtualCom(), 5);
  EXPECT_EQ(known->GetItem(COLUMN_VIRTUAL_COM)->GetCaption(), "COM5");
  CPortRecord* fresh = view->FindOrAddRecord(kMac, 2);
  EXPECT_EQ(fresh->GetVirtualCom(), 0);
  EXPECT_EQ(theApp.m_mapComMap.at("00.1E.C0.A1.B2.C3+2"), 0);
  theApp.FlushQueuedSaves();
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetString("COM Map", "00.1E.C0.A1.B2.C3+2", "absent"), "0");

  // An existing row comes back unchanged, [COM Map] untouched.
  known->SetVirtualCom(9);
  EXPECT_EQ(view->FindOrAddRecord(kMac, 1), known);
  EXPECT_EQ(known->GetVirtualCom(), 9);
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("COM Map", "00.1E.C0.A1.B2.C3+1", 0), 5);

  // Map-all on: the one number; an existing map entry keeps its own value in memory and file.
  theApp.m_bMapToOneVcom = 1;
  theApp.m_nVcomNum = 10;
  theApp.m_mapComMap["00.1E.C0.A1.B2.C3+4"] = 3;
  CPortRecord* mapped = view->FindOrAddRecord(kMac, 4);
  EXPECT_EQ(mapped->GetVirtualCom(), 10);
  EXPECT_EQ(theApp.m_mapComMap.at("00.1E.C0.A1.B2.C3+4"), 3);
  CPortRecord* added = view->FindOrAddRecord(kMac, 5);
  EXPECT_EQ(added->GetVirtualCom(), 10);
  theApp.FlushQueuedSaves();
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("COM Map", "00.1E.C0.A1.B2.C3+5", 0), 10);

  // UpdateVirtualComColumn: map-all shows the one number everywhere; off, the map or nothing.
  view->UpdateVirtualComColumn();
  for (CPortRecord* r : view->GetRecords()) EXPECT_EQ(r->GetVirtualCom(), 10);
  theApp.m_bMapToOneVcom = 0;
  theApp.m_mapComMap.erase("00.1E.C0.A1.B2.C3+5");
  view->UpdateVirtualComColumn();
  EXPECT_EQ(added->GetVirtualCom(), 0);
  EXPECT_EQ(mapped->GetVirtualCom(), 3);
  EXPECT_EQ(view->FindRecord(QStringLiteral("00.1E.C0.A1.B2.C3+4")), mapped);
}

// A row the start refused stays in config.ini until the first write rewrites it from what was read
// (here the start took no row, so the device list writes none); when its device connects, it does
// not come back with the number the start refused it, and the log says what the row gets. A row
// written into config.ini by hand while the program runs is taken by the same rules.
TEST_F(DeviceListTest, ANewRowTakesNoNumberTheStartRefusedFromConfigIni) {
  std::filesystem::create_directories(ProgramFile(""));
  velto_test::WriteWholeFile(ProgramFile("config.ini"), "[COM Map]\n00.11.22.33.44.03+1=abc\n00.11.22.33.44.04+1=300\n");
  std::vector<std::string> logged;
  const LogCapture capture(&logged);
  theApp.LoadConfigFile();
  EXPECT_TRUE(theApp.m_mapComMap.empty());
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  view->RebuildRecords();
  logged.clear();
  struct Row {
    const char* key;
    int number;
    const char* why;  // a part of the line that tells it, or "" for none
  } rows[] = {
      {"00.11.22.33.44.03", 0, "\"abc\" is not a number"},
      {"00.11.22.33.44.04", 0, "out of range"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    logged.clear();
    CPortRecord* row = view->FindOrAddRecord(QString::fromLatin1(r.key), 1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetVirtualCom(), r.number);
    EXPECT_EQ(theApp.m_mapComMap.at(std::string(r.key) + "+1"), r.number);
    ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
    EXPECT_NE(logged[0].find(r.why), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("the next save writes " + std::string(r.key) + "+1=0"), std::string::npos) << logged[0];
  }
  // Added by hand while running, with a number no row has: taken without a word.
  CIniFile(ProgramFile("config.ini")).WriteInt("COM Map", "00.11.22.33.44.05+1", 7);
  logged.clear();
  EXPECT_EQ(view->FindOrAddRecord(QStringLiteral("00.11.22.33.44.05"), 1)->GetVirtualCom(), 7);
  EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);
  theApp.FlushQueuedSaves();
  CIniFile saved(ProgramFile("config.ini"));
  EXPECT_EQ(saved.GetInt("COM Map", "00.11.22.33.44.03+1", -1), 0);
  EXPECT_EQ(saved.GetInt("COM Map", "00.11.22.33.44.05+1", -1), 7);
}

TEST_F(DeviceListTest, RebuildSplitsComMapKeysAtTheFirstPlus) {
  theApp.m_mapComMap = {{"AA-BB", 1}, {"AA-CC+", 2}, {"AA-DD+3+1", 3}, {"AA-EE+7x", 4}};
  theApp.m_mapDeviceName["AA-DD"] = "Boiler room";
  theApp.m_mapDeviceModel["AA-DD"] = 7;
  CMainFrame* frame = MakeFrame();
  std::map<QString, CPortRecord*> rows;
  for (CPortRecord* r : frame->View()->GetRecords()) rows[r->GetPortKey()] = r;
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_TRUE(rows.count("AA-CC+0"));
  EXPECT_EQ(rows["AA-CC+0"]->GetItem(COLUMN_DEVICE_COM)->GetCaption(), "COM0");
  ASSERT_TRUE(rows.count("AA-DD+3"));
  EXPECT_EQ(rows["AA-DD+3"]->GetName(), "Boiler room");
  EXPECT_EQ(rows["AA-DD+3"]->GetItem(COLUMN_MODEL)->GetCaption(), "VT-2000");
  ASSERT_TRUE(rows.count("AA-EE+7"));

  theApp.m_mapComMap.clear();
  frame->View()->RebuildRecords();
  EXPECT_TRUE(frame->View()->GetRecords().empty());
  EXPECT_EQ(frame->View()->model()->rowCount(), 0);
}

// After an import the map holds the new numbers while config.ini may still hold the old ones.
TEST_F(DeviceListTest, RebuildKeepsTheMapNumbersNotThoseOfTheOldFile) {
  CMainFrame* frame = MakeFrame();
  CIniFile(ProgramFile("config.ini")).WriteInt("COM Map", "AA.BB.CC.DD.EE.01+1", 5);
  theApp.m_mapComMap = {{"AA.BB.CC.DD.EE.01+1", 8}};
  frame->View()->RebuildRecords();
  ASSERT_EQ(frame->View()->GetRecords().size(), 1u);
  EXPECT_EQ(frame->View()->GetRecords()[0]->GetVirtualCom(), 8);
  EXPECT_EQ(theApp.m_mapComMap.at("AA.BB.CC.DD.EE.01+1"), 8);
  theApp.FlushQueuedSaves();
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("COM Map", "AA.BB.CC.DD.EE.01+1", 0), 8);
}

// A burst of new devices (each a new MAC) is written to config.ini and model.dat together a moment
// later, not once per device; what still waits can be written at once (leaving the program does).
TEST_F(DeviceListTest, NewRowsAreSavedTogetherAMomentLater) {
  CMainFrame* frame = MakeFrame();
  const std::string config = ProgramFile("config.ini");
  for (int i = 0; i < 40; ++i) {
    const QString mac = QStringLiteral("02.00.00.00.00.%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    CPortRecord* row = frame->View()->FindOrAddRecord(mac, 1);
    ASSERT_NE(row, nullptr);
    row->SetModel(0x0102);
  }
  EXPECT_EQ(CIniFile(config).GetString("COM Map", "02.00.00.00.00.27+1", "absent"), "absent");
  EXPECT_FALSE(std::filesystem::exists(ProgramFile("model.dat")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(ProgramFile("model.dat")) && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(CIniFile(config).GetKeyNames("COM Map").size(), 40u);
  CQuintaroApp other;
  ASSERT_TRUE(other.LoadModelTable());
  EXPECT_EQ(other.m_mapDeviceModel.size(), 40u);

  frame->View()->FindOrAddRecord(QStringLiteral("02.00.00.00.01.00"), 1);
  theApp.FlushQueuedSaves();  // as leaving the program does
  EXPECT_EQ(CIniFile(config).GetString("COM Map", "02.00.00.00.01.00+1", "absent"), "0");
}

// A queued save that fails (no descriptor or disk space left) keeps what it had to write and tries
// again, saying so once; once the files can be written, nothing waits for another change. A save
// of name.dat that fails so is kept and tried again with them.
TEST_F(DeviceListTest, QueuedSavesThatFailAreTriedAgainUntilTheyAreWritten) {
  CMainFrame* frame = MakeFrame();
  const std::string config = ProgramFile("config.ini");
  std::vector<std::string> logged;
  const LogCapture capture(&logged);
  const auto pump = [](const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  };
  {
    velto_test::ScopedFullDisk full(0);
    for (int i = 0; i < 3; ++i) {
      const QString mac = QStringLiteral("02.00.00.00.02.%1").arg(i, 2, 10, QLatin1Char('0'));
      frame->View()->FindOrAddRecord(mac, 1)->SetModel(0x0102);
    }
    theApp.FlushQueuedSaves();
    // A name the user gives a device is kept and tried again the same way.
    theApp.m_mapDeviceName["02.00.00.00.02.00"] = "Press";
    EXPECT_FALSE(theApp.SaveNameTable());
    // Tried again meanwhile, and failing again, without another line.
    pump([] { return false; }, 3 * CQuintaroApp::kQueuedSaveDelayMs);
  }
  EXPECT_EQ(CIniFile(config).GetString("COM Map", "02.00.00.00.02.02+1", "absent"), "absent");
  ASSERT_EQ(logged.size(), 3u) << ::testing::PrintToString(logged);
  EXPECT_NE(logged[0].find("config.ini could not be written"), std::string::npos) << logged[0];
  EXPECT_NE(logged[1].find("model.dat could not be written"), std::string::npos) << logged[1];
  EXPECT_NE(logged[2].find("name.dat could not be written"), std::string::npos) << logged[2];

  EXPECT_TRUE(pump(
      [&] {
        return std::filesystem::exists(ProgramFile("model.dat")) && std::filesystem::exists(ProgramFile("name.dat")) &&
               logged.size() == 6;
      },
      15000));
  EXPECT_EQ(CIniFile(config).GetKeyNames("COM Map").size(), 3u);
  CQuintaroApp other;
  ASSERT_TRUE(other.LoadModelTable());
  EXPECT_EQ(other.m_mapDeviceModel.size(), 3u);
  ASSERT_TRUE(other.LoadNameTable());
  EXPECT_EQ(other.m_mapDeviceName.size(), 1u);
  ASSERT_EQ(logged.size(), 6u) << ::testing::PrintToString(logged);
  EXPECT_EQ(logged[3], "config.ini is written again: the new device rows are in it.");
  EXPECT_EQ(logged[4], "name.dat is written again: the device names are in it.");
  EXPECT_EQ(logged[5], "model.dat is written again: the device models are in it.");
}

TEST_F(DeviceListTest, VirtualComCellShowsOnlyVirtualPortsAndStoresTheCommittedChoice) {
  CMainFrame* frame = MakeFrame();
  CPortRecord* row = frame->View()->FindOrAddRecord(kMac, 1);
  row->SetVirtualCom(30);  // a real serial port owns COM30
  EXPECT_EQ(row->GetItem(COLUMN_VIRTUAL_COM)->GetCaption(), "");
  EXPECT_EQ(row->GetVirtualCom(), 30);

  auto* cell = static_cast<CVirtualComItem*>(row->GetItem(COLUMN_VIRTUAL_COM));
  EXPECT_FALSE(cell->OnValueChanged(QStringLiteral("com5")).refused);
  EXPECT_EQ(row->GetVirtualCom(), 5);
  EXPECT_EQ(theApp.m_mapComMap.at("00.1E.C0.A1.B2.C3+1"), 5);
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("COM Map", "00.1E.C0.A1.B2.C3+1", 0), 5);
  EXPECT_TRUE(cell->OnValueChanged(QStringLiteral("COM30")).refused);  // not offered
  EXPECT_EQ(row->GetVirtualCom(), 5);
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("COM Map", "00.1E.C0.A1.B2.C3+1", -1), 5);

  // While map-all is on nothing is stored.
  theApp.m_bMapToOneVcom = 1;
  cell->OnValueChanged(QStringLiteral("COM3"));
  EXPECT_EQ(row->GetVirtualCom(), 3);
  EXPECT_EQ(theApp.m_mapComMap.at("00.1E.C0.A1.B2.C3+1"), 5);

  // The model accepts an edit only while in-place editing is allowed.
  QModelIndex index = frame->View()->model()->index(frame->View()->Model().RowOf(row), COLUMN_VIRTUAL_COM);
  frame->View()->SetInPlaceEditing(false);
  EXPECT_FALSE(frame->View()->model()->flags(index) & Qt::ItemIsEditable);
  EXPECT_FALSE(frame->View()->model()->setData(index, "COM4", Qt::EditRole));
  frame->View()->SetInPlaceEditing(true);
  EXPECT_TRUE(frame->View()->model()->setData(index, "COM4", Qt::EditRole));
  EXPECT_EQ(row->GetVirtualCom(), 4);
}

// Rows may share a COM number (their channels share the port): the cell takes a number another
// row has and stores it, and the next start takes both rows with it. A row whose key no start
// takes (a MAC of another form) cannot store a number: the cell says why, and the row keeps its
// own.
TEST_F(DeviceListTest, TheCellTakesANumberAnotherRowHasAndTheNextStartKeepsBoth) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  auto cell = [](CPortRecord* row) { return static_cast<CVirtualComItem*>(row->GetItem(COLUMN_VIRTUAL_COM)); };
  CPortRecord* first = view->FindOrAddRecord(kMac, 1);
  CPortRecord* second = view->FindOrAddRecord(kMac, 2);
  ASSERT_FALSE(cell(first)->OnValueChanged(QStringLiteral("COM7")).refused);
  EXPECT_FALSE(cell(second)->OnValueChanged(QStringLiteral("7")).refused);
  EXPECT_EQ(second->GetVirtualCom(), 7);
  theApp.FlushQueuedSaves();

  std::vector<std::string> logged;
  CQuintaroApp next;
  next.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
  next.NameConfigFiles();
  next.LoadConfigFile();
  EXPECT_EQ(next.m_mapComMap, (std::map<std::string, int>{{"00.1E.C0.A1.B2.C3+1", 7}, {"00.1E.C0.A1.B2.C3+2", 7}}));
  EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);

  CPortRecord* odd = view->FindOrAddRecord(QStringLiteral("00-1E-C0-A1-B2-C3"), 1);
  theApp.FlushQueuedSaves();
  std::string before;
  ASSERT_TRUE(velto::ReadWholeFile(ProgramFile("config.ini"), before));
  // As the cell's editor commits it.
  const QModelIndex index = view->model()->index(view->Model().RowOf(odd), COLUMN_VIRTUAL_COM);
  EXPECT_FALSE(view->model()->setData(index, QStringLiteral("7"), Qt::EditRole));
  EXPECT_EQ(frame->statusBar()->currentMessage(),
            QStringLiteral("This row cannot be saved in config.ini (the MAC text is not six pairs of hex digits joined "
                           "by '.'), so it cannot take a COM number. The row keeps no port."));
  Screenshot(frame, "virtual-com-row-not-saved");
  EXPECT_EQ(odd->GetVirtualCom(), 0);
  std::string after;
  ASSERT_TRUE(velto::ReadWholeFile(ProgramFile("config.ini"), after));
  EXPECT_EQ(after, before);
}

// What a user types into the Virtual COM cell, through the real view: the editor opened by a
// double-click or the edit key, keys typed, Enter. A number or COMn among the choices is taken as
// a pick from the list, an empty text as no port, and the status bar says what the change does:
// the row's bridge changes at the next Start Transmitting, and a number it no longer has stays a
// virtual port (the log says where, and what may renumber or remove it). Anything else is refused
// in the status bar and the row keeps its number, in the cell and in config.ini. Qt warns of
// nothing meanwhile.
TEST_F(DeviceListTest, TypedVirtualComIsTakenAsAPickOrRefusedWithWhatToType) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  CPortRecord* row = view->FindOrAddRecord(kMac, 1);
  view->FindOrAddRecord(kMac, 2);  // a second row, so the edited one is not the only one painted
  // Written now: a queued save landing between two looks at config.ini below would look like a
  // refused text that changed it (an earlier test's save timer may still be pending).
  theApp.FlushQueuedSaves();
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  const std::string key = "00.1E.C0.A1.B2.C3+1";
  const std::string ini = ProgramFile("config.ini");

  const std::string noNumber =
      " is no COM number: type a number from the cell's list, such as 5 or COM5, or leave the cell empty for no "
      "port.";
  const std::string range = ": the numbers go from COM1 to COM255; pick one from the cell's list.";
  const std::string next = " for this row from the next Start Transmitting.";
  const std::string com3Stays = " COM3 itself stays (see the log).";
  struct Case {
    std::string typed;
    int before;
    bool byEditKey;  // F2 instead of a double-click
    int after;       // the row's number afterwards
    std::string said;  // the status bar's text
    bool refused = false;
  };
  const Case cases[] = {
      {"5", 3, false, 5, "COM5" + next + com3Stays},
      {"com5", 3, true, 5, "COM5" + next + com3Stays},
      {"5", 0, false, 5, "COM5" + next},  // into an empty cell
      {"  Com7  ", 0, true, 7, "COM7" + next},
      {"COM10", 3, false, 10, "COM10" + next + com3Stays},
      {"010", 3, false, 10, "COM10" + next + com3Stays},
      {"", 3, false, 0, "No virtual COM port" + next + com3Stays},  // COM3 is not removed
      {"COM3", 3, false, 3, ""},                                       // no change: nothing to say
      {"5x", 3, false, 3, "\"5x\"" + noNumber + " The row keeps COM3.", true},
      {"COM", 3, true, 3, "\"COM\"" + noNumber + " The row keeps COM3.", true},
      {"COM 5", 0, false, 0, "\"COM 5\"" + noNumber + " The row keeps no port.", true},
      {"-5", 3, false, 3, "\"-5\"" + noNumber + " The row keeps COM3.", true},
      {"abc", 4, false, 4, "\"abc\"" + noNumber + " The row keeps COM4.", true},
      {"30", 3, false, 3,
       "COM30 belongs to a serial port that is not virtual, so the cell's list does not offer it: pick a number "
       "from the list. The row keeps COM3.",
       true},
      {"COM0", 3, false, 3, "There is no COM0" + range + " The row keeps COM3.", true},
      {"256", 0, true, 0, "There is no COM256" + range + " The row keeps no port.", true},
      {"99999999999", 3, false, 3, "There is no COM99999999999" + range + " The row keeps COM3.", true},
      {"COM9", 3, false, 9, "COM9" + next + com3Stays},  // taken after a refusal: the refusal leaves the status bar
  };
  const velto_test::ScopedQtWarnings warnings;
  for (const Case& c : cases) {
    SCOPED_TRACE("typed \"" + c.typed + "\" over " + std::to_string(c.before));
    view->setFocus();
    row->SetVirtualCom(c.before);
    CVirtualComItem::Choices().clear();
    theApp.m_mapComMap[key] = c.before;
    ASSERT_TRUE(theApp.GetConfigIni().WriteInt("COM Map", key, c.before));
    std::string saved;
    ASSERT_TRUE(velto::ReadWholeFile(ini, saved));
    view->viewport()->update();
    QApplication::processEvents();

    const QModelIndex cell = view->Model().index(view->Model().RowOf(row), COLUMN_VIRTUAL_COM);
    const QPoint at = view->visualRect(cell).center();
    if (c.byEditKey) {
      view->setCurrentIndex(cell);
      QTest::keyClick(view, Qt::Key_F2);
    } else {
      // A double-click as the window system delivers it: a click, then the second press.
      QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    QApplication::processEvents();
    auto* editor = view->findChild<QComboBox*>();
    ASSERT_NE(editor, nullptr) << "no editor opened";
    QWidget* typing = QApplication::focusWidget();
    ASSERT_NE(typing, nullptr);
    ASSERT_TRUE(typing == editor || editor->isAncestorOf(typing)) << "the editor has no focus";
    // The cell's text is taken whole by what is typed, as in a cell of a spreadsheet.
    if (!c.typed.empty()) {
      QTest::keyClicks(typing, QString::fromStdString(c.typed));
    } else {
      QTest::keyClick(typing, Qt::Key_Backspace);
    }
    if (c.typed == "com5") Screenshot(frame, "virtual-com-typing");
    QTest::keyClick(typing, Qt::Key_Return);
    QApplication::processEvents();
    if (c.typed == "COM0") Screenshot(frame, "virtual-com-refused");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a closed editor goes

    EXPECT_EQ(view->findChild<QComboBox*>(), nullptr) << "the editor stayed open";
    EXPECT_EQ(row->GetVirtualCom(), c.after);
    const QString caption = c.after ? QStringLiteral("COM%1").arg(c.after) : QString();
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), caption);
    // The painted cell is the one a row with that number shows.
    const QRect r = view->visualRect(cell);
    const QImage painted = view->viewport()->grab(r).toImage();
    row->SetVirtualCom(c.after);
    view->viewport()->update();
    QApplication::processEvents();
    EXPECT_EQ(painted, view->viewport()->grab(r).toImage()) << "the cell does not show " << caption.toStdString();

    std::string now;
    ASSERT_TRUE(velto::ReadWholeFile(ini, now));
    EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), c.said);
    if (c.refused) {
      EXPECT_EQ(now, saved) << "a refused text changed config.ini";
      EXPECT_EQ(theApp.m_mapComMap.at(key), c.before);
    } else {
      EXPECT_EQ(CIniFile(ini).GetInt("COM Map", key, -1), c.after);
      EXPECT_EQ(theApp.m_mapComMap.at(key), c.after);
    }
    // The port the row no longer has: the log says it stays, where, and what removes it.
    const int lines = frame->LogList()->count();
    const QString last = lines > 0 ? frame->LogList()->item(lines - 1)->text() : QString();
    const bool left = !c.refused && c.before != 0 && c.after != c.before;
    EXPECT_EQ(last.contains("COM3 is no longer the virtual COM port of 00.1E.C0.A1.B2.C3 channel 1 from the next "
                            "Start Transmitting, but it stays a virtual serial port (" +
                            QString::fromStdString(velto::SystemPath("dev/COM3")) +
                            "): what a program writes to it reaches no device unless another row has COM3.") &&
                  last.endsWith("\"Remove all virtual serial port\" in Drevlin removes it."),
              left)
        << last.toStdString();
    if (left) frame->AddLog(QStringLiteral("-"));  // the next case's line is a new one
    if (c.typed.empty()) Screenshot(frame, "virtual-com-emptied");
  }
  EXPECT_TRUE(warnings.Warnings().isEmpty()) << warnings.Warnings().join('\n').toStdString();
  Screenshot(frame, "virtual-com-typed");
}

// A number picked from the cell's list is taken at once, without Enter in the cell; the list
// opens at the cell's number.
TEST_F(DeviceListTest, APickFromTheVirtualComListIsTakenAtOnce) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  CPortRecord* row = view->FindOrAddRecord(kMac, 1);
  row->SetVirtualCom(3);
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  view->setFocus();
  const QModelIndex cell = view->Model().index(view->Model().RowOf(row), COLUMN_VIRTUAL_COM);
  view->setCurrentIndex(cell);
  QTest::keyClick(view, Qt::Key_F2);
  auto* editor = view->findChild<QComboBox*>();
  ASSERT_NE(editor, nullptr);
  editor->showPopup();
  QAbstractItemView* list = editor->view();
  ASSERT_TRUE(list->isVisible());
  EXPECT_EQ(list->currentIndex().data().toString(), "COM3");
  // Picked with the mouse: no key reaches the cell.
  const QModelIndex com4 = list->model()->index(editor->findText(QStringLiteral("COM4")), 0);
  list->scrollTo(com4);
  const QPoint at = list->visualRect(com4).center();
  QTest::mouseMove(list->viewport(), at);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(view->findChild<QComboBox*>(), nullptr) << "the editor waits for Enter";
  EXPECT_EQ(row->GetVirtualCom(), 4);
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("COM Map", "00.1E.C0.A1.B2.C3+1", -1), 4);
  EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), "COM4");
}

TEST_F(DeviceListTest, SetModelSavesOnlyARealChange) {
  CMainFrame* frame = MakeFrame();
  CPortRecord* row = frame->View()->FindOrAddRecord(kMac, 1);
  row->SetModel(7);
  EXPECT_EQ(row->GetItem(COLUMN_MODEL)->GetCaption(), "VT-2000");
  EXPECT_EQ(theApp.m_mapDeviceModel.at(kMac.toStdString()), 7u);
  theApp.m_mapDeviceModel.clear();
  row->SetModel(7);  // same id: nothing happens
  EXPECT_TRUE(theApp.m_mapDeviceModel.empty());
  row->SetModel(0);  // unknown model: the text stays, the id is stored, nothing saved
  EXPECT_EQ(row->GetModel(), 0);
  EXPECT_EQ(row->GetItem(COLUMN_MODEL)->GetCaption(), "VT-2000");
  EXPECT_TRUE(theApp.m_mapDeviceModel.empty());
}

TEST_F(DeviceListTest, SortingComparesCaptionsByteWiseAndStatesAsNumbers) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  for (unsigned ch : {9u, 10u, 2u}) view->FindOrAddRecord(kMac, ch);
  view->FindOrAddRecord(kMac, 2)->SetConnected(1);
  view->FindOrAddRecord(kMac, 9)->SetLinkId(-5);
  auto order = [view](int column) {
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(); ++r) out << view->model()->index(r, column).data().toString();
    return out;
  };
  view->model()->sort(COLUMN_DEVICE_COM, Qt::AscendingOrder);
  EXPECT_EQ(order(COLUMN_DEVICE_COM), QStringList({"COM10", "COM2", "COM9"}));
  view->model()->sort(COLUMN_LINK_ID, Qt::AscendingOrder);
  EXPECT_EQ(order(COLUMN_LINK_ID), QStringList({"-5", "0", "0"}));
  view->model()->sort(COLUMN_CONNECT, Qt::DescendingOrder);
  EXPECT_EQ(order(COLUMN_DEVICE_COM).first(), "COM2");
  // Send and Receive do not sort: the order stays.
  QStringList before = order(COLUMN_DEVICE_COM);
  view->model()->sort(COLUMN_SEND, Qt::AscendingOrder);
  EXPECT_EQ(order(COLUMN_DEVICE_COM), before);
}

// Rows that the bridge reports changed are shown in the next turn of the event loop, all of a burst
// at once: a sorted list sorts them to their new places once, an unsorted one repaints just them.
TEST_F(DeviceListTest, ChangedRowsAreShownOnceForABurst) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  IDeviceList* list = view;
  for (unsigned ch = 1; ch <= 4; ++ch) view->FindOrAddRecord(kMac, ch);
  int resets = 0;
  std::set<int> repainted;
  QObject::connect(view->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(view->model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     for (int r = from.row(); r <= to.row(); ++r) repainted.insert(r);
                   });
  auto channels = [view] {
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
      out << view->model()->index(r, COLUMN_DEVICE_COM).data().toString();
    return out;
  };
  auto connect = [&](unsigned ch) {
    CPortRecord* row = view->FindRecord(kMac + "+" + QString::number(ch));
    list->SetConnected(row, 1);
    list->RowChanged(row);
  };

  // Unsorted: only the changed rows are painted again, in place.
  connect(3);
  connect(4);
  connect(3);
  QApplication::processEvents();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(repainted, (std::set<int>{2, 3}));
  EXPECT_EQ(channels(), QStringList({"COM1", "COM2", "COM3", "COM4"}));

  // Sorted by Connect, connected first: the rows that connect move up, in one sort.
  view->model()->sort(COLUMN_CONNECT, Qt::DescendingOrder);
  for (unsigned ch = 3; ch <= 4; ++ch) list->SetConnected(view->FindRecord(kMac + "+" + QString::number(ch)), 0);
  view->Populate();
  resets = 0;
  connect(2);
  connect(4);
  EXPECT_EQ(channels().first(), "COM1");  // not before the event loop has run
  QApplication::processEvents();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(channels(), QStringList({"COM2", "COM4", "COM1", "COM3"}));
}

TEST_F(DeviceListTest, RepopulatingKeepsTheSelectedRows) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  view->model()->sort(COLUMN_DEVICE_COM, Qt::AscendingOrder);
  CPortRecord* five = view->FindOrAddRecord(kMac, 5);
  view->FindOrAddRecord(kMac, 6);
  view->selectRow(view->Model().RowOf(five));
  // New rows land before the selected one; the selection stays on its row.
  view->FindOrAddRecord(kMac, 1);
  view->FindOrAddRecord(kMac, 3);
  auto selected = view->GetSelectedRecords();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0], five);
  EXPECT_EQ(view->currentIndex().row(), view->Model().RowOf(five));
  view->UpdateVirtualComColumn();
  EXPECT_EQ(view->GetSelectedRecords(), selected);
}

TEST_F(DeviceListTest, MonitorCellTogglesOnClick) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  CPortRecord* row = view->FindOrAddRecord(kMac, 1);
  QRect cell = view->visualRect(view->model()->index(view->Model().RowOf(row), COLUMN_MONITOR));
  ASSERT_TRUE(cell.isValid());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(row->IsMonitored(), 1);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(row->IsMonitored(), 0);
}

// Reader threads mark rows while the window thread adds and deletes rows.
TEST_F(DeviceListTest, SendMarksFromReaderThreadsAreSafeAgainstRowChanges) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  for (unsigned ch = 1; ch <= 8; ++ch) view->FindOrAddRecord(kMac, ch)->SetConnected(1);
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&, t] {
      while (!stop.load()) {
        for (unsigned ch = 1; ch <= 12; ++ch) {
          static_cast<IDeviceList*>(view)->MarkSendingByKey(
              QString::asprintf("%s+%u", kMac.toUtf8().constData(), ch).toStdString());
        }
        ++passes;
        (void)t;
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    CPortRecord* extra = view->FindOrAddRecord(kMac, 9 + round % 4);
    view->RemoveRecord(extra);
  }
  // Adding rows no longer writes a file each time: the window thread may be done before a
  // reader has made one pass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (passes.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(view->FindRecord(QStringLiteral("00.1E.C0.A1.B2.C3+1"))->IsSending(), 1);
  EXPECT_EQ(view->GetRecords().size(), 8u);
}

// The half-second repaint that shows the Send and Receive marks paints only when a cell changed.
TEST_F(DeviceListTest, PeriodicRepaintPaintsOnlyWhenACellChanged) {
  CMainFrame* frame = MakeFrame();
  CQuintaroView* view = frame->View();
  for (unsigned ch = 1; ch <= 3; ++ch) view->FindOrAddRecord(kMac, ch)->SetConnected(1);
  view->Repopulate();
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  view->viewport()->installEventFilter(&counter);
  auto paintsAfter = [&](const std::function<void()>& step) {
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    counter.paints = 0;
    step();
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    return counter.paints;
  };
  IDeviceList* list = view;
  paintsAfter([&] { list->RedrawChanged(); });
  const std::string key1 = kMac.toStdString() + "+1";

  struct Step {
    const char* what;
    std::function<void()> change;
    bool paints;
  } steps[] = {
      {"nothing changed", [] {}, false},
      {"a reader thread marks a row", [&] { std::thread([&] { list->MarkSendingByKey(key1); }).join(); }, true},
      {"the same mark again", [&] { list->MarkSendingByKey(key1); }, false},
      {"the marks are cleared", [&] { list->ClearActivityIcons(); }, true},
      {"cleared again, none was set", [&] { list->ClearActivityIcons(); }, false},
      {"a row's link id changes", [&] { list->SetLinkId(view->FindRecord(QString::fromStdString(key1)), 7); }, true},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(paintsAfter([&] {
                step.change();
                list->RedrawChanged();
              }) > 0,
              step.paints)
        << step.what;
  }
  EXPECT_GT(paintsAfter([&] { list->Redraw(); }), 0);  // an explicit repaint always paints
  view->viewport()->removeEventFilter(&counter);
}

// Building 255 rows at start reads their numbers from [COM Map] and writes the file at most once:
// not at all when it already holds them, once with every number after an import changed them.
TEST_F(DeviceListTest, RowsFromTheComMapRewriteConfigIniAtMostOnce) {
  const std::string ini = ProgramFile("config.ini");
  {
    std::string text = "[General]\nLocalPort=8000\n[COM Map]\n";
    for (int i = 0; i < 255; ++i)
      text += QString::asprintf("00.11.22.33.%02X.%02X+1=%d\n", i / 256, i % 256, i + 1).toStdString();
    ASSERT_TRUE(velto::WriteFileAtomically(ini, text));
  }
  theApp.LoadComMap(theApp.GetConfigIni());
  ASSERT_EQ(theApp.m_mapComMap.size(), 255u);
  struct stat before {};
  ASSERT_EQ(::stat(ini.c_str(), &before), 0);
  CMainFrame* frame = MakeFrame();
  ASSERT_EQ(frame->View()->GetRecords().size(), 255u);
  struct stat after {};
  ASSERT_EQ(::stat(ini.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "config.ini was rewritten though nothing changed";

  // An import put other numbers in the map: the rebuild writes them all, in one go.
  for (auto& [key, number] : theApp.m_mapComMap) number = 7;
  frame->View()->RebuildRecords();
  struct stat rebuilt {};
  ASSERT_EQ(::stat(ini.c_str(), &rebuilt), 0);
  EXPECT_NE(rebuilt.st_ino, after.st_ino);
  for (const std::string& key : theApp.GetConfigIni().GetKeyNames("COM Map"))
    EXPECT_EQ(theApp.GetConfigIni().GetInt("COM Map", key, 0), 7) << key;
  EXPECT_EQ(theApp.GetConfigIni().GetInt("General", "LocalPort", 0), 8000);
}

}  // namespace
