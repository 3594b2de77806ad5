// The single-device and batch setting sheets with their pages, against the simulator.
#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstring>

#include "IniFile.h"
#include "SettingFixture.h"
#include "SettingPages.h"
#include "SettingSheet.h"
#include "SettingStrings.h"
#include "SocketAddress.h"
#include "ZuIPAddressCtrl.h"

using namespace setting_test;
using Clock = std::chrono::steady_clock;

namespace {

// Holds a device's records exactly as the simulator stores them, for byte-wise before/after
// comparison.
struct DeviceSettings {
  VeltoNetSetting net{};
  std::vector<VeltoSocketSetting> sockets;
  std::vector<VeltoComSetting> coms;
};

// This reads straight from the simulator, bypassing the sheet. It uses EXPECT because ASSERT
// cannot return from a function that yields a value.
DeviceSettings Stored(velto::sim::SimSettingService& service, const char* mac) {
  DeviceSettings d;
  EXPECT_TRUE(service.GetSettings(mac, d.net, d.sockets, d.coms));
  return d;
}

// Returns the whole milliseconds elapsed since t, for the time-out bounds.
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

class SettingSheetTest : public SettingFixture {};

// The trailing constructor arguments are a device name and a callback that OK calls with the MAC
// and the edited name. The argument before the name is the page shown first.
TEST_F(SettingSheetTest, FourChannelDeviceChannelTwoToServerRoundTrip) {
  const DeviceSettings before = Stored(service, kMac4);
  QString savedMac, savedName = "unset";
  {
    CSingleSettingSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 0, "Line 4",
                              [&](const QString& mac, const QString& name) { savedMac = mac, savedName = name; });
    EXPECT_EQ(TabTitles(sheet.TabControl()),
              (QStringList{"Information", "Network Setting", "Serial Port 1 Parameters", "Serial Port 2 Parameters",
                           "Serial Port 3 Parameters", "Serial Port 4 Parameters"}));
    EXPECT_EQ(sheet.windowTitle(), "Setting");
    for (int i = 0; i < 4; ++i) EXPECT_NE(dynamic_cast<CSettingComGenericPage*>(sheet.ComPage(i)), nullptr);
    // ReadSettings fetches the records from the simulator, which knows this MAC as 4 channels.
    ASSERT_TRUE(sheet.ReadSettings());
    EXPECT_EQ(sheet.SettingCount(), 4);
    sheet.show();
    Screenshot(sheet, "SettingSheet_1_Information");
    sheet.SetActivePage(1);
    Screenshot(sheet, "SettingSheet_2_Network");
    // Page 3 is channel 2, after Information, Network and channel 1.
    sheet.SetActivePage(3);  // channel 2
    CSettingComPage* page = sheet.ComPage(1);
    // A page gets widgets only once shown: channel 1's page, never activated, reports no window.
    ASSERT_TRUE(page->HasWindow());
    EXPECT_EQ(page->WorkModeCombo()->currentText(), "TCP Client");
    Screenshot(sheet, "SettingSheet_4_SerialPort2");
    page->WorkModeCombo()->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so it is emitted by hand to run the page's handler.
    // Index 1 is TCP Server, which disables the server IP.
    emit page->WorkModeCombo()->activated(1);
    EXPECT_FALSE(page->ServerIpCtrl()->isEnabled());
    page->LocalPortEdit()->setText("9001");
    sheet.InfoPage()->NameEdit()->clear();
    EXPECT_FALSE(sheet.ComPage(0)->HasWindow());
    // OK stores the shown pages into the records and calls the name callback. Sending to the
    // device is a separate WriteSettings.
    sheet.OkButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Cleared names are stored too.
    EXPECT_EQ(savedMac, kMac4);
    EXPECT_EQ(savedName, "");
    ASSERT_TRUE(sheet.WriteSettings());
  }
  // Only channel 2's WorkMode and LocalPort may differ. The network and COM records, and the
  // unshown channels, must match byte for byte, so pages without a window pass their records
  // through untouched.
  const DeviceSettings after = Stored(service, kMac4);
  EXPECT_EQ(std::memcmp(&before.net, &after.net, sizeof before.net), 0);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    VeltoSocketSetting expected = before.sockets[i];
    if (i == 1) {
      expected.WorkMode = 1;
      expected.LocalPort = 9001;
    }
    EXPECT_EQ(std::memcmp(&expected, &after.sockets[i], sizeof expected), 0);
    EXPECT_EQ(std::memcmp(&before.coms[i], &after.coms[i], sizeof before.coms[i]), 0);
  }

  // A fresh sheet reading the device shows the stored TCP Server and 9001, with the server port
  // disabled as in server mode.
  CSingleSettingSheet again(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 2);
  ASSERT_TRUE(again.ReadSettings());
  again.show();
  again.SetActivePage(3);
  EXPECT_EQ(again.ComPage(1)->WorkModeCombo()->currentText(), "TCP Server");
  EXPECT_EQ(again.ComPage(1)->LocalPortEdit()->text(), "9001");
  EXPECT_FALSE(again.ComPage(1)->ServerPortEdit()->isEnabled());
}

