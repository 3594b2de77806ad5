// The names the driver host and the driver interface must agree on: a table of texts and what
// each side reads from them.
#include "PortContract.h"

#include <gtest/gtest.h>

namespace {

using namespace velto::ports;

TEST(PortContract, PortNamesAreReadStrictly) {
  const struct {
    const char* text;
    int number;
  } cases[] = {
      {"COM1", 1},  {"com12", 12}, {"CoM255", 255},  {"COM", 0}, {"COM1x", 0},
      {" COM1", 0}, {"LPT1", 0},   {"COM100000", 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ComNumberOfPortName(c.text), c.number) << c.text;
}

TEST(PortContract, SerialCommNamesRoundTrip) {
  EXPECT_EQ(SerialCommValueName(3), "\\Device\\VirSerial003");
  for (unsigned index : {0u, 7u, 254u}) {
    unsigned back = 999;
    ASSERT_TRUE(ParseSerialCommValueName(SerialCommValueName(index).c_str(), &back));
    EXPECT_EQ(back, index);
  }
  unsigned index = 0;
  // A real serial port's value, or one with more after the digits, is not a virtual port's.
  EXPECT_FALSE(ParseSerialCommValueName("\\Device\\Serial0", &index));
  EXPECT_FALSE(ParseSerialCommValueName("\\Device\\VirSerial003x", &index));
}

TEST(PortContract, LegacyKeysAndWindowsFamily) {
  EXPECT_EQ(LegacyEnumKeyName(4), "Enum\\Root\\Ports\\Tervosk_Virtual_COM004");
  EXPECT_TRUE(IsWin9xVersion(0xC0000A04u));
  EXPECT_FALSE(IsWin9xVersion(0x0A280105u));
}

}  // namespace
