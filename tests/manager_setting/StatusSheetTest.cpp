// The device status sheet against the simulator: its pages, one question per shown page each
// second, the values it shows, and a device that stops answering.
#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <chrono>

#include "SettingFixture.h"
#include "SettingStatusSheet.h"
#include "SettingStrings.h"

using namespace setting_test;

namespace {

// These helpers cast the control with that id to the widget type its kind is expected to be,
// without checking.
QString ComboText(CSettingComStatusPage* page, int id) {
  return static_cast<QComboBox*>(page->Control(id))->currentText();
}
QString EditText(CSettingComStatusPage* page, int id) { return static_cast<QLineEdit*>(page->Control(id))->text(); }

// The channel number is a zero-based index into both lists. All settings are read, one channel's
// flow control and UseSocket are changed, and the whole set is written back. An ASSERT failure
// here returns only from this helper.
void SetChannel(velto::sim::SimSettingService& service, const char* mac, int channel, int flow, int useSocket) {
  VeltoNetSetting net{};
  std::vector<VeltoSocketSetting> sockets;
  std::vector<VeltoComSetting> coms;
  ASSERT_TRUE(service.GetSettings(mac, net, sockets, coms));
  coms[static_cast<size_t>(channel)].FlowCtrl = flow;
  sockets[static_cast<size_t>(channel)].UseSocket = useSocket;
  service.PutSettings(mac, net, sockets, coms);
}

}  // namespace

class StatusSheetTest : public SettingFixture {};

// Timer 30101 drives the polling at 1000 ms.
TEST_F(StatusSheetTest, PagesAndOneQuestionPerShownPageEverySecond) {
  CSettingStatusSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 0, "Line 4");
  EXPECT_EQ(TabTitles(sheet.TabControl()),
            (QStringList{"Information", "Network Status", "Serial Port 1 Status", "Serial Port 2 Status",
                         "Serial Port 3 Status", "Serial Port 4 Status"}));
  sheet.show();
  EXPECT_EQ(sheet.Timers().Interval(30101), 1000);
  EXPECT_EQ(sheet.m_nTimerId, 30101u);
  // Real seconds: only the information page is shown, so about one question a second.
  QTest::qWait(2600);
  const int polled = service.Counts().getStatus;
  EXPECT_GE(polled, 1);
  EXPECT_LE(polled, 3);

  const int base = service.Counts().getStatus;
  sheet.Timers().FireNow(30101);
  EXPECT_EQ(service.Counts().getStatus, base + 1);
  sheet.SetActivePage(1);
  sheet.SetActivePage(3);
  const int three = service.Counts().getStatus;
  sheet.Timers().FireNow(30101);
  // Pages 0, 1 and 3 have now each been shown, so one tick asks three questions, although only
  // page 3 is active. A page keeps being polled once its tab has been shown.
  EXPECT_EQ(service.Counts().getStatus, three + 3);
  EXPECT_FALSE(sheet.NoAnswerLabel()->isVisible());
  Screenshot(sheet, "StatusSheet_4_SerialPort2");
  sheet.SetActivePage(1);
  Screenshot(sheet, "StatusSheet_2_Network");
  sheet.SetActivePage(0);
  Screenshot(sheet, "StatusSheet_1_Information");
  sheet.reject();
  // reject closes the sheet and stops its polling timer.
  EXPECT_FALSE(sheet.Timers().IsActive(30101));
}

