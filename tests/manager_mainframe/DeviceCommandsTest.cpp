// The device commands of the main window on a scripted Setting library: search, reset, web
// password, delete, manual add, the server list, the monitor sheet and its limit, export; Exit
// while a command's dialog is open; the locked window.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

#include "FileDialog.h"
#include "FlatLogListBox.h"
#include "LoginDlg.h"
#include "MainFrameFixture.h"
#include "ManualAddVeltoDlg.h"
#include "MessageBox.h"
#include "MonitorSettingDlg.h"
#include "MonitorSheet.h"
#include "Resource.h"
#include "SettingCalls.h"
#include "SettingQuicklyDlg.h"
#include "VeltoMonitor.h"
#include "VeltoServerDlg.h"
#include "WebPwdDlg.h"
#include "ZuIPAddressCtrl.h"

namespace {

// What the scripted library answers and what it was asked.
struct FakeSetting {
  // One device that SearchDevice reports: its MAC text, address text and model id, copied into the
  // caller's entries in this order.
  struct Device {
    std::string mac, addr;
    int model;
  };
  std::vector<Device> devices;
  // Keyed by model id, each entry holding a name and a port count. GetVeltoModelInfo reads the
  // port count, while GetModelString and the link library's GetModelName read the name. For
  // example, 0x0104 gives "VT-4000" with 4 ports, so a manual add of that model makes four rows.
  std::map<int, std::pair<std::string, int>> models{{0x0102, {"VT-2000", 2}}, {0x0104, {"VT-4000", 4}}};
  // Returned by SetVeltoSetting, Reset and SetWebPassword. A test sets it to 0 to drive the
  // "failed!" path of those commands.
  int resultOfCommands = 1;
  // Returned by GetVeltoSetting. Quick setting takes 0 as "the device did not answer" and stops
  // before its dialog opens.
  int resultOfRead = 0;  // the device does not answer
  // One line per write command, in call order, with the MAC and the arguments as text. Tests
  // compare the whole vector, so an unexpected extra call fails them.
  std::vector<std::string> calls;

