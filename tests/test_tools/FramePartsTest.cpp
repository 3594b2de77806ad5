// The frame parts the tools share: the hex edit (display rows and editing) and the IP address
// control.
#include <QtTest/QTest>

#include "GorvaneFixture.h"
#include "HexEdit.h"
#include "IPAddressCtrl.h"

TEST(HexEdit, RowsShowAddressHexAndCharacters) {
  CHexEdit edit;
  edit.SetReadOnly(true);
  edit.SetData(QByteArray("hello\x00\xFA world, this is long", 26));
  EXPECT_EQ(edit.RowCount(), 2);
  EXPECT_EQ(edit.RowText(0), "0000  68 65 6C 6C 6F 00 FA 20 77 6F 72 6C 64 2C 20 74  hello.. world, t");
  EXPECT_EQ(edit.RowText(1).left(6), "0010  ");
  edit.SetBytesPerRow(8);
  EXPECT_EQ(edit.RowCount(), 4);
  edit.SetOptions(true, true, true, true);
  EXPECT_EQ(edit.RowText(1).left(10), "00000008  ");
  edit.SetData(QByteArray());
  EXPECT_EQ(edit.RowCount(), 0);
}

TEST(HexEdit, TypingEditsBytes) {
  CHexEdit edit;
  edit.show();
  edit.SetData(QByteArray("hello"));
  // Overwrite in the hex column, one nibble at a time.
  edit.SetCaret(0);
  QTest::keyClicks(&edit, "4a");
  EXPECT_EQ(edit.GetData(), QByteArray("Jello"));
  EXPECT_EQ(edit.CaretIndex(), 1);
  // At the end, typing appends.
  edit.SetCaret(5);
  QTest::keyClicks(&edit, "21");
  EXPECT_EQ(edit.GetData(), QByteArray("Jello!"));
  // The character column takes characters; letters that are no hex digits do nothing in hex.
  edit.SetCaret(1, true);
  QTest::keyClicks(&edit, "EL");
  EXPECT_EQ(edit.GetData(), QByteArray("JELlo!"));
  edit.SetCaret(0, false);
  QTest::keyClicks(&edit, "xz");
  EXPECT_EQ(edit.GetData(), QByteArray("JELlo!"));
  // Backspace and Delete remove bytes; Insert inserts.
  edit.SetCaret(6);
  QTest::keyClick(&edit, Qt::Key_Backspace);
  edit.SetCaret(0);
  QTest::keyClick(&edit, Qt::Key_Delete);
  EXPECT_EQ(edit.GetData(), QByteArray("ELlo"));
  QTest::keyClick(&edit, Qt::Key_Insert);
  QTest::keyClicks(&edit, "00");
  EXPECT_EQ(edit.GetData(), QByteArray("\0ELlo", 5));
  // A read-only field keeps its bytes.
  edit.SetReadOnly(true);
  QTest::keyClicks(&edit, "11");
  EXPECT_EQ(edit.GetData().size(), 5);
}

TEST(IPAddressCtrl, ReadsAndWritesHostOrder) {
  CToolIPAddressCtrl ctrl;
  ctrl.SetAddress(0x7F000001);
  DWORD address = 0;
  EXPECT_EQ(ctrl.GetAddress(address), 4);
  EXPECT_EQ(address, 0x7F000001u);
  ctrl.Field(1)->clear();
  ctrl.Field(2)->clear();
  EXPECT_EQ(ctrl.GetAddress(address), 2);
  EXPECT_EQ(address, 0x7F000001u);
  ctrl.Field(0)->setText("300");  // the validator would refuse it; the read clamps
  ctrl.GetAddress(address);
  EXPECT_EQ(address >> 24, 255u);
}

// The tools' address dialogs are typed as the manager's: dots move on, a lone 0 gives way.
TEST(IPAddressCtrl, TypedWithDots) {
  CToolIPAddressCtrl ctrl;
  ctrl.SetAddress(0);
  ctrl.show();
  ctrl.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&ctrl));
  ctrl.Field(0)->setFocus();
  QTest::keyClicks(nullptr, "10.1.1.5");
  DWORD address = 0;
  EXPECT_EQ(ctrl.GetAddress(address), 4);
  EXPECT_EQ(address, 0x0A010105u);
}
