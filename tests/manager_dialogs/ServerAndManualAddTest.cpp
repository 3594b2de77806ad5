// The server list and manual add dialogs as the user meets them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstring>

#include "ManualAddVeltoDlg.h"
#include "MessageBox.h"
#include "Screenshot.h"
#include "VeltoServerDlg.h"
#include "ZuIPAddressCtrl.h"

namespace {

// Records the text of each message box and answers IDOK while it lives. boxes is declared first,
// so it exists before the script can call into it.
class BoxRecorder {
 public:
  std::vector<std::string> boxes;
  velto::ui::ScopedModalScript script{[this](const velto::ui::MessageBoxRequest& b) {
    boxes.push_back(b.text.toStdString());
    return IDOK;
  }};
};

struct ServerDlgTest : ::testing::Test {
  // Fills the address and port fields, then presses Add.
  void Add(CVeltoServerDlg& dlg, const char* ip, const char* port) {
    dlg.IpControl()->SetAddress(QString(ip));
    dlg.PortEdit()->setText(port);
    dlg.OnAdd();
  }
  // Only the first entry is listed; "badvalue" and the empty one are not, as the first test shows.
  // The keys start at 0 here.
  std::map<int, std::string> servers{{0, "10.0.0.9:4001"}, {1, "badvalue"}, {2, ""}};
  int saves = 0;
  BoxRecorder rec;
};

TEST_F(ServerDlgTest, ListsEntriesAndOkKeepsOneOfEachInRowOrder) {
  CVeltoServerDlg dlg(servers, [this] { ++saves; });
  ASSERT_EQ(dlg.ServerList()->topLevelItemCount(), 1);
  EXPECT_EQ(dlg.ServerList()->topLevelItem(0)->text(0), "10.0.0.9");
  EXPECT_EQ(dlg.ServerList()->topLevelItem(0)->text(1), "4001");
  Add(dlg, "192.168.1.5", "8000");
  Add(dlg, "192.168.1.5", "8000");
  Add(dlg, "192.168.1.6", "65535");
  EXPECT_EQ(dlg.ServerList()->topLevelItemCount(), 4);
  EXPECT_TRUE(rec.boxes.empty());
  dlg.show();
  QApplication::processEvents();
  Screenshot(dlg, "server-list");
  dlg.OnOK();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(saves, 1);
  const std::map<int, std::string> expected{{1, "10.0.0.9:4001"}, {2, "192.168.1.5:8000"}, {3, "192.168.1.6:65535"}};
  EXPECT_EQ(servers, expected);
}

// Ports 0 and 65536 fall outside 1..65535, and x1 is not a number, so each gives its own box. An
// address with its last field empty gives another. Throughout, the dialog neither closes nor
// saves.
TEST_F(ServerDlgTest, RefusesBadPortsAndIncompleteAddressesAndStaysOpen) {
  CVeltoServerDlg dlg(servers, [this] { ++saves; });
  struct Case {
    const char* ip;
    const char* port;
    const char* box;
  } cases[] = {{"192.168.1.5", "0", "port must be between 1 to 65535."},
               {"192.168.1.5", "65536", "port must be between 1 to 65535."},
               {"192.168.1.5", "x1", "Please enter an unsigned integer."}};
  for (const Case& c : cases) {
    rec.boxes.clear();
    Add(dlg, c.ip, c.port);
    ASSERT_EQ(rec.boxes.size(), 1u) << c.port;
    EXPECT_EQ(rec.boxes[0], c.box);
  }
  rec.boxes.clear();
  dlg.IpControl()->SetAddress(QString("192.168.1.5"));
  dlg.IpControl()->Field(3)->clear();
  dlg.PortEdit()->setText("8000");
  dlg.OnAdd();
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0], "the IP address is not completed.");
  EXPECT_EQ(dlg.ServerList()->topLevelItemCount(), 1);
  EXPECT_EQ(dlg.result(), 0);
  EXPECT_EQ(saves, 0);
}

// Addresses typed key by key, with dots, into the dialog's address field, then Add clicked.
TEST_F(ServerDlgTest, TypedAddressesWithDotsAreAddedAsTyped) {
  // Keys go to the focused widget, so focus is put on the first address field; a typed dot moves
  // on to the next field.
  CVeltoServerDlg dlg(servers, [this] { ++saves; });
  dlg.show();
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  // The Add button, found by its object name.
  auto* add = dlg.findChild<QPushButton*>("1004");
  ASSERT_NE(add, nullptr);
  const struct {
    const char* keys;
    const char* row;
  } cases[] = {
      {"10.1.1.5", "10.1.1.5"}, {"127.0.0.1", "127.0.0.1"}, {"999.1.1.1", "255.1.1.1"}, {"192.168.1.5", "192.168.1.5"}};
  for (const auto& c : cases) {
    rec.boxes.clear();
    // The field as a user finds it after a former entry: each field's text selected on entry.
    dlg.IpControl()->SetAddress(QString("0.0.0.0"));
    dlg.IpControl()->Field(0)->setFocus();
    QTest::keyClicks(nullptr, QString::fromLatin1(c.keys));
    QTest::mouseClick(add, Qt::LeftButton);
    const int last = dlg.ServerList()->topLevelItemCount() - 1;
    EXPECT_EQ(dlg.ServerList()->topLevelItem(last)->text(0), c.row) << c.keys;
    EXPECT_EQ(rec.boxes.size(), std::string(c.keys) == "999.1.1.1" ? 1u : 0u) << c.keys;
  }
  Screenshot(dlg, "ip-typed");
  dlg.reject();
}