TEST_F(SettingSheetTest, EveryPageOfTheSheetForScreenshots) {
  // The pack-bytes model shows the mini serial page; the DNS-only model the no-flow-control one.
  struct Case {
    const char* mac;
    uint16_t model;
    const char* name;
  } cases[] = {{kMac4, 0x0104, "SettingSheet_DnsFlow"},
               {kMacPack, 0x0112, "SettingSheet_PackProxy"},
               {kMacDns, 0x0102, "SettingSheet_DnsOnly"}};
  for (const Case& c : cases) {
    CSingleSettingSheet sheet(c.mac, c.model, setting_ids::IDS_SETTING, nullptr, 0, "Device");
    ASSERT_TRUE(sheet.ReadSettings());
    sheet.show();
    for (int i = 0; i < sheet.GetPageCount(); ++i) {
      sheet.SetActivePage(i);
      Screenshot(sheet, QStringLiteral("%1_%2").arg(c.name).arg(i));
    }
  }
  // These sheets are never read: the page classes are chosen from the model's flags when the sheet
  // is built.
  CSingleSettingSheet dns(kMacDns, 0x0102, setting_ids::IDS_SETTING, nullptr, 0);
  EXPECT_NE(dynamic_cast<CSettingComGenericNoFlowCtrlPage*>(dns.ComPage(0)), nullptr);
  CSingleSettingSheet pack(kMacPack, 0x0112, setting_ids::IDS_SETTING, nullptr, 0);
  EXPECT_NE(dynamic_cast<CSettingComGenericMiniPage*>(pack.ComPage(0)), nullptr);
  EXPECT_NE(dynamic_cast<CSettingNetworkGenericNodnsPage*>(pack.NetworkPage()), nullptr);
}

// An unknown model builds no pages and no records, and ReadSettings fails without asking the
// simulator, so getSetting stays 0.
TEST_F(SettingSheetTest, UnknownModelBuildsNothing) {
  CSingleSettingSheet sheet(kMac4, 0x7777, setting_ids::IDS_SETTING, nullptr, 0);
  EXPECT_EQ(sheet.GetPageCount(), 0);
  EXPECT_EQ(sheet.GetNetSetting(), nullptr);
  EXPECT_FALSE(sheet.ReadSettings());
  EXPECT_EQ(service.Counts().getSetting, 0);
}

// The result is the returned count capped at the records held, and 0 when either is negative or
// held is 0: 9 of 4 gives 4, and -1 gives 0.
TEST_F(SettingSheetTest, CountsFromTheLibraryAreClampedToTheRecordsHeld) {
  struct Case {
    int returned, held, expected;
  } cases[] = {{4, 4, 4}, {9, 4, 4}, {2, 4, 2}, {-1, 4, 0}, {3, 0, 0}, {3, -2, 0}};
  for (const Case& c : cases) EXPECT_EQ(ClampReturnedCount(c.returned, c.held), c.expected) << c.returned;
}

