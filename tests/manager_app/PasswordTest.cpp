// The system password in the profile value "Pwd": empty form, digest form, legacy form.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "QuintaroApp.h"
#include "Registry.h"
#include "TestRoot.h"

namespace {

// Registry key under HKEY_CURRENT_USER that holds the "Pwd" value the tests read and write
// directly.
constexpr const char* kKey = "Software\\Quintaro\\Varessa\\System";

// Returns the raw bytes of "Pwd", or an empty string when the key or value cannot be opened; at
// most 512 bytes are read, and a non-binary type fails the test but the bytes are still returned.
std::string ReadPwd() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  BYTE buf[512];
  DWORD size = sizeof buf;
  DWORD type = 0;
  LONG rc = RegQueryValueEx(key, "Pwd", nullptr, &type, buf, &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return {};
  EXPECT_EQ(type, REG_BINARY);
  // The size from RegQueryValueEx is used, so embedded zero bytes and padding are kept in the
  // result.
  return std::string(reinterpret_cast<char*>(buf), size);
}

// Creates the key when it is absent; a failed create ends this helper through ASSERT before
// anything is written.
void WritePwd(const std::string& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueEx(key, "Pwd", 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
}

// The older reversible form: the text reversed, every byte inverted, zeros to 100 bytes.
std::string LegacyForm(std::string text) {
  // For "oldpass", the 7 bytes are reversed and then inverted, and 93 zero bytes follow, for 100
  // bytes in all.
  std::reverse(text.begin(), text.end());
  for (char& c : text) c = static_cast<char>(~c);
  text.resize(100, '\0');
  return text;
}

// t is declared before app, so the test root exists before the app is constructed and outlives it.
class PasswordTest : public ::testing::Test {
 protected:
  TestRoot t;
  CQuintaroApp app;
};

TEST_F(PasswordTest, NoPasswordAcceptsOnlyEmptyEntry) {
  EXPECT_FALSE(app.HasPassword());
  EXPECT_TRUE(app.CheckPassword(""));
  EXPECT_FALSE(app.CheckPassword("x"));
  app.SetPassword("");
  EXPECT_EQ(ReadPwd(), std::string(100, '\0'));
  EXPECT_FALSE(app.HasPassword());
  EXPECT_TRUE(app.CheckPassword(""));
}

TEST_F(PasswordTest, StoredAsDigestOnly) {
  const std::string pwd = "Open Sesame 7";
  app.SetPassword(pwd);
  const std::string stored = ReadPwd();
  ASSERT_EQ(stored.size(), 100u);
  EXPECT_EQ(stored.find(pwd), std::string::npos);
  // Only the transformed bytes are searched for, without the zero padding, so matching padding
  // cannot cause a false hit.
  EXPECT_EQ(stored.find(LegacyForm(pwd).substr(0, pwd.size())), std::string::npos);
  EXPECT_TRUE(app.HasPassword());
  EXPECT_TRUE(app.CheckPassword(pwd));
  EXPECT_FALSE(app.CheckPassword("open sesame 7"));  // letter case counts
  EXPECT_FALSE(app.CheckPassword(""));
  app.SetPassword(pwd);
  EXPECT_NE(ReadPwd(), stored);  // a new salt on every store
}

TEST_F(PasswordTest, OnlyFirst99BytesCount) {
  const std::string longPwd(99, 'p');
  app.SetPassword(longPwd + "tail");
  EXPECT_TRUE(app.CheckPassword(longPwd));
  EXPECT_TRUE(app.CheckPassword(longPwd + "other tail"));
  // Dropping one leading byte changes the first 99 bytes, so the shorter entry must fail.
  EXPECT_FALSE(app.CheckPassword(longPwd.substr(1)));
}

TEST_F(PasswordTest, LegacyFormAcceptedOnceThenStoredAsDigest) {
  WritePwd(LegacyForm("oldpass"));
  EXPECT_TRUE(app.HasPassword());
  EXPECT_FALSE(app.CheckPassword("wrong"));
  EXPECT_EQ(ReadPwd(), LegacyForm("oldpass"));  // a wrong entry converts nothing
  EXPECT_TRUE(app.CheckPassword("oldpass"));
  const std::string now = ReadPwd();
  EXPECT_NE(now, LegacyForm("oldpass"));
  // rfind with position 0 only matches at the start, so this checks that the stored value begins
  // with the prefix.
  EXPECT_EQ(now.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(app.CheckPassword("oldpass"));

  WritePwd(std::string(100, '\0'));
  EXPECT_FALSE(app.HasPassword());
}

}  // namespace

namespace {

TEST_F(PasswordTest, UnreadableProfileLetsNobodyIn) {
  app.SetPassword("pw");
  std::string log;
  // Log lines are collected so the test can check that the unreadable hive was reported.
  app.m_hooks.log = [&](const std::string& line) { log += line; };
  // A damaged user hive: the stored password cannot be told from none, so nobody passes.
  std::ofstream(t.root + "/registry/user.reg", std::ios::trunc) << "\x01garbage [[[\n";
  EXPECT_TRUE(app.HasPassword());
  EXPECT_FALSE(app.CheckPassword(""));
  EXPECT_FALSE(app.CheckPassword("pw"));
  EXPECT_NE(log.find("cannot be read"), std::string::npos);
}

}  // namespace
