// The device commands of the main window through the real Setting library against the
// simulator's configuration service on 127.0.0.1: search, quick setting, batch setting, reset
// and web password, with the log lines they leave.
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include "FlatLogListBox.h"
#include "MainFrameFixture.h"
#include "MessageBox.h"
#include "Resource.h"
#include "SettingPages.h"
#include "SettingQuicklyDlg.h"
#include "SettingSheet.h"
#include "SimSettingService.h"
#include "SocketAddress.h"
#include "WebPwdDlg.h"
#include "ZuIPAddressCtrl.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {

const char* kMacA = "02.7B.D3.00.01.01";  // 0x0102, 2 channels
const char* kMacB = "02.7B.D3.00.01.02";
// Not added in SetUp; only the batch test registers it before its search, so the other tests see
// two devices and four rows.
const char* kMacC = "02.7B.D3.00.01.03";

// Each test runs the simulator's setting service with two devices, both model 0x0102 with two
// channels, so a search gives four rows keyed "MAC+channel". The Setting library finds the service
// through VELTO_SETTING_HOSTS.
class DeviceCommandsSim : public MainFrameFixture {
 protected:
  void SetUp() override {
    MainFrameFixture::SetUp();
    for (const char* mac : {kMacA, kMacB}) {
      velto::sim::SimSettingDevice d;
      d.mac = mac;
      d.model = 0x0102;
      d.channels = 2;
      service.AddDevice(d);
    }
    // The service is built with port 0 and Port() is read only after Start succeeds, so the
    // variable carries the port the service actually listens on.
    ASSERT_TRUE(service.Start()) << service.LastError();
    // The last argument 1 replaces any value already set in the environment.
    setenv("VELTO_SETTING_HOSTS", ("127.0.0.1:" + std::to_string(service.Port())).c_str(), 1);
  }
  // Undoes SetUp in reverse order: the variable goes first, then the service, then the base
  // fixture.
  void TearDown() override {
    unsetenv("VELTO_SETTING_HOSTS");
    service.Stop();
    MainFrameFixture::TearDown();
  }
  // Returns each log line without its prefix. section("  ", 1) keeps everything after the first
  // double space, so later double spaces in the text survive.
  QStringList Log() {
    QStringList out;
    for (int i = 0; i < m_frame->LogList()->count(); ++i)
      out << m_frame->LogList()->item(i)->text().section(QStringLiteral("  "), 1);
    return out;
  }
  // Looks a row up by its "MAC+channel" key; the tests treat nullptr as a row that search did not
  // create.
  CPortRecord* Row(const std::string& key) { return m_frame->View()->FindRecord(QString::fromStdString(key)); }
  // Clears the selection, then selects each given record's whole row, so a command sees exactly
  // these rows and none left from an earlier step.
  void Select(std::initializer_list<CPortRecord*> rows) {
    CQuintaroView* view = m_frame->View();
    view->clearSelection();
    for (CPortRecord* r : rows)
      view->selectionModel()->select(view->Model().index(view->Model().RowOf(r), 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  velto::sim::SimSettingService service{"127.0.0.1", 0};
};

TEST_F(DeviceCommandsSim, SearchQuickSettingResetAndWebPassword) {
  CMainFrame* frame = MakeFrame();
  // This port reappears below as every socket's PeerPort (8123) after quick setting.
  frame->PortEdit()->setText("8123");
  ASSERT_TRUE(frame->OnCommand(ID_SEARCH_DEVICE));
  // Two devices are registered in SetUp, so this line proves that both answered the search.
  EXPECT_TRUE(Log().contains("2 Velto has been found.")) << Log().join('\n').toStdString();
  for (const char* mac : {kMacA, kMacB})
    for (int ch : {1, 2}) {
      CPortRecord* row = Row(std::string(mac) + "+" + std::to_string(ch));
      ASSERT_NE(row, nullptr) << mac << " " << ch;
      EXPECT_TRUE(row->IsConfigurable());
      EXPECT_EQ(row->GetModel(), 0x0102);
    }

  // Quick setting: every channel a TCP client of this PC.
  CPortRecord* a = Row(std::string(kMacA) + "+1");
  // Only channel 1 is selected, yet the checks below cover both sockets of the device.
  Select({a});
  {
    // The null first argument means no message-box handler. The lambda runs on the modal dialog:
    // it turns off automatic IP, enables the address control, fills in address and mask, and
    // confirms.
    velto::ui::ScopedModalScript script(nullptr, [](QDialog& dlg) {
      auto& quick = static_cast<CSettingQuicklyDlg&>(dlg);
      quick.AutoIpCheck()->setChecked(false);
      quick.AddressCtrl()->setEnabled(true);
      quick.AddressCtrl()->SetAddress(QStringLiteral("192.168.1.77"));
      quick.MaskCtrl()->SetAddress(QStringLiteral("255.255.255.0"));
      quick.OnOK();
    });
    ASSERT_TRUE(frame->OnCommand(ID_QUICK_SETTING));
  }
  VeltoNetSetting net{};
  std::vector<VeltoSocketSetting> sockets;
  std::vector<VeltoComSetting> coms;
  // The settings are read back from the service, not from the UI, so these checks see what the
  // device actually stored.
  ASSERT_TRUE(service.GetSettings(kMacA, net, sockets, coms));
  ASSERT_EQ(sockets.size(), 2u);
  // Twenty bytes hold a dotted IPv4 address (at most 15 characters) and its terminator.
  char local[20] = {};
  GetLocalIPAddress(local, sizeof local);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sockets[i].WorkMode, 0);
    EXPECT_EQ(sockets[i].LocalPort, 8000 + i);
    EXPECT_EQ(sockets[i].PeerPort, 8123);
    EXPECT_EQ(velto::FieldText(sockets[i].PeerAddr), local);
    EXPECT_EQ(coms[i].Baudrate, 9600);
    EXPECT_EQ(coms[i].Parity, 256);
  }
  EXPECT_EQ(net.UseStaticIp, 1);
  EXPECT_EQ(velto::FieldText(net.Addr), "192.168.1.77");
  EXPECT_TRUE(Log().contains(QString("Setting Velto(%1) parameters successfully.").arg(kMacA)));
  // After a successful write the row shows the device's new static address as its peer address.
  EXPECT_EQ(Row(std::string(kMacA) + "+1")->GetPeerAddress(), "192.168.1.77");

  // Reset and web password.
  ASSERT_TRUE(frame->OnCommand(ID_RESET_DEVICE));
  EXPECT_EQ(service.ResetCount(kMacA), 1);
  {
    velto::ui::ScopedModalScript script(nullptr, [](QDialog& dlg) {
      // Fills every line edit of the dialog, whichever one is the confirmation, with the same
      // text.
      for (auto* edit : dlg.findChildren<QLineEdit*>()) edit->setText("W3bPass");
      static_cast<CWebPwdDlg&>(dlg).OnOK();
    });
    ASSERT_TRUE(frame->OnCommand(ID_WEB_PASSWORD));
  }
  EXPECT_EQ(service.WebPassword(kMacA), "W3bPass");
  const QStringList log = Log();
  EXPECT_TRUE(log.contains(QString("Reset Velto(%1) successfully.").arg(kMacA)));
  EXPECT_TRUE(log.contains(QString("Set Velto(%1) web login password successfully. ").arg(kMacA)));
  // The password itself must never reach the log.
  EXPECT_FALSE(log.join('\n').contains("W3bPass"));
}

TEST_F(DeviceCommandsSim, BatchSettingGivesEachDeviceTheNextHostAddress) {
  velto::sim::SimSettingDevice c;
  c.mac = kMacC;
  c.model = 0x0102;
  c.channels = 2;
  // Added before MakeFrame and the search, so the search finds three devices.
  service.AddDevice(c);
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCommand(ID_SEARCH_DEVICE));
  ASSERT_NE(Row(std::string(kMacC) + "+1"), nullptr);
  Select({Row(std::string(kMacA) + "+1"), Row(std::string(kMacB) + "+1"), Row(std::string(kMacC) + "+1")});
  velto::ui::ScopedModalScript script(nullptr, [](QDialog& dlg) {
    auto& sheet = static_cast<CBatchSettingSheet&>(dlg);
    CSettingNetworkPage* page = sheet.NetworkPage();
    // A click toggles the box, so it is only clicked when auto IP is on; clicking an unchecked box
    // would switch it on.
    if (page->AutoIpCheck()->isChecked()) page->AutoIpCheck()->click();
    page->AddressCtrl()->SetAddress(QStringLiteral("192.168.1.254"));
    page->MaskCtrl()->SetAddress(QStringLiteral("255.255.0.0"));
    sheet.OkButton()->click();
  });
  ASSERT_TRUE(frame->OnCommand(ID_BATCH_SETTING));
  // Devices get addresses in selection order: A, then B, then C.
  const std::pair<const char*, const char*> expected[] = {
      {kMacA, "192.168.1.254"}, {kMacB, "192.168.2.1"}, {kMacC, "192.168.2.2"}};
  for (const auto& [mac, addr] : expected) {
    VeltoNetSetting net{};
    std::vector<VeltoSocketSetting> sockets;
    std::vector<VeltoComSetting> coms;
    ASSERT_TRUE(service.GetSettings(mac, net, sockets, coms));
    EXPECT_EQ(velto::FieldText(net.Addr), addr) << mac;
    EXPECT_EQ(Row(std::string(mac) + "+1")->GetPeerAddress(), addr) << mac;
    EXPECT_TRUE(Log().contains(QString("Setting Velto(%1) parameters successfully.").arg(mac)));
  }
}

}  // namespace