  // The lambdas in Calls() capture nothing, so they reach the fake through this function-local
  // static. Whichever FakeSetting ran Calls() last answers every call.
  static FakeSetting*& Current() {
    static FakeSetting* current = nullptr;
    return current;
  }
  SettingCalls Calls() {
    // Set before any lambda can run. A second FakeSetting that calls Calls() takes over from this
    // one.
    Current() = this;
    SettingCalls c;
    // Copies the scripted devices in order until capacity entries are filled, and returns how many
    // were written. The third argument is ignored.
    c.SearchDevice = [](DeviceSearchEntry* entries, int capacity, int) {
      auto& self = *Current();
      int n = 0;
      for (const Device& d : self.devices) {
        if (n == capacity) break;
        DeviceSearchEntry& e = entries[n++];
        std::strncpy(e.Mac, d.mac.c_str(), sizeof e.Mac);
        std::strncpy(e.Addr, d.addr.c_str(), sizeof e.Addr);
        e.ModelId = static_cast<uint16_t>(d.model);
      }
      return n;
    };
    c.GetVeltoModelInfo = [](int id, VeltoModelInfo* info) {
      // Only the low 16 bits of the id are looked up, so 0x10102 still finds VT-2000. ModelId is
      // stored truncated the same way.
      auto it = Current()->models.find(id & 0xFFFF);
      if (it == Current()->models.end()) return 0;
      info->ModelId = static_cast<uint16_t>(id);
      info->PortCount = it->second.second;
      return 1;
    };
    // Fills in none of the out-structures; only the result code matters to the callers under test.
    c.GetVeltoSetting = [](const char*, VeltoNetSetting*, VeltoSocketSetting*, VeltoComSetting*, int*, int) {
      return Current()->resultOfRead;
    };
    c.SetVeltoSetting = [](const char* mac, const VeltoNetSetting* net, const VeltoSocketSetting* sockets,
                           const VeltoComSetting*, int count, int) {
      std::string call = "SetVeltoSetting " + std::string(mac) + " " + velto::FieldText(net->Addr);
      for (int i = 0; i < count; ++i) call += " " + velto::FieldText(sockets[i].PeerAddr);
      Current()->calls.push_back(call);
      return Current()->resultOfCommands;
    };
    // Map order means ascending ids, cut at capacity; the return value is the number written.
    c.GetAllModelID = [](uint16_t* ids, int capacity) {
      int n = 0;
      for (const auto& [id, model] : Current()->models)
        if (n < capacity) ids[n++] = static_cast<uint16_t>(id);
      return n;
    };
    // Unlike GetVeltoModelInfo, the id is looked up exactly, with no masking.
    c.GetModelString = [](int id, char* text, int length) {
      auto it = Current()->models.find(id);
      if (it == Current()->models.end()) return 0;
      std::strncpy(text, it->second.first.c_str(), static_cast<std::size_t>(length));
      return 1;
    };
    // The timeout is recorded, so the tests also check the 1000 ms the frame passes.
    c.Reset = [](const char* mac, int timeoutMs) {
      Current()->calls.push_back("Reset " + std::string(mac) + " " + std::to_string(timeoutMs));
      return Current()->resultOfCommands;
    };
    // The password goes into calls, so a test can prove it reached the device while the window log
    // never shows it.
    c.SetWebPassword = [](const char* mac, const char* password, int timeoutMs) {
      Current()->calls.push_back("SetWebPassword " + std::string(mac) + " " + password + " " +
                                 std::to_string(timeoutMs));
      return Current()->resultOfCommands;
    };
    return c;
  }
};

// Main-window fixture whose Setting library and model names come from one FakeSetting. The real
// Setting calls are restored on teardown.
class DeviceCommandsTest : public MainFrameFixture {
 protected:
  // The base fixture comes first, then the fake calls. The link library's model names are replaced
  // so captions come from the same map, for example 0x0104 shows as "VT-4000".
  void SetUp() override {
    MainFrameFixture::SetUp();
    SetSettingCalls(setting.Calls());
    // The link library names the models the scripted library knows.
    LinkOps links = Links();
    links.GetModelName = [](int model, std::string& name) {
      auto it = FakeSetting::Current()->models.find(model);
      if (it == FakeSetting::Current()->models.end()) return false;
      name = it->second.first;
      return true;
    };
    SetLinkOps(links);
  }
  // Real calls go back before the base teardown, so later fixtures never reach this test's fake.
  void TearDown() override {
    SetSettingCalls(RealSettingCalls());
    MainFrameFixture::TearDown();
  }
  // Drops each log line's text up to the first double space, keeping the rest to the end, so tests
  // compare only the message.
  QStringList LogTexts() {
    QStringList out;
    CFlatLogListBox* log = m_frame->LogList();
    for (int i = 0; i < log->count(); ++i) out << log->item(i)->text().section(QStringLiteral("  "), 1);
    return out;
  }
  CPortRecord* Row(const char* key) { return m_frame->View()->FindRecord(QString::fromLatin1(key)); }
  // Clears the selection first so exactly this row is selected, because the device commands act on
  // the selection.
  void Select(CPortRecord* row) {
    CQuintaroView* view = m_frame->View();
    view->clearSelection();
    view->selectRow(view->Model().RowOf(row));
  }

  // A frame with one selected, configurable row of a two-channel device, and an address of the PC.
  CMainFrame* QuickSettingFrame(const char* mac) {
    // The row is channel 1 of a 0x0102 model, which has two ports in the fake, so a write sends
    // two socket peer addresses.
    CMainFrame* frame = MakeFrame();
    CPortRecord* row = frame->View()->FindOrAddRecord(QString::fromLatin1(mac), 1);
    row->SetModel(0x0102);
    row->SetConfigurable(1);
    Select(row);
    frame->m_fnLocalAddress = TestLocalAddress;
    return frame;
  }
  // Copies a fixed documentation-range address and reports success.
  static BOOL TestLocalAddress(char* buffer, int length) {
    std::strncpy(buffer, "192.0.2.10", static_cast<size_t>(length));
    return 1;
  }