// With the simulator muted, read fails after about its 500 ms time-out and write after about 3000
// ms. Each lower bound allows 5 ms, each upper bound 2 s of slack.
TEST_F(SettingSheetTest, MutedDeviceFailsReadAndWriteWithinTheirTimeOuts) {
  CSingleSettingSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 0);
  service.SetMuted(true);
  auto start = Clock::now();
  EXPECT_FALSE(sheet.ReadSettings());
  EXPECT_LT(MsSince(start), 500 + 2000);
  EXPECT_GE(MsSince(start), 495);
  start = Clock::now();
  EXPECT_FALSE(sheet.WriteSettings());
  EXPECT_LT(MsSince(start), 3000 + 2000);
  EXPECT_GE(MsSince(start), 2995);
}

// Without a Default folder, Save Default shows the failure box and does not create the folder.
TEST_F(SettingSheetTest, SaveDefaultNeedsTheDefaultFolderAndWritesGatedKeys) {
  {
    CSingleSettingSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 0);
    ASSERT_TRUE(sheet.ReadSettings());
    sheet.show();
    EXPECT_EQ(sheet.ExtraButton(0)->text(), "Save Default");
    EXPECT_EQ(sheet.ExtraButton(1)->text(), "Load Default");
    sheet.ExtraButton(0)->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"Save default to file failed!"});
    EXPECT_FALSE(QDir(ProgramPath("Default")).exists());  // the manager never makes the folder
  }
  // With the folder present, the save succeeds and writes Default/0104.ini, named after the model.
  ASSERT_TRUE(QDir().mkpath(ProgramPath("Default")));
  boxes.clear();
  {
    CSingleSettingSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 0);
    ASSERT_TRUE(sheet.ReadSettings());
    sheet.show();
    // Channel 2 edited on its page but not yet OK'd: Save Default saves the shown pages first.
    sheet.SetActivePage(3);
    sheet.ComPage(1)->LocalPortEdit()->setText("9101");
    sheet.ExtraButton(0)->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"Save default to file successfully!"});
  }
  CIniFile dns(ProgramPath("Default/0104.ini").toStdString());
  // This model has DNS and flow control, so DnsServer, UsePeerDn and FlowCtrl are written. It has
  // no packet bytes or proxy, so those keys are absent.
  EXPECT_EQ(dns.GetString("Network", "Addr"), "127.0.0.1");
  EXPECT_EQ(dns.GetString("Network", "DnsServer", "absent"), "0.0.0.0");
  EXPECT_EQ(dns.GetInt("Socket2", "LocalPort", 0), 9101);
  EXPECT_EQ(dns.GetInt("Socket3", "LocalPort", 0), 8002);  // a channel never shown: as read
  EXPECT_EQ(dns.GetString("Socket1", "UsePeerDn", "absent"), "0");
  EXPECT_EQ(dns.GetString("COM1", "FlowCtrl", "absent"), "0");
  EXPECT_EQ(dns.GetString("Socket1", "UseSocket", "absent"), "0");
  for (const char* key : {"InceptBytes", "InceptBytesLength", "TermBytes"})
    EXPECT_EQ(dns.GetString("COM1", key, "absent"), "absent") << key;
  EXPECT_EQ(dns.GetString("Socket1", "UseProxy", "absent"), "absent");

  {
    // The pack model writes both byte arrays as letter pairs, and the count of 6 is capped to the
    // 4 bytes held. Proxy is written, and DNS, FlowCtrl and PeerDn keys are left out.
    CSingleSettingSheet sheet(kMacPack, 0x0112, setting_ids::IDS_SETTING, nullptr, 0);
    ASSERT_TRUE(sheet.ReadSettings());
    VeltoComSetting& c = sheet.GetComSetting()[0];
    c.InceptBytesLength = 2;
    c.InceptBytes[0] = 0x0D;
    c.InceptBytes[1] = 0x0A;
    c.TermBytesLength = 6;  // more than a record may say: four are written
    std::memcpy(c.TermBytes, "\x01\x02\x03\x04", 4);
    sheet.show();
    sheet.ExtraButton(0)->click();
  }
  CIniFile pack(ProgramPath("Default/0112.ini").toStdString());
  EXPECT_EQ(pack.GetString("COM1", "InceptBytes"), "NAKA");
  EXPECT_EQ(pack.GetInt("COM1", "InceptBytesLength", -9), 2);
  EXPECT_EQ(pack.GetInt("COM1", "TermBytesLength", -9), 4);
  EXPECT_EQ(pack.GetString("COM1", "TermBytes"), "BACADAEA");
  // COM2 has a count of 0, so its InceptBytes key is present with an empty value rather than
  // absent.
  EXPECT_EQ(pack.GetString("COM2", "InceptBytes", "absent"), "");  // count 0: an empty value
  EXPECT_EQ(pack.GetString("Socket1", "Proxy"), "255.255.255.255");
  EXPECT_EQ(pack.GetString("Network", "DnsServer", "absent"), "absent");
  EXPECT_EQ(pack.GetString("COM1", "FlowCtrl", "absent"), "absent");
  EXPECT_EQ(pack.GetString("Socket1", "PeerDn", "absent"), "absent");
}