TEST_F(ServerDlgTest, RemoveDeletesTheSelectedRowsAndCancelChangesNothing) {
  const auto before = servers;
  CVeltoServerDlg dlg(servers, [this] { ++saves; });
  for (const char* ip : {"1.1.1.1", "1.1.1.2", "1.1.1.3", "1.1.1.4"}) Add(dlg, ip, "9000");
  QTreeWidget* list = dlg.ServerList();
  for (int i : {0, 2, 4}) list->topLevelItem(i)->setSelected(true);
  dlg.OnRemove();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "1.1.1.1");
  EXPECT_EQ(list->topLevelItem(1)->text(0), "1.1.1.3");
  dlg.reject();
  EXPECT_EQ(servers, before);
  EXPECT_EQ(saves, 0);
}

// Three model ids, of which 0x0999 has neither a name nor a port count; 0x0104 has 4 ports and
// 0x0102 has 2.
ModelCatalogue Catalogue() {
  ModelCatalogue c;
  c.allModelIds = [](uint16_t* ids, int capacity) {
    const uint16_t all[] = {0x0104, 0x0102, 0x0999};
    const int n = std::min(capacity, 3);
    std::copy(all, all + n, ids);
    return n;
  };
  c.modelString = [](int id, char* text, int length) {
    const char* name = id == 0x0104 ? "VT-4000" : id == 0x0102 ? "VT-2000" : nullptr;
    if (!name) return 0;
    std::strncpy(text, name, static_cast<std::size_t>(length));
    return 1;
  };
  c.portCount = [](int id, int& ports) {
    if (id != 0x0104 && id != 0x0102) return false;
    ports = id == 0x0104 ? 4 : 2;
    return true;
  };
  return c;
}

TEST(ManualAddTest, CompleteMacAndKnownModelGiveThePortCount) {
  BoxRecorder rec;
  CManualAddVeltoDlg dlg(Catalogue());
  QComboBox* models = dlg.ModelCombo();
  // The combo lists VT-2000 before VT-4000, not in the catalogue's id order.
  ASSERT_EQ(models->count(), 2);  // the unnamed model is left out
  EXPECT_EQ(models->itemText(0), "VT-2000");
  EXPECT_EQ(models->itemText(1), "VT-4000");
  // The first three bytes are fixed and the rest are blank fields.
  EXPECT_EQ(dlg.MacEdit()->displayText(), "02.7B.D3.  .  .  ");
  int result = 0;
  // The handler runs in place of the modal loop: it types the last three MAC bytes, picks VT-4000
  // and presses OK.
  velto::ui::SetModalDialogHandler([&](QDialog&) {
    QTest::keyClicks(dlg.MacEdit(), "0a1b2c");
    models->setCurrentIndex(1);
    Screenshot(dlg, "manual-add");
    dlg.OnOK();
  });
  result = dlg.DoModal();
  velto::ui::SetModalDialogHandler({});
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dlg.m_strMac, "02.7B.D3.0A.1B.2C");  // upper-cased as typed
  EXPECT_EQ(dlg.m_nModel, 0x0104);
  EXPECT_EQ(dlg.m_nPortCount, 4);
  EXPECT_TRUE(rec.boxes.empty());
}

// Five hex digits leave the MAC incomplete. Adding the sixth but clearing the model gives the
// second box. Neither closes the dialog or sets a model.
TEST(ManualAddTest, IncompleteMacOrNoModelKeepTheDialogOpen) {
  BoxRecorder rec;
  CManualAddVeltoDlg dlg(Catalogue());
  QTest::keyClicks(dlg.MacEdit(), "0a1b2");
  dlg.ModelCombo()->setCurrentIndex(0);
  dlg.OnOK();
  QTest::keyClicks(dlg.MacEdit(), "c");
  dlg.ModelCombo()->setCurrentIndex(-1);
  dlg.OnOK();
  EXPECT_EQ(rec.boxes, (std::vector<std::string>{"MAC address isn't completed.", "Please select model!"}));
  EXPECT_EQ(dlg.result(), 0);
  EXPECT_EQ(dlg.m_nModel, 0);
}

TEST(ManualAddTest, CancelOrAnUnknownModelAddsNothing) {
  BoxRecorder rec;
  {
    CManualAddVeltoDlg dlg(Catalogue());
    velto::ui::SetModalDialogHandler([&](QDialog& d) {
      QTest::keyClicks(dlg.MacEdit(), "0a1b2c");
      d.reject();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  {
    // A catalogue that knows no port count: OK with a complete MAC and a chosen model still ends
    // in IDCANCEL with port count 0, and no box is shown.
    ModelCatalogue c = Catalogue();
    c.portCount = [](int, int&) { return false; };
    CManualAddVeltoDlg dlg(c);
    velto::ui::SetModalDialogHandler([&](QDialog&) {
      QTest::keyClicks(dlg.MacEdit(), "0a1b2c");
      dlg.ModelCombo()->setCurrentIndex(0);
      dlg.OnOK();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_nPortCount, 0);
  }
  velto::ui::SetModalDialogHandler({});
  EXPECT_TRUE(rec.boxes.empty());
}

}  // namespace
