// Addresses: dotted text both ways, the local address from the adapter list, the four-field
// address control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <cstring>

#include "MessageBox.h"
#include "SocketAddress.h"
#include "ZuIPAddressCtrl.h"

namespace {

TEST(SocketAddress, DottedTextBothWaysAndTheCallerBufferLimit) {
  CSocketAddress fresh;
  QString text;
  EXPECT_EQ(fresh.GetAddressString(text), 1);
  EXPECT_EQ(text, "0.0.0.0");

  CSocketAddress full(0xFFFFFFFFu, 0);
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(full.CopyAddressString(buffer, 15), 0);
  EXPECT_EQ(buffer[0], 'x');  // left as it was
  EXPECT_EQ(full.CopyAddressString(buffer, 16), 1);
  EXPECT_STREQ(buffer, "255.255.255.255");
  EXPECT_EQ(full.CopyAddressString(nullptr, 16), 0);

  CSocketAddress parsed;
  parsed.SetFromString(QStringLiteral("10.1.1.10"));
  EXPECT_EQ(parsed.GetAddress(), 0x0A01010Au);
  for (const char* bad : {"10.1.1", "10.1.1.256", "a.b.c.d", "", "1.2.3.4.5"}) {
    parsed.SetFromString(QString::fromLatin1(bad));
    EXPECT_EQ(parsed.GetAddress(), 0x0A01010Au) << bad;
  }
}

TEST(SocketAddress, LocalAddressIsTheFirstAdapterAddressThatIsNotZero) {
  CAdapterList adapters;
  adapters.SetAdaptersForTest({{"eth0", "0.0.0.0"}, {"eth1", "192.168.7.3"}, {"eth2", "10.0.0.1"}});
  char buffer[20];
  EXPECT_EQ(GetLocalIPAddress(buffer, sizeof buffer, &adapters), 1);
  EXPECT_STREQ(buffer, "192.168.7.3");

  CAdapterList none;
  none.SetAdaptersForTest({{"eth0", "0.0.0.0"}});
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetLocalIPAddress(buffer, sizeof buffer, &none), 0);
  EXPECT_EQ(buffer[0], 0);  // zero-filled
  // The PC's own list never offers the loopback interface.
  CAdapterList real;
  real.Refresh();
  for (int i = 0; real.GetAt(i); ++i) EXPECT_NE(real.GetAt(i)->firstAddress, "127.0.0.1");
}

TEST(ZuIPAddressCtrl, ReadsFilledFieldsAndWritesFourBytes) {
  CZuIPAddressCtrl control;
  char buffer[20];
  EXPECT_EQ(control.GetAddress(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "0.0.0.0");

  control.Field(0)->setText("192");
  control.Field(1)->setText("168");
  control.Field(3)->setText("9");
  QString text;
  EXPECT_EQ(control.GetAddress(text), 3);
  EXPECT_EQ(text, "192.168.0.9");

  control.SetAddress(10, 1, 1, 10);
  CSocketAddress address;
  EXPECT_EQ(control.GetAddress(address), 4);
  EXPECT_EQ(address.GetAddress(), 0x0A01010Au);
  control.SetAddress(QStringLiteral("172.16.0.254"));
  BYTE b[4];
  control.GetAddress(b[0], b[1], b[2], b[3]);
  EXPECT_EQ(b[0], 172);
  EXPECT_EQ(b[3], 254);
}

// Keys typed one by one into the focused field, as a user types them.
struct TypedCase {
  const char* preset;  // shown before typing; null for an empty control
  const char* keys;
  const char* shown;  // the four fields joined by dots after typing
  int boxes;          // messages shown
};

QString Shown(const CZuIPAddressCtrl& control) {
  QStringList fields;
  for (int i = 0; i < 4; ++i) fields << control.Field(i)->text();
  return fields.join('.');
}

TEST(ZuIPAddressCtrl, TypedKeyByKeyAsUsersTypeAddresses) {
  const TypedCase cases[] = {
      {nullptr, "10.1.1.5", "10.1.1.5", 0},
      {nullptr, "192.168.1.5", "192.168.1.5", 0},  // a full field moves on; the dot after it is no extra step
      {"0.0.0.0", "127.0.0.1", "127.0.0.1", 0},    // a lone preset 0 gives way to the digits typed
      {"0.0.0.0", "10.20", "10.20.0.0", 0},
      {nullptr, "999.1.1.1", "255.1.1.1", 1},  // refused, set to 255, the field keeps the focus
      {nullptr, "300", "255...", 1},
      {nullptr, ".10..2", "10.2..", 0},      // a dot in an empty field is no field at all
      {nullptr, "10.\b\b5.1", "15.1..", 0},  // Backspace in an empty field goes back a field
      {nullptr, "1a2.3-4", "12.34..", 0},    // nothing but digits and dots
  };
  for (const TypedCase& c : cases) {
    int boxes = 0;
    QString boxText;
    velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
      ++boxes;
      boxText = box.text;
      return IDOK;
    });
    CZuIPAddressCtrl control;
    if (c.preset) control.SetAddress(QString::fromLatin1(c.preset));
    control.show();
    control.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&control));
    control.Field(0)->setFocus();
    QTest::keyClicks(nullptr, QString::fromLatin1(c.keys));
    EXPECT_EQ(Shown(control), QString::fromLatin1(c.shown)) << c.keys;
    EXPECT_EQ(boxes, c.boxes) << c.keys;
    if (c.boxes) {
      EXPECT_TRUE(boxText.contains("255")) << boxText.toStdString();
    }
  }
}

}  // namespace