// With no 0104.ini, Load Default shows no box and resets the network and socket records. The
// socket 3 UseSocket of 1 returns to 0, while the line settings such as the 115200 baud keep their
// values.
TEST_F(SettingSheetTest, LoadDefaultWithoutAFileGivesTheDefaults) {
  CSingleSettingSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 0);
  ASSERT_TRUE(sheet.ReadSettings());
  sheet.GetComSetting()[2].Baudrate = 115200;
  sheet.GetSocketSetting()[2].UseSocket = 1;
  sheet.show();
  sheet.SetActivePage(1);
  sheet.ExtraButton(1)->click();
  EXPECT_TRUE(boxes.empty());
  const VeltoNetSetting& net = *sheet.GetNetSetting();
  EXPECT_EQ(net.UseStaticIp, 1);
  EXPECT_EQ(velto::FieldText(net.Addr), "10.1.1.10");
  EXPECT_EQ(velto::FieldText(net.NetMask), "255.0.0.0");
  EXPECT_EQ(velto::FieldText(net.Gateway), "0.0.0.0");
  for (int n = 1; n <= 4; ++n) {
    const VeltoSocketSetting& s = sheet.GetSocketSetting()[n - 1];
    // Channel n gets LocalPort 8000+n-1, so channel 4 gets 8003, and every channel gets PeerPort
    // 8000.
    EXPECT_EQ(s.LocalPort, 8000 + n - 1);
    EXPECT_EQ(velto::FieldText(s.PeerAddr), "10.1.1.1");
    EXPECT_EQ(s.PeerPort, 8000);
    EXPECT_EQ(s.WorkMode, 0);
    EXPECT_EQ(s.UseSocket, 0);
  }
  EXPECT_EQ(sheet.GetComSetting()[2].Baudrate, 115200);  // line settings keep their values
  // The shown network page reloaded.
  EXPECT_EQ(AddressOf(sheet.NetworkPage()->AddressCtrl()), "10.1.1.10");
}

