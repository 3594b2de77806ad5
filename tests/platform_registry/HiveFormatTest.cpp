// The hive text form: every value survives a write and a read unchanged, and broken text is
// refused with the line that is wrong.
#include <gtest/gtest.h>

#include <random>

#include "HiveFormat.h"

using velto::hive::Key;
using velto::hive::Parse;
using velto::hive::Serialize;

namespace {

const char* const kRoot = "HKEY_LOCAL_MACHINE";

std::vector<BYTE> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(HiveFormat, EveryValueSurvivesARoundTrip) {
  struct Case {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
  };
  const std::vector<Case> cases = {
      {"", 1, Bytes(std::string("default\0", 8))},
      {"Text", 1, Bytes(std::string("COM3\0", 5))},
      {"Quotes \"and\" \\back\\", 1, Bytes(std::string("a\"b\\c\n\t\x01\0", 10))},
      {"\\Device\\VirSerial000", 1, Bytes(std::string("COM3\0", 5))},
      {"NoZero", 1, Bytes("abc")},                       // REG_SZ without its zero
      {"TwoZeros", 1, Bytes(std::string("ab\0\0", 4))},  // and with an extra one
      {"Empty", 1, {}},
      {"Exp", 2, Bytes(std::string("%SystemRoot%\0", 13))},
      {"Bin", 3, {0x00, 0xFA, 0x01, 0xFF}},
      {"EmptyBin", 3, {}},
      {"Dword", 4, {0x1C, 0x00, 0x00, 0x80}},
      {"ShortDword", 4, {0x01, 0x02}},
      {"Multi", 7, Bytes(std::string("Tervosk\\Virtualcom\0root\\busenum\0\0", 34))},
      {"EmptyMulti", 7, Bytes(std::string("\0\0", 2))},
      {"Odd type", 0x2A, {1, 2, 3}},
      {"Umlaut \xC3\xA4", 1, Bytes(std::string("\xC3\xA4\0", 3))},
  };
  Key root;
  Key* sub = root.AddSubkey("SYSTEM")->AddSubkey("Key ] with [ brackets");
  for (const auto& c : cases) sub->SetValue(c.name, c.type, c.data);
  root.AddSubkey("Empty");

  std::string text = Serialize(root, kRoot);
  Key back;
  std::string error;
  ASSERT_TRUE(Parse(text, kRoot, &back, &error)) << error << "\n" << text;
  ASSERT_EQ(back.subkeys.size(), 2u);
  EXPECT_EQ(back.subkeys[0]->name, "SYSTEM");
  EXPECT_EQ(back.subkeys[1]->name, "Empty");
  Key* got = back.FindSubkey("system")->FindSubkey("KEY ] WITH [ BRACKETS");
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->values.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(got->values[i].name, cases[i].name);
    EXPECT_EQ(got->values[i].type, cases[i].type);
    EXPECT_EQ(got->values[i].data, cases[i].data);
  }
  EXPECT_EQ(Serialize(back, kRoot), text);
}

TEST(HiveFormat, ReadableFormsForPeople) {
  Key root;
  Key* k = root.AddSubkey("HARDWARE");
  k->SetValue("\\Device\\VirSerial000", 1, Bytes(std::string("COM3\0", 5)));
  k->SetValue("n", 4, {12, 0, 0, 0});
  k->SetValue("ids", 7, Bytes(std::string("a\0b\0\0", 5)));
  EXPECT_EQ(Serialize(root, kRoot),
            "Velto Registry Hive 1\n\n[HKEY_LOCAL_MACHINE]\n\n[HKEY_LOCAL_MACHINE\\HARDWARE]\n"
            "\"\\\\Device\\\\VirSerial000\"=\"COM3\"\n\"n\"=dword:0000000c\n\"ids\"=multi:\"a\",\"b\"\n\n");
}

TEST(HiveFormat, HandEditedTextIsAccepted) {
  const std::string text =
      "\n; written by hand\r\nVelto Registry Hive 1\r\n"
      "[HKEY_LOCAL_MACHINE\\A\\B]\r\n"  // parents appear by themselves
      "\"x\"=hex:01, 2,ff\r\n"
      "[hkey_local_machine\\a]\r\n"  // same key in another case
      "\"y\"=\"1\"\r\n";
  Key root;
  std::string error;
  ASSERT_TRUE(Parse(text, kRoot, &root, &error)) << error;
  Key* a = root.FindSubkey("A");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->FindSubkey("b"), nullptr);
  EXPECT_EQ(a->FindSubkey("b")->FindValue("X")->data, (std::vector<BYTE>{1, 2, 0xFF}));
  EXPECT_EQ(a->FindValue("y")->type, 1u);
}

