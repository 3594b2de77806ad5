// The advanced serial settings (with and without packet bytes) and the quick setting dialog.
#include <QCheckBox>
#include <QTest>
#include <cstring>

#include "SettingComAdvancedDlg.h"
#include "SettingFixture.h"
#include "SettingPages.h"
#include "SettingQuicklyDlg.h"
#include "SettingSheet.h"
#include "SettingStrings.h"

using namespace setting_test;

namespace {

// This fixture adds a helper that opens the Advanced dialog of the first serial page and plays it
// through onDialog.
class AdvancedTest : public SettingFixture {
 protected:
  // Opens "Advanced" on channel 1 of a sheet of the model; script plays the dialog.
  void RunAdvanced(CSingleSettingSheet& sheet, std::function<void(QDialog&)> script) {
    sheet.show();
    // Page 2 is Serial Port 1, after Information (0) and Network (1).
    sheet.SetActivePage(2);
    // The fixture's script hands each dialog from DoModal to onDialog. Clearing it after the click
    // means later dialogs are left open and end cancelled.
    onDialog = std::move(script);
    sheet.ComPage(0)->AdvancedButton()->click();
    onDialog = nullptr;
  }
};

}  // namespace

// The pack-bytes model opens the B dialog, which edits the lead and end packets as hex text. The
// same sheet runs every case, so a refused case must leave the previous case's bytes.
TEST_F(AdvancedTest, PacketBytesAsHexText) {
  CSingleSettingSheet sheet(kMacPack, 0x0112, setting_ids::IDS_SETTING, nullptr, 0);
  ASSERT_TRUE(sheet.ReadSettings());
  VeltoComSetting& c = sheet.GetComSetting()[0];
  // A TermBytesLength of 6 exceeds the four bytes held; the dialog shows four and writes 4 back.
  c.TermBytesLength = 6;  // shown as its four bytes
  std::memcpy(c.TermBytes, "\x01\x02\x03\x04", 4);
  struct Case {
    const char* lead;
    const char* message;  // null: stored and closed
    uint32_t count;
    uint8_t b0, b1;
  } cases[] = {
      {"0D0A", nullptr, 2, 0x0D, 0x0A},
      {"0D0", "The length of lead packet must be a multiple of 2.", 2, 0x0D, 0x0A},
      {"", nullptr, 0, 0, 0},
      {"fF", nullptr, 1, 0xFF, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lead);
    boxes.clear();
    bool sawEnd = false;
    // "0D0" is refused with a message and keeps 2, 0D 0A from the first case. "" stores count 0
    // with zeroed bytes, and "fF" shows lowercase is taken as one byte 0xFF.
    RunAdvanced(sheet, [&](QDialog& d) {
      auto& dlg = dynamic_cast<CSettingComAdvancedBDlg&>(d);
      // The end field is checked in every case, so it is re-read from the record each time the
      // dialog opens.
      sawEnd = dlg.EndEdit()->text().trimmed() == "01020304";
      if (std::string(k.lead) == "0D0A") Screenshot(dlg, "AdvancedDialogB");
      dlg.LeadEdit()->clear();
      QTest::keyClicks(dlg.LeadEdit(), k.lead);
      dlg.findChild<QPushButton*>("IDOK")->click();
      EXPECT_EQ(dlg.result() == QDialog::Accepted, k.message == nullptr);
    });
    EXPECT_TRUE(sawEnd);
    EXPECT_EQ(boxes, k.message ? std::vector<std::string>{k.message} : std::vector<std::string>{});
    EXPECT_EQ(c.InceptBytesLength, k.count);
    EXPECT_EQ(c.InceptBytes[0], k.b0);
    EXPECT_EQ(c.InceptBytes[1], k.b1);
    // Byte 2 stays 0 in every case, so bytes past the count are cleared.
    EXPECT_EQ(c.InceptBytes[2], 0);
    EXPECT_EQ(c.TermBytesLength, 4u);  // the end text written back: four bytes
  }
}