TEST_F(StatusSheetTest, ValuesOfAChannelPage) {
  // Index 1 is channel 2. The flow-control value 7 shows later as "Error" on that channel's page.
  SetChannel(service, kMac4, 1, 7, 1);  // flow control out of range on channel 2, UseSocket 1
  // The last argument 2 opens the sheet on "Serial Port 1 Status", so the first tick fills
  // ComPage(0).
  CSettingStatusSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 2);
  sheet.show();
  CSettingComStatusPage* ch1 = sheet.ComPage(0);
  EXPECT_EQ(EditText(ch1, 1022), "");  // the template's state until the first answer
  sheet.Timers().FireNow(30101);
  // Channel 1 is linked: its peer, and "connected", as the device list shows it (a status of 1
  // comes with the peer of an established link, not of one still being made).
  EXPECT_EQ(ComboText(ch1, 1021), "TCP Client");
  EXPECT_EQ(EditText(ch1, 1022), "8000");
  EXPECT_EQ(ComboText(ch1, 1026), "connected");
  EXPECT_EQ(AddressOf(static_cast<CZuIPAddressCtrl*>(ch1->Control(1014))), "127.0.0.1");
  EXPECT_EQ(EditText(ch1, 1019), "40001");
  EXPECT_TRUE(static_cast<QCheckBox*>(ch1->Control(1023))->isChecked());
  EXPECT_EQ(ComboText(ch1, 1012), "9600");
  EXPECT_EQ(ComboText(ch1, 1016), "None");
  EXPECT_EQ(ComboText(ch1, 1018), "None");
  EXPECT_EQ(EditText(ch1, 1025), "20");
  EXPECT_EQ(EditText(ch1, 1024), "1000");
  // Every field of a status page stays disabled; the page only shows values.
  for (int id : {1021, 1022, 1026, 1014, 1019, 1023, 1012, 1015, 1016, 1017, 1018, 1013, 1025, 1024})
    EXPECT_FALSE(ch1->Control(id)->isEnabled()) << id;
  Screenshot(sheet, "status-sheet");

  // Page 3 is "Serial Port 2 Status", which is ComPage(1).
  sheet.SetActivePage(3);
  sheet.Timers().FireNow(30101);
  CSettingComStatusPage* ch2 = sheet.ComPage(1);
  EXPECT_EQ(ComboText(ch2, 1026), "not connect");
  auto* peer = static_cast<CZuIPAddressCtrl*>(ch2->Control(1014));
  // When a channel is not connected, all four fields of its peer address are cleared rather than
  // showing a stale address.
  for (int f = 0; f < 4; ++f) EXPECT_TRUE(peer->Field(f)->text().isEmpty()) << f;  // cleared
  EXPECT_EQ(EditText(ch2, 1019), "0");
  EXPECT_FALSE(static_cast<QCheckBox*>(ch2->Control(1023))->isChecked());
  EXPECT_EQ(ComboText(ch2, 1018), "Error");
  EXPECT_EQ(ComboText(ch2, 1013), "Error");
}

TEST_F(StatusSheetTest, ModelsWithoutFlowControlOrDns) {
  // Model 0x0102 is opened on the network page (argument 1).
  CSettingStatusSheet noFlow(kMacDns, 0x0102, setting_ids::IDS_SETTING, nullptr, 1);
  noFlow.show();
  EXPECT_FALSE(noFlow.NetworkPage()->DnsCtrl()->isVisible());  // until the first answer
  noFlow.Timers().FireNow(30101);
  EXPECT_TRUE(noFlow.NetworkPage()->DnsCtrl()->isVisible());
  EXPECT_TRUE(noFlow.NetworkPage()->DnsLabel()->isVisible());
  EXPECT_EQ(AddressOf(noFlow.NetworkPage()->MaskCtrl()), "255.0.0.0");
  noFlow.SetActivePage(2);
  noFlow.Timers().FireNow(30101);
  // On this model, flow control and the control with id 1013 show not-supported texts instead of a
  // value.
  EXPECT_EQ(ComboText(noFlow.ComPage(0), 1018), "Flow Control Not Support");
  EXPECT_EQ(ComboText(noFlow.ComPage(0), 1013), "Not Support");

  CSettingStatusSheet mini(kMacMini, 0x0101, setting_ids::IDS_SETTING, nullptr, 1);
  mini.show();
  mini.Timers().FireNow(30101);
  EXPECT_FALSE(mini.NetworkPage()->DnsCtrl()->isVisible());
  EXPECT_FALSE(mini.NetworkPage()->DnsLabel()->isVisible());

  // An unknown model: no serial page, the sheet still opens.
  CSettingStatusSheet unknown(kMac4, 0x7777, setting_ids::IDS_SETTING, nullptr, 0);
  // Only the information and network pages remain for a model the sheet does not know.
  EXPECT_EQ(unknown.GetPageCount(), 2);
}

TEST_F(StatusSheetTest, MutedDeviceKeepsTheValuesAndTheSheetSaysSo) {
  CSettingStatusSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 2);
  sheet.show();
  sheet.Timers().FireNow(30101);
  CSettingComStatusPage* ch1 = sheet.ComPage(0);
  ASSERT_EQ(EditText(ch1, 1022), "8000");
  service.SetMuted(true);
  // The tick is timed against a muted device. It must take at least 95 ms and less than 1600 ms,
  // so the wait for an answer has a bound, and that bound is what lets the test check it.
  const auto start = std::chrono::steady_clock::now();
  sheet.Timers().FireNow(30101);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 95);
  EXPECT_LT(took, 100 + 1500);
  EXPECT_TRUE(sheet.NoAnswerLabel()->isVisible());
  // The old value stays on screen and no message box opens; only the label reports the silence.
  EXPECT_EQ(EditText(ch1, 1022), "8000");
  EXPECT_TRUE(boxes.empty());
  Screenshot(sheet, "StatusSheet_NoAnswer");
  service.SetMuted(false);
  // Once the device answers again, one tick hides the label.
  sheet.Timers().FireNow(30101);
  EXPECT_FALSE(sheet.NoAnswerLabel()->isVisible());
}