TEST(HiveFormat, BrokenTextNamesTheLine) {
  const struct {
    const char* text;
    const char* expect;
  } cases[] = {
      {"garbage\n", "line 1"},
      {"Velto Registry Hive 1\n\"v\"=\"x\"\n", "line 2: a value before the first key header"},
      {"Velto Registry Hive 1\n[HKEY_CURRENT_USER\\X]\n", "line 2: the key lies outside"},
      {"Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE\\X\n", "line 2"},
      {"Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE\\\\X]\n", "line 2: an empty key name"},
      {"Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE]\n\"v\"=\"unterminated\n", "line 3"},
      {"Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE]\n\"v\"=dword:123456789\n", "line 3: a broken dword"},
      {"Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE]\n\"v\"=hex:1,zz\n", "line 3: a broken hex"},
      {"Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE]\n\"v\"=hex(\n", "line 3"},
      {"Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE]\n\"v\"=what\n", "line 3: an unknown value form"},
      {"Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE]\n\"v\"=\"a\\q\"\n", "line 3: an unknown escape"},
      {"Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE]\nv=1\n", "line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Key root;
    root.AddSubkey("stale");
    std::string error;
    EXPECT_FALSE(Parse(c.text, kRoot, &root, &error));
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    EXPECT_TRUE(root.subkeys.empty());
  }
}

TEST(HiveFormat, DamagedTextNeverCrashesAndWhatParsesRoundTrips) {
  Key root;
  Key* k = root.AddSubkey("SYSTEM")->AddSubkey("Enum");
  k->SetValue("\\Device\\VirSerial000", 1, Bytes(std::string("COM3\0", 5)));
  k->SetValue("Ids", 7, Bytes(std::string("a\0b\0\0", 5)));
  k->SetValue("Cfg", 3, {0, 4, 0xF0, 0xFF});
  k->SetValue("", 4, {1, 0, 0, 0});
  k->SetValue("Exp", 2, Bytes(std::string("%x%\0", 4)));
  const std::string good = Serialize(root, kRoot);
  const std::string alphabet = "[]\\\"@=:,;\n\r\tx0fhexdwordmulti()expand\x01\xC3";
  std::mt19937 rng(20261214);
  for (int round = 0; round < 3000; ++round) {
    std::string text = good;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    Key parsed;
    std::string error;
    if (!Parse(text, kRoot, &parsed, &error)) {
      ASSERT_FALSE(error.empty()) << text;
      continue;
    }
    // Whatever was accepted is written back in a form that reads the same.
    std::string once = Serialize(parsed, kRoot);
    Key again;
    ASSERT_TRUE(Parse(once, kRoot, &again, &error)) << error << "\n" << once;
    ASSERT_EQ(Serialize(again, kRoot), once);
  }
}

namespace {

// "[ROOT\k\k...]" with depth levels below the root, each name of nameLength characters.
std::string DeepHeader(std::size_t depth, std::size_t nameLength = 1) {
  std::string header = std::string("[") + kRoot;
  const std::string name(nameLength, 'k');
  for (std::size_t i = 0; i < depth; ++i) header += "\\" + name;
  return header + "]\n";
}

std::size_t DepthOf(const Key& root) {
  std::size_t depth = 0;
  for (const Key* k = &root; !k->subkeys.empty(); k = k->subkeys.front().get()) ++depth;
  return depth;
}

}  // namespace

// The limits every key holds (512 levels below the root, names of 1 to 255 characters) are the
// reader's as well as the writer's: a hive deeper or with a longer name is damaged, named by line,
// and nothing of it is built, however deep it goes.
TEST(HiveFormat, KeysPastTheLimitsMakeTheHiveDamaged) {
  const std::string head = std::string("Velto Registry Hive 1\n; deep\n");
  const struct {
    const char* what;
    std::string text;
    const char* expect;  // null: it is read
  } cases[] = {
      {"512 levels", head + DeepHeader(512), nullptr},
      {"513 levels", head + DeepHeader(513), "line 3: a key more than 512 levels below HKEY_LOCAL_MACHINE"},
      {"40000 levels", head + DeepHeader(40000), "line 3: a key more than 512 levels"},
      {"one level past the limit under an earlier key", head + DeepHeader(512) + DeepHeader(513), "line 4"},
      {"a name of 255 characters", head + DeepHeader(2, 255), nullptr},
      {"a name of 256 characters", head + DeepHeader(2, 256), "line 3: a key name longer than 255 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Key root;
    std::string error;
    const bool read = Parse(c.text, kRoot, &root, &error);
    if (!c.expect) {
      ASSERT_TRUE(read) << error;
      // What was read is written back as it reads.
      Key again;
      ASSERT_TRUE(Parse(Serialize(root, kRoot), kRoot, &again, &error)) << error;
      EXPECT_EQ(Serialize(again, kRoot), Serialize(root, kRoot));
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    EXPECT_TRUE(root.subkeys.empty());
  }
  EXPECT_EQ(velto::hive::KeyNameFault(std::string(255, 'x')), nullptr);
  for (const std::string& bad : {std::string(), std::string(256, 'x'), std::string("a\\b"), std::string("a\tb")})
    EXPECT_NE(velto::hive::KeyNameFault(bad), nullptr) << bad;
}

// A tree of any depth is written and taken apart without a call per level: a stack the size of a
// thread's is no limit on it. The text stops soon after the bound a caller gives.
TEST(HiveFormat, TreesOfAnyDepthAreWrittenAndFreedWithoutRecursion) {
  constexpr std::size_t kDepth = 300000;  // far more frames than 8 MiB of stack hold
  auto root = std::make_unique<Key>();
  Key* k = root.get();
  for (std::size_t i = 0; i < kDepth; ++i) k = k->AddSubkey("k");
  k->SetValue("v", 4, {1, 0, 0, 0});
  EXPECT_EQ(DepthOf(*root), kDepth);
  const std::string head = Serialize(*root, kRoot, 4096);
  EXPECT_GT(head.size(), 4096u);
  EXPECT_LT(head.size(), 4096u + 2 * kDepth + 64);  // one header past the bound at most
  EXPECT_EQ(head.rfind("Velto Registry Hive 1\n\n[HKEY_LOCAL_MACHINE]\n\n[HKEY_LOCAL_MACHINE\\k]\n", 0), 0u);
  Key shallow;
  shallow.AddSubkey("a")->AddSubkey("b");
  shallow.AddSubkey("c");
  EXPECT_EQ(Serialize(shallow, kRoot),
            "Velto Registry Hive 1\n\n[HKEY_LOCAL_MACHINE]\n\n[HKEY_LOCAL_MACHINE\\a]\n\n"
            "[HKEY_LOCAL_MACHINE\\a\\b]\n\n[HKEY_LOCAL_MACHINE\\c]\n\n");
  root.reset();  // ends the test alive, or not at all
}

// A key or value named again, in any letter case, is the one met first: its spelling stays and
// the last data wins.
TEST(HiveFormat, RepeatedNamesAreOneKeyAndOneValue) {
  const std::string text =
      "Velto Registry Hive 1\n[HKEY_LOCAL_MACHINE\\Wide]\n\"v1\"=dword:00000001\n\"v2\"=dword:00000002\n"
      "[HKEY_LOCAL_MACHINE\\Wide\\k1]\n[hkey_local_machine\\WIDE]\n\"V1\"=dword:00000007\n"
      "[HKEY_LOCAL_MACHINE\\wide\\K1\\Below]\n";
  Key root;
  std::string error;
  ASSERT_TRUE(Parse(text, kRoot, &root, &error)) << error;
  ASSERT_EQ(root.subkeys.size(), 1u);
  const Key& wide = *root.subkeys[0];
  EXPECT_EQ(wide.name, "Wide");
  ASSERT_EQ(wide.values.size(), 2u);
  EXPECT_EQ(wide.values[0].name, "v1");
  EXPECT_EQ(wide.values[0].data, (std::vector<BYTE>{7, 0, 0, 0}));
  ASSERT_EQ(wide.subkeys.size(), 1u);
  EXPECT_EQ(wide.subkeys[0]->name, "k1");
  ASSERT_EQ(wide.subkeys[0]->subkeys.size(), 1u);
  EXPECT_EQ(wide.subkeys[0]->subkeys[0]->name, "Below");
}