// The pack model has NoUdp: the combo offers two modes, and a stored UDP mode (2) has no entry, so
// nothing is selected. There is no flow-control combo.
TEST_F(SettingSheetTest, SerialPageEdgeCases) {
  CSingleSettingSheet sheet(kMacPack, 0x0112, setting_ids::IDS_SETTING, nullptr, 0);  // NoUdp, no DNS
  ASSERT_TRUE(sheet.ReadSettings());
  sheet.GetSocketSetting()[0].WorkMode = 2;
  sheet.GetComSetting()[0].FlowCtrl = 3;
  sheet.show();
  sheet.SetActivePage(2);
  CSettingComPage* page = sheet.ComPage(0);
  EXPECT_EQ(page->WorkModeCombo()->count(), 2);  // "UDP" is not offered
  EXPECT_EQ(page->WorkModeCombo()->currentIndex(), -1);
  EXPECT_EQ(page->FlowCtrlCombo(), nullptr);
  sheet.GetComSetting()[0].FlowCtrl = 2;
  // A port that is no unsigned number: the exchange message, nothing saved, the sheet stays.
  page->ServerPortEdit()->setText("");
  sheet.OkButton()->click();
  EXPECT_EQ(boxes, std::vector<std::string>{"Please enter an unsigned integer."});
  EXPECT_NE(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(sheet.GetSocketSetting()[0].WorkMode, 2);
  page->ServerPortEdit()->setText("7000");
  // Once OK is accepted, WorkMode stays 2 because no entry was chosen. FlowCtrl, set to 2 on the
  // record after the page was shown, is still written as 0 on a model without flow control.
  sheet.OkButton()->click();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(sheet.GetSocketSetting()[0].WorkMode, 2);  // none chosen: UDP
  EXPECT_EQ(sheet.GetSocketSetting()[0].PeerPort, 7000);
  EXPECT_EQ(sheet.GetComSetting()[0].FlowCtrl, 0);  // no flow control on this model

  // Page 4 is shown first, which is channel 3. A stored FlowCtrl of 3 has no combo entry, so the
  // index is -1.
  CSingleSettingSheet dns(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 4);  // channel 3 first
  ASSERT_TRUE(dns.ReadSettings());
  dns.GetComSetting()[2].FlowCtrl = 3;
  dns.show();
  CSettingComPage* p3 = dns.ComPage(2);
  ASSERT_TRUE(p3->HasWindow());
  EXPECT_EQ(p3->TabTitle(), "Serial Port 3 Parameters");
  EXPECT_EQ(p3->FlowCtrlCombo()->currentIndex(), -1);
  // TCP Server turns off the peer side, TCP Client brings it back after the domain check box.
  p3->WorkModeCombo()->setCurrentIndex(1);
  emit p3->WorkModeCombo()->activated(1);
  for (QWidget* w : {static_cast<QWidget*>(p3->ServerIpCtrl()), static_cast<QWidget*>(p3->HostIpButton()),
                     static_cast<QWidget*>(p3->ServerPortEdit()), static_cast<QWidget*>(p3->UseDomainCheck()),
                     static_cast<QWidget*>(p3->DomainEdit())})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_TRUE(p3->AdvancedButton()->isEnabled());
  // With the domain box checked, client mode enables the domain edit and server port but keeps the
  // server IP and host button off.
  p3->UseDomainCheck()->setChecked(true);
  p3->WorkModeCombo()->setCurrentIndex(0);
  emit p3->WorkModeCombo()->activated(0);
  EXPECT_FALSE(p3->ServerIpCtrl()->isEnabled());
  EXPECT_FALSE(p3->HostIpButton()->isEnabled());
  EXPECT_TRUE(p3->DomainEdit()->isEnabled());
  EXPECT_TRUE(p3->ServerPortEdit()->isEnabled());
  // The edit's limit is raised so all 70 characters reach the page; the stored PeerDn then keeps
  // 63 of them.
  p3->DomainEdit()->setMaxLength(100);
  p3->DomainEdit()->setText(QString(70, 'd'));
  // Two adapters, one without an address: the other one's address, no menu.
  p3->Adapters().SetAdaptersForTest({{"eth0", "0.0.0.0"}, {"eth1", "192.168.7.9"}});
  p3->UseDomainCheck()->setChecked(false);
  // Unchecking the domain box and refreshing the state makes the host button usable again.
  p3->UpdateCtrlState();
  p3->HostIpButton()->click();
  EXPECT_EQ(AddressOf(p3->ServerIpCtrl()), "192.168.7.9");
  // Command ids are 32814 plus the adapter's index in the list, so 32814 picks eth0 and sets its
  // 0.0.0.0. 32821 names no adapter and changes nothing.
  p3->OnHostIpCommand(32814);
  EXPECT_EQ(AddressOf(p3->ServerIpCtrl()), "0.0.0.0");
  p3->OnHostIpCommand(32814 + 7);  // no such adapter: unchanged
  EXPECT_EQ(AddressOf(p3->ServerIpCtrl()), "0.0.0.0");
  dns.OkButton()->click();
  const VeltoSocketSetting& s = dns.GetSocketSetting()[2];
  // UsePeerDn is 0 because the domain box was unchecked before OK, yet the domain text is still
  // stored.
  EXPECT_EQ(velto::FieldText(s.PeerDn), std::string(63, 'd'));
  EXPECT_EQ(s.UsePeerDn, 0);
  EXPECT_EQ(dns.GetComSetting()[2].FlowCtrl, -1);  // nothing chosen
}

// Values that would reach the device wrong are refused on OK (and on Save Default) with a message
// that names the field; the sheet stays open and the records keep what the device holds.
TEST_F(SettingSheetTest, PortsOutOfRangeAndIncompleteAddressesAreRefusedByName) {
  // Each case sets one port, checks that OK is refused with the box naming that field, and checks
  // that the records keep the device's ports. The edit is then restored so the next case starts
  // valid.
  CSingleSettingSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 2);  // channel 1 first
  ASSERT_TRUE(sheet.ReadSettings());
  const VeltoSocketSetting stored = sheet.GetSocketSetting()[0];
  sheet.show();
  CSettingComPage* page = sheet.ComPage(0);
  ASSERT_TRUE(page->HasWindow());
  page->WorkModeCombo()->setCurrentIndex(0);  // TCP client: the server side is in use
  emit page->WorkModeCombo()->activated(0);
  const struct {
    QLineEdit* edit;
    const char* text;
    const char* box;
  } ports[] = {
      {page->LocalPortEdit(), "70000", "Velto port must be a port number between 1 and 65535."},
      {page->LocalPortEdit(), "0", "Velto port must be a port number between 1 and 65535."},
      {page->ServerPortEdit(), "70000", "Server port must be a port number between 1 and 65535."},
      {page->ServerPortEdit(), "65536", "Server port must be a port number between 1 and 65535."},
  };
  for (const auto& c : ports) {
    const QString before = c.edit->text();
    boxes.clear();
    c.edit->setText(c.text);
    sheet.OkButton()->click();
    EXPECT_EQ(boxes, std::vector<std::string>{c.box}) << c.text;
    EXPECT_NE(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(sheet.GetSocketSetting()[0].LocalPort, stored.LocalPort);
    EXPECT_EQ(sheet.GetSocketSetting()[0].PeerPort, stored.PeerPort);
    c.edit->setText(before);
  }
  // Save Default takes the same values: refused before anything is written.
  boxes.clear();
  page->LocalPortEdit()->setText("70000");
  // Button 0 is Save Default, which runs the same checks before writing.
  sheet.OnButton(0);
  EXPECT_EQ(boxes, std::vector<std::string>{"Velto port must be a port number between 1 and 65535."});
  page->LocalPortEdit()->setText("8000");

  boxes.clear();
  // Clearing the last field of the server IP leaves the address incomplete.
  page->ServerIpCtrl()->Field(3)->clear();
  sheet.OkButton()->click();
  EXPECT_EQ(boxes, std::vector<std::string>{"Server IP: the IP address is not completed."});
  page->ServerIpCtrl()->Field(3)->setText("1");

  // The network page: the device's own address must be whole; an empty gateway stays allowed.
  boxes.clear();
  sheet.SetActivePage(1);
  CSettingNetworkPage* net = sheet.NetworkPage();
  ASSERT_TRUE(net->HasWindow());
  // Auto-IP is turned off so that the device address is checked. UpdateCtrlState is called because
  // setChecked alone does not refresh the controls.
  net->AutoIpCheck()->setChecked(false);
  net->UpdateCtrlState();
  net->AddressCtrl()->SetAddress(QStringLiteral("10.1.1.0"));
  net->AddressCtrl()->Field(3)->clear();
  // An empty gateway is accepted and stored as 0.0.0.0.
  net->GatewayCtrl()->ClearAddress();
  sheet.OkButton()->click();
  EXPECT_EQ(boxes, std::vector<std::string>{"Velto IP: the IP address is not completed."});
  EXPECT_NE(sheet.result(), QDialog::Accepted);
  net->AddressCtrl()->Field(3)->setText("7");
  boxes.clear();
  sheet.OkButton()->click();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(velto::FieldText(sheet.GetNetSetting()->Addr), "10.1.1.7");
  EXPECT_EQ(velto::FieldText(sheet.GetNetSetting()->Gateway), "0.0.0.0");
  EXPECT_EQ(sheet.GetSocketSetting()[0].PeerPort, stored.PeerPort);
}

TEST_F(SettingSheetTest, TwentyByteAddressReadsWithinItsField) {
  // A device address that fills its 20 bytes without a terminating zero must not run into the
  // mask that follows it.
  DeviceSettings d = Stored(service, kMac4);
  // The address fills all 20 bytes with no terminating zero, so only a read bounded by the field
  // keeps the mask intact.
  std::memcpy(d.net.Addr, "192.168.100.200.....", 20);
  velto::SetFieldText(d.net.NetMask, "255.255.0.0");
  service.PutSettings(kMac4, d.net, d.sockets, d.coms);
  CSingleSettingSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 1);
  ASSERT_TRUE(sheet.ReadSettings());
  sheet.show();
  EXPECT_EQ(AddressOf(sheet.NetworkPage()->AddressCtrl()), "0.0.0.0");  // no dotted address: 0.0.0.0
  EXPECT_EQ(AddressOf(sheet.NetworkPage()->MaskCtrl()), "255.255.0.0");
}