  // SetUp's call to Calls() points FakeSetting::Current at this member.
  FakeSetting setting;
};

TEST_F(DeviceCommandsTest, SearchAddsAConfigurableRowPerChannelAndLogsTheDeviceCount) {
  CMainFrame* frame = MakeFrame();
  // This row is not among the search answers, so the search must clear its configurable mark.
  CPortRecord* old = frame->View()->FindOrAddRecord(QStringLiteral("02.7B.D3.00.00.99"), 1);
  old->SetConfigurable(1);
  // Four answers, all counted in the log line. Only the first two make rows, two channels each:
  // the text with a newline is no MAC, and 0x0999 is no known model.
  setting.devices = {{"02.7B.D3.00.00.01", "192.168.1.20", 0x0102},
                     {"02.7b.d3.00.00.02", "192.168.1.21", 0x0102},
                     // Text from the LAN that is no MAC text: no row, no config.ini key.
                     {"02.7B.D3.00.00.0\n[x]", "192.168.1.22", 0x0102},
                     {"02.7B.D3.00.00.03", "192.168.1.23", 0x0999}};  // unknown model
  theApp.m_mapDeviceName["02.7B.D3.00.00.01"] = "Press 1";
  EXPECT_TRUE(frame->OnCommand(ID_SEARCH_DEVICE));
  // The count is of answers, 4, not of devices that made rows, 2.
  EXPECT_TRUE(LogTexts().contains("4 Velto has been found."));
  for (const char* key : {"02.7B.D3.00.00.01+1", "02.7B.D3.00.00.01+2", "02.7B.D3.00.00.02+1", "02.7B.D3.00.00.02+2"}) {
    CPortRecord* row = Row(key);
    ASSERT_NE(row, nullptr) << key;
    EXPECT_TRUE(row->IsConfigurable()) << key;
    EXPECT_EQ(row->GetModel(), 0x0102) << key;
  }
  // Every channel of a device shows the device address, here channel 2.
  EXPECT_EQ(Row("02.7B.D3.00.00.01+2")->GetPeerAddress(), "192.168.1.20");
  EXPECT_EQ(Row("02.7B.D3.00.00.01+1")->GetName(), "Press 1");
  // Four new rows plus the old one gives 5.
  EXPECT_EQ(frame->View()->GetRecords().size(), 5u);
  EXPECT_FALSE(old->IsConfigurable());  // did not answer
  const CIniFile ini(ProgramFile("config.ini"));
  // No key may carry the newline from the bad MAC text, or it would break the ini layout.
  for (const std::string& key : CIniFile(ProgramFile("config.ini")).GetKeyNames("COM Map"))
    EXPECT_EQ(key.find('\n'), std::string::npos);
  // Four new keys plus the old row's key gives 5.
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetKeyNames("COM Map").size(), 5u);
}

// Each Search reloads name.dat. One that cannot be read is told once for each reason, not at every
// Search, and no save replaces it; once a Search reads it again, saves go on.
TEST_F(DeviceCommandsTest, SearchTellsANameTableThatCannotBeReadOnce) {
  // Log lines go to a local vector so the test can count how often each reason is told.
  CMainFrame* frame = MakeFrame();
  std::vector<std::string> logged;
  const auto savedLog = theApp.m_hooks.log;
  theApp.m_hooks.log = [&](const std::string& line) { logged.push_back(line); };
  const std::string path = ProgramFile("name.dat");
  auto told = [&](const std::string& start) {
    return std::count_if(logged.begin(), logged.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  // A FIFO in place of name.dat can be neither read nor replaced as a file.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Three searches, yet only one line should follow.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame->OnCommand(ID_SEARCH_DEVICE));
  EXPECT_EQ(told("name.dat cannot be read (it is a FIFO, not a file); it is left as it is"), 1)
      << ::testing::PrintToString(logged);
  theApp.m_mapDeviceName["02.7B.D3.00.00.01"] = "Press 1";
  // Saving must fail rather than replace the FIFO, which the lstat below confirms is still there.
  EXPECT_FALSE(theApp.SaveNameTable());
  struct stat st {};
  EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));

  // Another reason is another line, once too.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // A folder is a second reason, so it gets its own single line.
  ASSERT_TRUE(std::filesystem::create_directory(path));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(frame->OnCommand(ID_SEARCH_DEVICE));
  EXPECT_EQ(told("name.dat cannot be read (it is a folder, not a file)"), 1) << ::testing::PrintToString(logged);
  // Exactly one line per reason across five searches.
  EXPECT_EQ(logged.size(), 2u) << ::testing::PrintToString(logged);

  // With the path gone, the next search reads the table again and saves succeed.
  ASSERT_TRUE(std::filesystem::remove(path));
  EXPECT_TRUE(frame->OnCommand(ID_SEARCH_DEVICE));
  EXPECT_TRUE(theApp.SaveNameTable());
  theApp.m_hooks.log = savedLog;
}

