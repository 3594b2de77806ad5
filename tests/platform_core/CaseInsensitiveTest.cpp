// Names compare as Windows compares them: ASCII letters fold, nothing else does.
#include "CaseInsensitive.h"

#include <gtest/gtest.h>

namespace {

TEST(CaseInsensitive, FoldsAsciiLettersOnly) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"HKEY_LOCAL_MACHINE", "hkey_local_machine", true},
      {"COM1", "com1", true},
      {"", "", true},
      {"COM1", "COM12", false},
      {"[", "{", false},        // 0x5B and 0x7B differ by the case bit but are not letters
      {"\xC4", "\xE4", false},  // nor are bytes above ASCII, in any locale
  };
  for (const auto& c : cases) EXPECT_EQ(velto::EqualNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(CaseInsensitive, Prefixes) {
  EXPECT_TRUE(velto::StartsWithNoCase("tervosk\\virtualcom\\0001", "TERVOSK\\VIRTUALCOM\\"));
  EXPECT_TRUE(velto::StartsWithNoCase("ROOT", ""));
  EXPECT_FALSE(velto::StartsWithNoCase("ROO", "ROOT"));
  EXPECT_FALSE(velto::StartsWithNoCase("ROOX\\", "ROOT"));
}

}  // namespace