// Spaces are skipped and either letter case is taken, with at most four byte pairs. An odd digit
// count, a non-hex character, a sign, a 0x prefix or five bytes all fail, while empty text parses
// as zero bytes.
TEST(PacketText, OnlyHexPairsUpToFourBytes) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t count;
  } cases[] = {{"0D0A", true, 2},  {" 0D 0A ", true, 2},     {"0D0", false, 0}, {"0G", false, 0}, {"+1", false, 0},
               {"0x12", false, 0}, {"0102030405", false, 0}, {"", true, 0},     {"aBcD", true, 2}};
  for (const Case& c : cases) {
    uint8_t bytes[4] = {7, 7, 7, 7};
    uint32_t count = 99;
    EXPECT_EQ(CSettingComAdvancedBDlg::ParsePacketText(c.text, bytes, count), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(count, c.count) << c.text;
    // On failure the buffer keeps its 7s; the count is only checked on success.
    if (!c.ok) EXPECT_EQ(bytes[0], 7) << c.text;  // nothing stored on failure
  }
}

// Model 0x0104 has no packet bytes, so the A dialog opens: interval 0..65535, frame 0..1000. In
// the second case the interval 100 is valid, yet nothing is stored because the frame failed. Both
// bounds, 65535 and 0, are accepted.
TEST_F(AdvancedTest, IntervalAndFrameRanges) {
  CSingleSettingSheet sheet(kMac4, 0x0104, setting_ids::IDS_SETTING, nullptr, 0);
  ASSERT_TRUE(sheet.ReadSettings());
  VeltoComSetting& c = sheet.GetComSetting()[0];
  struct Case {
    const char* interval;
    const char* frame;
    const char* message;
    int storedInterval, storedFrame;
  } cases[] = {
      {"70000", "10", "Please enter an integer between 0 and 65535.", 20, 1000},
      {"100", "1001", "Please enter an integer between 0 and 1000.", 20, 1000},
      {"", "10", "Please enter an integer between 0 and 65535.", 20, 1000},
      {"65535", "0", nullptr, 65535, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.interval);
    boxes.clear();
    RunAdvanced(sheet, [&](QDialog& d) {
      auto* dlg = dynamic_cast<CSettingComAdvancedADlg*>(&d);
      ASSERT_NE(dlg, nullptr);
      EXPECT_EQ(dynamic_cast<CSettingComAdvancedBDlg*>(&d), nullptr);  // no packet bytes on this model
      if (!k.message) Screenshot(*dlg, "AdvancedDialogA");
      dlg->IntervalEdit()->setText(k.interval);
      dlg->FrameEdit()->setText(k.frame);
      dlg->findChild<QPushButton*>("IDOK")->click();
      // A refused OK keeps the dialog visible; an accepted one closes it.
      EXPECT_EQ(dlg->isVisible(), k.message != nullptr);
    });
    EXPECT_EQ(boxes, k.message ? std::vector<std::string>{k.message} : std::vector<std::string>{});
    EXPECT_EQ(c.IntervalTimeout, k.storedInterval);
    EXPECT_EQ(c.MaxFrameLength, k.storedFrame);
  }
}

// The dialog starts from its members, so auto-IP greys out the address and mask. Unchecking
// re-enables them, and OK writes the edits back: m_bAutoIp 0, the new address, and the unchanged
// mask.
TEST_F(SettingFixture, QuickSettingDialog) {
  CSettingQuicklyDlg dlg;
  dlg.m_bAutoIp = 1;
  dlg.m_addrIp.SetFromString("192.168.0.7");
  dlg.m_addrMask.SetFromString("255.255.255.0");
  onDialog = [](QDialog& d) {
    auto& q = dynamic_cast<CSettingQuicklyDlg&>(d);
    EXPECT_TRUE(q.AutoIpCheck()->isChecked());
    EXPECT_FALSE(q.AddressCtrl()->isEnabled());
    EXPECT_FALSE(q.MaskCtrl()->isEnabled());
    EXPECT_EQ(AddressOf(q.AddressCtrl()), "192.168.0.7");
    q.AutoIpCheck()->click();
    EXPECT_TRUE(q.AddressCtrl()->isEnabled());
    EXPECT_TRUE(q.MaskCtrl()->isEnabled());
    q.AddressCtrl()->SetAddress("10.9.8.7");
    Screenshot(q, "QuickSettingDialog");
    q.findChild<QPushButton*>("IDOK")->click();
  };
  EXPECT_EQ(velto::ui::DoModal(dlg), IDOK);
  EXPECT_EQ(dlg.m_bAutoIp, 0);
  EXPECT_STREQ(dlg.m_addrIp.ToString(), "10.9.8.7");
  EXPECT_STREQ(dlg.m_addrMask.ToString(), "255.255.255.0");
}