TEST_F(DeviceCommandsTest, ResetAndWebPasswordReachTheDeviceAndLogWithoutThePassword) {
  CMainFrame* frame = MakeFrame();
  CPortRecord* row = frame->View()->FindOrAddRecord(QStringLiteral("02.7B.D3.00.00.05"), 1);
  row->SetConfigurable(1);
  Select(row);
  bool acceptPassword = true;
  // Only dialogs are scripted. Every line edit of the password dialog gets the same text, so entry
  // and confirmation match.
  velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dlg) {
    auto& pwd = static_cast<CWebPwdDlg&>(dlg);
    for (auto* edit : pwd.findChildren<QLineEdit*>()) edit->setText("s3cret!");
    if (acceptPassword) {
      pwd.OnOK();
    } else {
      pwd.reject();
    }
  });
  // The first pair of commands succeeds; the second pair, after resultOfCommands = 0, fails.
  EXPECT_TRUE(frame->OnCommand(ID_RESET_DEVICE));
  EXPECT_TRUE(frame->OnCommand(ID_WEB_PASSWORD));
  setting.resultOfCommands = 0;
  EXPECT_TRUE(frame->OnCommand(ID_RESET_DEVICE));
  EXPECT_TRUE(frame->OnCommand(ID_WEB_PASSWORD));
  acceptPassword = false;
  // A rejected dialog sends nothing, so calls keeps four lines.
  EXPECT_TRUE(frame->OnCommand(ID_WEB_PASSWORD));  // cancelled: nothing sent
  EXPECT_EQ(setting.calls, (std::vector<std::string>{
                               "Reset 02.7B.D3.00.00.05 1000", "SetWebPassword 02.7B.D3.00.00.05 s3cret! 1000",
                               "Reset 02.7B.D3.00.00.05 1000", "SetWebPassword 02.7B.D3.00.00.05 s3cret! 1000"}));
  const QStringList log = LogTexts();
  // Only the last four lines are compared. The password success message keeps its trailing space.
  EXPECT_EQ(log.mid(log.size() - 4), QStringList({"Reset Velto(02.7B.D3.00.00.05) successfully.",
                                                  "Set Velto(02.7B.D3.00.00.05) web login password successfully. ",
                                                  "Reset Velto(02.7B.D3.00.00.05) failed!",
                                                  "Set Velto(02.7B.D3.00.00.05) web login password failed!"}));
  EXPECT_FALSE(log.join('\n').contains("s3cret"));
}