TEST_F(SettingSheetTest, BatchSheetLastAddressAndDefaults) {
  CAdapterList adapters;
  adapters.SetAdaptersForTest({{"eth0", "0.0.0.0"}, {"eth1", "192.168.5.20"}});
  CBatchSettingSheet sheet(0x0108, 10, setting_ids::IDS_BATCH_SETTING, nullptr, 0, 8123, &adapters);
  QStringList expected{"Network Setting"};
  for (int i = 1; i <= 8; ++i) expected << QStringLiteral("Serial Port %1 Parameters").arg(i);
  EXPECT_EQ(TabTitles(sheet.TabControl()), expected);
  EXPECT_EQ(sheet.windowTitle(), "Batch Setting");
  EXPECT_NE(dynamic_cast<CSettingNetworkBatchGenericNodnsPage*>(sheet.NetworkPage()), nullptr);
  EXPECT_NE(dynamic_cast<CSettingComGenericNodnsPage*>(sheet.ComPage(0)), nullptr);
  // Channel 8 gets LocalPort 8000+8-1 = 8007, and the COM defaults give Parity 256 and
  // IntervalTimeout 20.
  const VeltoSocketSetting& s8 = sheet.GetSocketSetting()[7];
  EXPECT_EQ(s8.LocalPort, 8007);
  EXPECT_EQ(velto::FieldText(s8.PeerAddr), "192.168.5.20");
  EXPECT_EQ(s8.PeerPort, 8123);
  EXPECT_EQ(sheet.GetComSetting()[7].Parity, 256);
  EXPECT_EQ(sheet.GetComSetting()[7].IntervalTimeout, 20);
  sheet.show();
  // The batch sheet has no Information page and no Save/Load Default buttons.
  EXPECT_EQ(sheet.ExtraButton(0), nullptr);
  CSettingNetworkPage* page = sheet.NetworkPage();
  EXPECT_TRUE(page->AutoIpCheck()->isChecked());  // the network record starts zero
  page->AutoIpCheck()->click();
  EXPECT_TRUE(page->AddressCtrl()->isEnabled());
  // The last address is always computed from the first address and the count, so it is never
  // editable.
  EXPECT_FALSE(page->LastAddressCtrl()->isEnabled());
  page->AddressCtrl()->SetAddress("192.168.1.250");
  EXPECT_EQ(AddressOf(page->LastAddressCtrl()), "192.168.2.5");
  page->MaskCtrl()->SetAddress("255.255.0.0");
  Screenshot(sheet, "BatchSheet_1_Network");
  sheet.SetActivePage(1);
  Screenshot(sheet, "BatchSheet_2_SerialPort1");
  sheet.SetActivePage(0);
  // Auto get IP clears the first and last addresses and the mask; OK stores them so.
  page->AutoIpCheck()->click();
  EXPECT_EQ(AddressOf(page->AddressCtrl()), "0.0.0.0");
  EXPECT_EQ(AddressOf(page->LastAddressCtrl()), "0.0.0.0");
  EXPECT_EQ(AddressOf(page->MaskCtrl()), "0.0.0.0");
  sheet.OkButton()->click();
  EXPECT_EQ(sheet.GetNetSetting()->UseStaticIp, 0);
  EXPECT_EQ(velto::FieldText(sheet.GetNetSetting()->Addr), "0.0.0.0");
  EXPECT_EQ(velto::FieldText(sheet.GetNetSetting()->NetMask), "0.0.0.0");
  // The records are written to the device named by the MAC passed here.
  EXPECT_TRUE(sheet.WriteSettings(kMac4));
}

