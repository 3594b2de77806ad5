// The "Delay compensate" dialog, scripted: what it accepts, what it refuses, what OK stores.
#include "BridgeFakes.h"
#include "DelayCompensateCommand.h"
#include "DelayCompensateDlg.h"
#include "DelayCompensation.h"
#include "MessageBox.h"
#include "QuintaroApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>

#include <cstdlib>
#include <filesystem>

namespace {

class DelayDialogTest : public ::testing::Test {
 protected:
  // Every test gets its own temporary config.ini and starts with delay method and time at 0. Tests
  // therefore do not see each other's stored settings.
  void SetUp() override {
    InstallFakes();
    const char* bin = std::getenv("VELTO_BIN_DIR");
    // A non-empty VELTO_BIN_DIR overrides the build's program folder. An empty value counts as
    // unset.
    SetTovrascaPath(std::string(bin && *bin ? bin : VELTO_BIN_DIR_DEFAULT) + "/libTovrasca.so");
    char tmpl[] = "/tmp/vbd-XXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl in place. If it fails, the test stops before anything is
    // stored.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    theApp.GetConfigIni().SetFileName(dir + "/config.ini");
    theApp.m_nDelayMethod = 0;
    theApp.m_nDelayTime = 0;
  }
  void TearDown() override {
    // Compensation is cancelled and config.ini is detached before the directory is removed.
    CancelDelayCompensation();
    theApp.GetConfigIni().SetFileName("");
    std::filesystem::remove_all(dir);
  }
  // Runs the dialog with the edit text and mode; the message boxes it showed land in boxes.
  int Run(const QString& text, int mode) {
    // Every message box is recorded and answered with IDOK. The dialog script types the text,
    // checks the mode's button and presses OK, so DoModal returns whatever OK decides.
    velto::ui::ScopedModalScript script(
        [this](const velto::ui::MessageBoxRequest& box) {
          boxes.push_back(box.text.toStdString());
          return IDOK;
        },
        [&](QDialog& d) {
          auto& dlg = static_cast<CDelayCompensateDlg&>(d);
          dlg.DelayEdit()->setText(text);
          dlg.ModeButton(mode)->setChecked(true);
          dlg.OnOK();
        });
    // The dialog starts from the application's current setting and stores through
    // StoreAppDelaySetting when accepted.
    CDelayCompensateDlg dlg(AppDelaySetting(), StoreAppDelaySetting);
    return velto::ui::DoModal(dlg);
  }
  std::string dir;
  std::vector<std::string> boxes;
};

TEST_F(DelayDialogTest, RangeIsZeroToFiveHundred) {
  // 501 is refused with one box, the dialog ends with IDCANCEL, and the stored time stays 0.
  EXPECT_EQ(Run("501", 1), IDCANCEL);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Please enter an integer between 0 and 500.");
  EXPECT_EQ(theApp.m_nDelayTime, 0);
  EXPECT_EQ(Run("x", 1), IDCANCEL);
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(Run("0", 1), IDOK);
  EXPECT_EQ(Run("500", 1), IDOK);
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(theApp.m_nDelayTime, 500);
  EXPECT_EQ(theApp.m_nDelayMethod, 1);
  // The last value the fake driver received for the read extension. In mode 1, OK applies the time
  // to the driver immediately.
  EXPECT_EQ(World().readExtend.back(), 500u);  // applied at once
  EXPECT_EQ(theApp.GetConfigIni().GetInt("General", "DelayTime", -1), 500);
}

TEST_F(DelayDialogTest, StoredMethodOutsideTheRangeShowsDoNotUseIt) {
  // Method 5 has no button, so the dialog checks mode 0 but still shows the stored time.
  theApp.m_nDelayMethod = 5;
  theApp.m_nDelayTime = 40;
  CDelayCompensateDlg dlg(AppDelaySetting(), StoreAppDelaySetting);
  EXPECT_TRUE(dlg.ModeButton(0)->isChecked());
  EXPECT_EQ(dlg.DelayEdit()->text(), "40");
}

}  // namespace

int main(int argc, char** argv) {
  // Runs offscreen unless the caller already chose a Qt platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Whatever the strict-modal check reports becomes a test failure.
  velto::ui::SetStrictModals(true, [](const QString& what) { ADD_FAILURE() << what.toStdString(); });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