// Quick setting writes nothing it could not fill in: no address of the PC for the channels to
// dial, or a device address with a field left empty. Each refusal says which field.
TEST_F(DeviceCommandsTest, QuickSettingRefusesWithoutALocalAddressOrWithABlankOctet) {
  CMainFrame* frame = QuickSettingFrame("02.7B.D3.00.00.06");
  // A successful read is needed for the quick-setting dialog to open at all.
  setting.resultOfRead = 1;
  std::vector<std::string> boxes;
  int dialogs = 0;
  // An empty last octet leaves field 3 blank, which makes the address incomplete.
  const char* lastOctet = "";
  velto::ui::ScopedModalScript script(
      [&](const velto::ui::MessageBoxRequest& box) {
        boxes.push_back(box.text.toStdString());
        return IDOK;
      },
      [&](QDialog& dlg) {
        ++dialogs;
        auto& quick = static_cast<CSettingQuicklyDlg&>(dlg);
        // The click switches from automatic to static address, so the address and mask fields are
        // used.
        quick.AutoIpCheck()->click();  // to a static address
        quick.AddressCtrl()->SetAddress(QStringLiteral("10.1.1.0"));
        quick.AddressCtrl()->Field(3)->setText(lastOctet);
        quick.MaskCtrl()->SetAddress(QStringLiteral("255.0.0.0"));
        quick.OnOK();
      });

  // With no PC address, a box refuses the command before any dialog opens.
  frame->m_fnLocalAddress = [](char*, int) { return BOOL(0); };
  EXPECT_TRUE(frame->OnCommand(ID_QUICK_SETTING));
  EXPECT_EQ(dialogs, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Server IP: this PC has no network address", 0), 0u) << boxes[0];
  // The channels would dial the listening port: one from a hand-edited config.ini that is no port.
  boxes.clear();
  // A listening port of 70000 is refused the same way: one box, no dialog.
  theApp.m_nLocalPort = 70000;
  frame->PortEdit()->setText("70000");  // as the toolbar shows it after such a load
  EXPECT_TRUE(frame->OnCommand(ID_QUICK_SETTING));
  EXPECT_EQ(boxes, std::vector<std::string>{"Listening Port must be a port number between 1 and 65535."});
  EXPECT_EQ(dialogs, 0);
  // Restored so the later cases fail only on the octet.
  theApp.m_nLocalPort = 8000;
  frame->PortEdit()->setText("8000");

  frame->m_fnLocalAddress = TestLocalAddress;
  boxes.clear();
  // The incomplete address gives a box and no write. The dialog stays open and is cancelled, and
  // no success line is logged.
  EXPECT_TRUE(frame->OnCommand(ID_QUICK_SETTING));  // the dialog stays open on OK, then is cancelled
  EXPECT_EQ(boxes, std::vector<std::string>{"Velto IP: the IP address is not completed."});
  EXPECT_TRUE(setting.calls.empty());
  for (const QString& line : LogTexts()) EXPECT_FALSE(line.contains("successfully")) << line.toStdString();

  // With the octet filled in, one write goes through, carrying the PC address as the peer of both
  // channels.
  lastOctet = "9";
  boxes.clear();
  EXPECT_TRUE(frame->OnCommand(ID_QUICK_SETTING));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(setting.calls,
            std::vector<std::string>{"SetVeltoSetting 02.7B.D3.00.00.06 10.1.1.9 192.0.2.10 192.0.2.10"});
  EXPECT_EQ(LogTexts().back(), "Setting Velto(02.7B.D3.00.00.06) parameters successfully.");
}

// A device that does not answer: the click is not silent, a box says so besides the log line.
TEST_F(DeviceCommandsTest, QuickSettingOnADeviceThatDoesNotAnswerSaysSoInABox) {
  CMainFrame* frame = QuickSettingFrame("02.7B.D3.00.00.08");
  std::vector<std::string> boxes;
  velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
    boxes.push_back(box.text.toStdString());
    return IDOK;
  });
  // resultOfRead stays at 0, so the read fails. Both a box and the log report it.
  EXPECT_TRUE(frame->OnCommand(ID_QUICK_SETTING));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Failed obtaining Velto(02.7B.D3.00.00.08) parameters!\nThe Velto did not answer.", 0), 0u)
      << boxes[0];
  EXPECT_EQ(LogTexts().back(), "Failed obtaining Velto(02.7B.D3.00.00.08) parameters!");
}

TEST_F(DeviceCommandsTest, ManualAddOfAFourPortModelAddsFourRowsAndKeys) {
  CMainFrame* frame = MakeFrame();
  velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dlg) {
    auto& add = static_cast<CManualAddVeltoDlg&>(dlg);
    // Only six hex digits are typed; the key below shows the dialog adds the 02.7B.D3 prefix.
    QTest::keyClicks(add.MacEdit(), "a1b2c3");
    add.ModelCombo()->setCurrentIndex(add.ModelCombo()->findText("VT-4000"));
    add.OnOK();
  });
  EXPECT_TRUE(frame->OnCommand(ID_MANUAL_ADD));
  const CIniFile ini(ProgramFile("config.ini"));
  // The four-port model yields channels 1 to 4, each with a row and a [COM Map] key.
  for (int p = 1; p <= 4; ++p) {
    const std::string key = "02.7B.D3.A1.B2.C3+" + std::to_string(p);
    EXPECT_NE(Row(key.c_str()), nullptr) << key;
    EXPECT_EQ(theApp.m_mapComMap.count(key), 1u) << key;
  }
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetKeyNames("COM Map").size(), 4u);
  EXPECT_EQ(frame->View()->GetRecords().size(), 4u);
  // The rows show the model chosen, and it is kept for the MAC as a search keeps it.
  for (CPortRecord* row : frame->View()->GetRecords()) {
    EXPECT_EQ(row->GetModel(), 0x0104);
    EXPECT_EQ(row->GetItem(COLUMN_MODEL)->GetCaption(), "VT-4000");
  }
  // The model is stored per MAC, as a search stores it.
  EXPECT_EQ(theApp.m_mapDeviceModel["02.7B.D3.A1.B2.C3"], 0x0104u);
  frame->showNormal();
  // A fixed size keeps the screenshot comparable from run to run.
  frame->resize(1003, 640);
  Screenshot(frame, "manual-added");
}