TEST(BatchAddresses, LastAddressSkipsZeroAndBroadcastEndings) {
  // The first octet goes in the highest byte.
  auto ip = [](unsigned a, unsigned b, unsigned c, unsigned d) { return DWORD(a << 24 | b << 16 | c << 8 | d); };
  struct Case {
    DWORD first;
    int count;
    DWORD last;
  } cases[] = {
      {ip(192, 168, 1, 250), 10, ip(192, 168, 2, 5)},
      {ip(10, 0, 0, 255), 2, ip(10, 0, 1, 2)},
      {ip(10, 0, 0, 1), 1, ip(10, 0, 0, 1)},
      {ip(10, 0, 0, 0), 1, ip(10, 0, 0, 1)},
      {ip(10, 0, 0, 1), 0, 0},
      {ip(255, 255, 255, 253), 3, 0},  // past the end of the address space
  };
  for (const Case& c : cases)
    EXPECT_EQ(CSettingNetworkPage::LastBatchAddress(c.first, c.count), c.last) << c.first << " x" << c.count;
}

// The menu offers each adapter with a non-zero address; each item's data is 32814 plus its index.
// eth1 (index 1) is skipped, so eth2 gets 32816.
TEST_F(SettingSheetTest, GetHostIpMenuOffersEachAddressedAdapter) {
  CSingleSettingSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 2);
  ASSERT_TRUE(sheet.ReadSettings());
  sheet.show();
  CSettingComPage* page = sheet.ComPage(0);
  page->Adapters().SetAdaptersForTest(
      {{"eth0", "10.0.0.5"}, {"eth1", "0.0.0.0"}, {"eth2", "172.16.1.9"}, {"eth3", "192.168.9.9"}});
  QStringList offered;
  // Plays the user of the popup: remembers the items and picks the second one.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) offered << a->text() + "=" + a->data().toString();
    menu->setActiveAction(menu->actions().at(1));
    QTest::keyClick(menu, Qt::Key_Return);
  });
  page->HostIpButton()->click();
  EXPECT_EQ(offered, (QStringList{"10.0.0.5=32814", "172.16.1.9=32816", "192.168.9.9=32817"}));
  // The second item is eth2, so its address fills the server IP.
  EXPECT_EQ(AddressOf(page->ServerIpCtrl()), "172.16.1.9");
}