namespace {

TEST_F(DeviceCommandsSim, SettingSheetDefaultSettingAndStatus) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCommand(ID_SEARCH_DEVICE));
  CPortRecord* a = Row(std::string(kMacA) + "+2");
  Select({a});
  // The sheet shows the device's settings; OK writes them back with the name left on the page.
  QString shownMac;
  {
    velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dlg) {
      auto& sheet = static_cast<CSingleSettingSheet&>(dlg);
      shownMac = sheet.Mac();
      // OK writes back whatever the name edit holds, so this name should end up in the app's name
      // map and on the row.
      sheet.InfoPage()->NameEdit()->setText("Line 3");
      sheet.OkButton()->click();
    });
    ASSERT_TRUE(frame->OnCommand(ID_SETTING));
  }
  EXPECT_EQ(shownMac, kMacA);
  EXPECT_TRUE(Log().contains(QString("Setting Velto(%1) parameters successfully.").arg(kMacA)));
  EXPECT_EQ(theApp.m_mapDeviceName[kMacA], "Line 3");
  EXPECT_EQ(a->GetName(), "Line 3");
  // Exactly one write reached the service, so the sheet's OK did not write twice.
  EXPECT_EQ(service.Counts().setSetting, 1);

  // No defaults file: the built-in defaults go to the device.
  ASSERT_TRUE(frame->OnCommand(ID_DEFAULT_SETTING));
  VeltoNetSetting net{};
  std::vector<VeltoSocketSetting> sockets;
  std::vector<VeltoComSetting> coms;
  ASSERT_TRUE(service.GetSettings(kMacA, net, sockets, coms));
  EXPECT_EQ(net.UseStaticIp, 1);
  // These values are the built-in defaults, checked against what the device stored.
  EXPECT_EQ(velto::FieldText(net.Addr), "10.1.1.10");
  EXPECT_EQ(velto::FieldText(net.NetMask), "255.0.0.0");
  ASSERT_EQ(sockets.size(), 2u);
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(sockets[p].LocalPort, 8000 + p);
    EXPECT_EQ(velto::FieldText(sockets[p].PeerAddr), "10.1.1.1");
    EXPECT_EQ(sockets[p].PeerPort, 8000);
    EXPECT_EQ(coms[p].Baudrate, 9600);
    EXPECT_EQ(coms[p].Databit, 8);
    EXPECT_EQ(coms[p].Parity, 256);
    EXPECT_EQ(coms[p].Stopbit, 1);
  }
  EXPECT_EQ(a->GetPeerAddress(), "10.1.1.10");

  // Status: the sheet opens for the row's device; nothing is logged.
  const int lines = frame->LogList()->count();
  QString statusTitle;
  {
    velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dlg) {
      statusTitle = dlg.windowTitle();
      dlg.reject();
    });
    ASSERT_TRUE(frame->OnCommand(ID_QUERY_STATUS));
  }
  EXPECT_EQ(statusTitle, "Setting");
  EXPECT_EQ(frame->LogList()->count(), lines);

  // A device that no longer answers: no sheet; the read failure in the log and in a box, so that
  // the click is not silent.
  service.SetMuted(true);
  std::vector<QString> boxes;
  {
    // The first handler records each message box and confirms it. The second fails the test if any
    // dialog opens.
    velto::ui::ScopedModalScript script(
        [&](const velto::ui::MessageBoxRequest& box) {
          boxes.push_back(box.text);
          return IDOK;
        },
        [](QDialog&) { ADD_FAILURE() << "no sheet expected"; });
    ASSERT_TRUE(frame->OnCommand(ID_SETTING));
  }
  EXPECT_EQ(Log().back(), QString("Failed obtaining Velto(%1) parameters!").arg(kMacA));
  ASSERT_EQ(boxes.size(), 1u);
  // Only the start is compared, since the box may carry more text after the reason.
  EXPECT_TRUE(
      boxes[0].startsWith(QString("Failed obtaining Velto(%1) parameters!\nThe Velto did not answer.").arg(kMacA)))
      << boxes[0].toStdString();
}

TEST_F(DeviceCommandsSim, BatchOfDifferentModelsIsRefused) {
  CMainFrame* frame = MakeFrame();
  ASSERT_TRUE(frame->OnCommand(ID_SEARCH_DEVICE));
  CPortRecord* a = Row(std::string(kMacA) + "+1");
  CPortRecord* b = Row(std::string(kMacB) + "+1");
  // Only the row's model is changed; both simulated devices stay at 0x0102. The refusal therefore
  // comes from the selected rows' models, before anything reaches the service.
  b->SetModel(0x0104);
  Select({a, b});
  std::vector<QString> boxes;
  velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
    boxes.push_back(box.text);
    return IDOK;
  });
  ASSERT_TRUE(frame->OnCommand(ID_BATCH_SETTING));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "In batch setting, you can not select Velto of different models.");
  // The refused batch wrote nothing to any device.
  EXPECT_EQ(service.Counts().setSetting, 0);
}

}  // namespace