TEST_F(DeviceCommandsTest, DeleteAsksAndRemovesTheRowAndItsMapping) {
  CMainFrame* frame = MakeFrame();
  CPortRecord* row = frame->View()->FindOrAddRecord(QStringLiteral("02.7B.D3.00.00.07"), 2);
  Select(row);
  // The first answer is No, so the row stays; the second, Yes, removes it and its map entry.
  int answer = IDNO;
  velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
    EXPECT_EQ(box.text, "Delete the Velto?");
    return answer;
  });
  EXPECT_TRUE(frame->OnCommand(ID_DELETE_DEVICE));
  EXPECT_NE(Row("02.7B.D3.00.00.07+2"), nullptr);
  answer = IDYES;
  EXPECT_TRUE(frame->OnCommand(ID_DELETE_DEVICE));
  EXPECT_EQ(Row("02.7B.D3.00.00.07+2"), nullptr);
  EXPECT_EQ(theApp.m_mapComMap.count("02.7B.D3.00.00.07+2"), 0u);
}

TEST_F(DeviceCommandsTest, ServerListOkSavesOneEntryPerServerAtOnce) {
  CMainFrame* frame = MakeFrame();
  theApp.m_mapServers = {{0, "10.0.0.1:4001"}, {1, "10.0.0.2:4002"}};
  velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dlg) {
    auto& servers = static_cast<CVeltoServerDlg&>(dlg);
    servers.ServerList()->topLevelItem(1)->setSelected(true);
    servers.OnRemove();
    for (int i = 0; i < 2; ++i) {
      servers.IpControl()->SetAddress(QStringLiteral("127.0.0.1"));
      servers.PortEdit()->setText("9001");
      servers.OnAdd();
    }
    servers.OnOK();
  });
  EXPECT_TRUE(frame->OnCommand(ID_SERVER_DEVICES));
  CIniFile ini(ProgramFile("config.ini"));
  // The repeated add makes no third entry, and the kept servers are saved under keys 0 and 1.
  EXPECT_EQ(ini.GetKeyNames("Server"), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(ini.GetString("Server", "0"), "10.0.0.1:4001");
  EXPECT_EQ(ini.GetString("Server", "1"), "127.0.0.1:9001");
}

// OK in the server list shows the list again; what the rows learnt since the start stays.
TEST_F(DeviceCommandsTest, ServerListOkKeepsWhatTheRowsShow) {
  // In map-all mode both rows show the one number, 9, whatever the map holds for them.
  theApp.m_bMapToOneVcom = 1;
  theApp.m_nVcomNum = 9;
  theApp.m_mapComMap = {{"02.7B.D3.00.00.0A+1", 3}, {"02.7B.D3.00.00.0A+2", 4}};
  CMainFrame* frame = MakeFrame();
  CPortRecord* found = Row("02.7B.D3.00.00.0A+1");
  ASSERT_NE(found, nullptr);
  found->SetConfigurable(1);
  found->SetPeerAddress(QStringLiteral("127.0.0.1"));
  found->SetMonitored(1);
  CPortRecord* other = Row("02.7B.D3.00.00.0A+2");
  Select(found);
  // The selected configurable row enables Setting; this must still hold after OK.
  ASSERT_TRUE(frame->GetCommandState(ID_SETTING).enabled);
  const std::vector<int> before = frame->View()->VirtualComsInListOrder();
  EXPECT_EQ(before, (std::vector<int>{9, 9}));

  velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dlg) { static_cast<CVeltoServerDlg&>(dlg).OnOK(); });
  EXPECT_TRUE(frame->OnCommand(ID_SERVER_DEVICES));
  // The same row objects come back, so the peer address, monitor mark and selection set earlier
  // survive.
  EXPECT_EQ(Row("02.7B.D3.00.00.0A+1"), found);
  EXPECT_EQ(Row("02.7B.D3.00.00.0A+2"), other);
  EXPECT_TRUE(found->IsConfigurable());
  EXPECT_EQ(found->GetPeerAddress(), "127.0.0.1");
  EXPECT_TRUE(found->IsMonitored());
  EXPECT_EQ(frame->View()->VirtualComsInListOrder(), before);  // the one port of map-all mode
  EXPECT_EQ(frame->View()->GetSelectedRecords(), std::vector<CPortRecord*>{found});
  EXPECT_TRUE(frame->GetCommandState(ID_SETTING).enabled);
}

TEST_F(DeviceCommandsTest, StartMonitorOpensAPagePerMonitoredRowAndExitWaitsForIt) {
  CMainFrame* frame = MakeFrame();
  CPortRecord* a = frame->View()->FindOrAddRecord(QStringLiteral("02.7B.D3.00.00.0A"), 1);
  CPortRecord* b = frame->View()->FindOrAddRecord(QStringLiteral("02.7B.D3.00.00.0B"), 1);
  a->SetMonitored(1);
  a->SetVirtualCom(3);
  // b has no virtual COM and gets no page, so exactly one page is expected.
  b->SetMonitored(1);  // no virtual COM: no page
  // Set for the command and cleared at the end, so the next test starts with it off.
  frame->Transmission().m_bTransmitting = 1;
  int pages = -1;
  bool exitEnabled = true;
  velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dlg) {
    auto& sheet = static_cast<CMonitorSheet&>(dlg);
    pages = sheet.MonitorPageCount();
    // Read while the sheet is open: Exit must be disabled, the frame must point at the sheet, and
    // monitoring must be on.
    exitEnabled = frame->GetCommandState(ID_APP_EXIT).enabled;
    EXPECT_EQ(frame->m_pMonitorSheet, &sheet);
    EXPECT_EQ(g_bMonitoring.load(), 1);
    sheet.reject();
  });
  EXPECT_TRUE(frame->OnCommand(ID_START_MONITOR));
  EXPECT_EQ(pages, 1);
  EXPECT_FALSE(exitEnabled);
  // After the sheet is rejected, the pointer, the monitoring flag and the monitor map are all
  // cleared.
  EXPECT_EQ(frame->m_pMonitorSheet, nullptr);
  EXPECT_EQ(g_bMonitoring.load(), 0);
  EXPECT_TRUE(g_monitorMap.empty());
  frame->Transmission().m_bTransmitting = 0;
}

// Exit chosen from the tray while a command's dialog is open: the window goes only once that
// command has ended, never under the dialog.
TEST_F(DeviceCommandsTest, ExitWhileADialogIsOpenClosesAfterTheCommandEnds) {
  CMainFrame* frame = MakeFrame();
  bool stillThereAfterExit = false;
  velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dlg) {
    // The monitor-setting command asks for login first. With no password stored, an empty entry
    // passes.
    if (auto* login = qobject_cast<CLoginDlg*>(&dlg)) {
      login->OnOK();  // no password stored: the empty entry passes
      return;
    }
    auto& limit = static_cast<CMonitorSettingDlg&>(dlg);
    // Exit is asked for inside the open dialog, and events are pumped, yet the frame must still
    // exist.
    EXPECT_TRUE(frame->OnCommand(ID_APP_EXIT));
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    stillThereAfterExit = !m_frame.isNull();
    // The dialog still finishes its work after Exit: the limit of 60 reaches both memory and
    // config.ini.
    limit.LimitEdit()->setText("60");
    limit.OnOK();
  });
  EXPECT_TRUE(frame->OnCommand(ID_MONITOR_SETTING));
  EXPECT_TRUE(stillThereAfterExit);
  EXPECT_EQ(theApp.m_nMonitorLimit, 60);
  EXPECT_EQ(CIniFile(ProgramFile("config.ini")).GetInt("General", "MonitorLimit", 0), 60);
  // The frame goes only after the command has ended, within two seconds.
  QTRY_VERIFY_WITH_TIMEOUT(m_frame.isNull(), 2000);
}

TEST_F(DeviceCommandsTest, ExportSavesTheCurrentConfigurationAndReportsAFailedCopy) {
  CMainFrame* frame = MakeFrame();
  theApp.NameConfigFiles();
  // The typed port is not saved yet, but the export must still write 8123.
  frame->PortEdit()->setText("8123");  // typed, not saved yet
  const QString target = QString::fromStdString(m_root + "/export.ini");
  velto::ui::SetFileDialogHandler([&](const velto::ui::FileDialogRequest&) { return target; });
  EXPECT_TRUE(frame->OnCommand(ID_EXPORT_CONFIG));
  EXPECT_EQ(CIniFile(target.toStdString()).GetInt("General", "LocalPort", 0), 8123);

  std::vector<QString> boxes;
  velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& b) {
    boxes.push_back(b.text);
    return IDOK;
  });
  // A path in folders that do not exist makes the copy fail. One box names the path.
  velto::ui::SetFileDialogHandler(
      [&](const velto::ui::FileDialogRequest&) { return QString::fromStdString(m_root + "/missing/dir/x.ini"); });
  EXPECT_TRUE(frame->OnCommand(ID_EXPORT_CONFIG));
  // The empty handler clears the scripted file dialog so later tests do not inherit it.
  velto::ui::SetFileDialogHandler({});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].contains("missing/dir/x.ini"));
}

TEST_F(DeviceCommandsTest, LockedWindowDisablesDeviceCommandsAndTheConfigurationBar) {
  CMainFrame* frame = MakeFrame();
  for (int p = 1; p <= 2; ++p)
    frame->View()->FindOrAddRecord(QStringLiteral("02.7B.D3.00.00.0C"), p)->SetConfigurable(1);
  Select(Row("02.7B.D3.00.00.0C+1"));
  // An empty OK in the login dialog locks the window.
  velto::ui::ScopedModalScript script(nullptr, [](QDialog& dlg) { static_cast<CLoginDlg&>(dlg).OnOK(); });
  EXPECT_TRUE(frame->OnCommand(ID_LOCK_SYSTEM));
  // Refreshes the enabled state before it is read.
  frame->UpdateCommandUI();
  for (UINT id : {ID_SEARCH_DEVICE, ID_SETTING, ID_QUICK_SETTING, ID_DEFAULT_SETTING, ID_QUERY_STATUS, ID_RESET_DEVICE,
                  ID_WEB_PASSWORD, ID_DELETE_DEVICE, ID_MANUAL_ADD, ID_SERVER_DEVICES, ID_MONITOR_SETTING})
    EXPECT_FALSE(frame->Action(id) ? frame->Action(id)->isEnabled() : frame->GetCommandState(id).enabled) << id;
  EXPECT_FALSE(frame->ConfigToolBar()->isEnabled());
  Screenshot(frame, "mainframe-locked");
}

// Lock before any system password is set: the dialog says that only an empty entry opens it.
TEST_F(DeviceCommandsTest, LockWithoutAPasswordSaysNoneIsSetYet) {
  CMainFrame* frame = MakeFrame();
  std::vector<QString> boxes;
  std::vector<bool> notes;
  // A wrong guess is refused with a box that adds the no-password note, and the window stays
  // unlocked.
  QString typed = "guess";
  velto::ui::ScopedModalScript script(
      [&](const velto::ui::MessageBoxRequest& b) {
        boxes.push_back(b.text);
        return IDOK;
      },
      [&](QDialog& dlg) {
        auto& login = static_cast<CLoginDlg&>(dlg);
        auto* note = login.findChild<QLabel*>("noPasswordNote");
        notes.push_back(note && note->isVisible());
        if (note && note->isVisible()) Screenshot(&login, "login-no-password");
        login.PasswordEdit()->setText(typed);
        login.OnOK();
      });
  EXPECT_TRUE(frame->OnCommand(ID_LOCK_SYSTEM));
  EXPECT_EQ(frame->m_bLocked, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "the password invalid.\n" + CLoginDlg::NoPasswordNote());
  // An empty entry then locks the window.
  typed.clear();
  EXPECT_TRUE(frame->OnCommand(ID_LOCK_SYSTEM));
  EXPECT_EQ(frame->m_bLocked, 1);
  ASSERT_TRUE(theApp.SetPassword("s3cret"));
  EXPECT_TRUE(frame->OnCommand(ID_UNLOCK_SYSTEM));  // a password now: no note, the plain message
  // The note shows on both locks but not on the unlock, which comes after a password is set.
  EXPECT_EQ(notes, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(boxes.back(), "the password invalid.");
}

}  // namespace
