// CIniFile with the private-profile rules, the archive format, password digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "ArchiveStream.h"
#include "HexBytes.h"
#include "IniFile.h"
#include "PasswordDigest.h"
#include "WinError.h"
#include "WinProfile.h"
#include "TestRoot.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  TestRoot t;
  std::string Path(const std::string& name = "test.ini") { return t.prog + name; }
};

TEST_F(IniFileTest, ReadsByProfileRules) {
  t.Write("test.ini",
          "; a comment line\r\n"
          "[ General ]\r\n"
          "  LocalPort = 9000  \r\n"
          "Neg=-17\r\n"
          "Lead=42abc\r\n"
          "NotNum=abc\r\n"
          "Empty=\r\n"
          "Quoted=\"a b\"\r\n"
          "localport=1\r\n"
          ";Hidden=5\r\n"
          "[Other]\r\n"
          "LocalPort=7\r\n");
  CIniFile ini(Path());
  struct Case {
    const char* section;
    const char* key;
    int def;
    int expected;
  } cases[] = {
      {"General", "LocalPort", 0, 9000},  // blanks around names and values do not count
      {"GENERAL", "localPORT", 0, 9000},  // names match without regard to case; first key wins
      {"General", "Neg", 0, -17},         {"General", "Lead", 0, 42},   // the leading number of the value
      {"General", "NotNum", 5, 0},                                      // present but no number: 0, not the default
      {"General", "Empty", 5, 5},                                       // empty value: the default
      {"General", "Missing", 8000, 8000}, {"General", "Hidden", 3, 3},  // a ';' line is a comment
      {"Other", "LocalPort", 0, 7},       {"Nowhere", "LocalPort", 11, 11},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.GetInt(c.section, c.key, c.def), c.expected) << c.section << "/" << c.key;
  EXPECT_EQ(ini.GetString("General", "Quoted"), "a b");
  EXPECT_EQ(ini.GetString("General", "Missing", "dflt"), "dflt");
  EXPECT_EQ(ini.GetString("General", "Missing"), "");
}

TEST_F(IniFileTest, WritesChangeOnlyTheirLine) {
  const std::string before =
      "; keep me\n"
      "[General]\n"
      "LocalPort=8000 ; old\n"
      "\n"
      "[COM Map]\n"
      "AA+1=3\n";
  t.Write("test.ini", before);
  CIniFile ini(Path());
  ASSERT_TRUE(ini.WriteInt("general", "localport", 8100));
  ASSERT_TRUE(ini.WriteString("General", "New", "x"));
  ASSERT_TRUE(ini.WriteInt("Server", "0", 5));
  EXPECT_EQ(t.Read("test.ini"),
            "; keep me\n"
            "[General]\n"
            "LocalPort=8100\n"
            "New=x\n"
            "\n"
            "[COM Map]\n"
            "AA+1=3\n"
            "[Server]\n"
            "0=5\n");
  // A value that would break into another line is refused and changes nothing.
  std::string now = t.Read("test.ini");
  EXPECT_FALSE(ini.WriteString("General", "Bad", "1\n[Evil]"));
  EXPECT_EQ(t.Read("test.ini"), now);
}

// Many keys in one write land as the same keys written one by one would; a key that cannot be
// written is left out (and said so) while the others are still written.
TEST_F(IniFileTest, ManyKeysInOneWrite) {
  t.Write("test.ini", "[COM Map]\nAA+1=3\n\n[Server]\n0=1.2.3.4:80\n");
  CIniFile ini(Path());
  EXPECT_TRUE(ini.WriteInts("com map", {{"aa+1", 4}, {"BB+2", 9}}));
  EXPECT_TRUE(ini.WriteInts("General", {{"LocalPort", 8100}}));
  EXPECT_EQ(t.Read("test.ini"), "[COM Map]\nAA+1=4\nBB+2=9\n\n[Server]\n0=1.2.3.4:80\n[General]\nLocalPort=8100\n");
  EXPECT_FALSE(ini.WriteInts("COM Map", {{"CC=1", 5}, {"DD+1", 6}, {"EE\n+1", 7}}));
  EXPECT_EQ(ini.GetInt("COM Map", "DD+1", 0), 6);
  EXPECT_EQ(ini.GetKeyNames("COM Map"), (std::vector<std::string>{"AA+1", "BB+2", "DD+1"}));
  EXPECT_TRUE(ini.WriteInts("COM Map", {}));
}

TEST_F(IniFileTest, EmptyPathDoesNothing) {
  CIniFile ini;
  std::string name;
  std::vector<BYTE> bytes;
  EXPECT_FALSE(ini.WriteInt("a", "b", 1));
  EXPECT_EQ(ini.GetInt("a", "b", 9), 0);
  EXPECT_EQ(ini.GetString("a", "b", "d"), "");
  EXPECT_FALSE(ini.GetBinary("a", "b", bytes));
  EXPECT_EQ(ini.GetKeyName("a", 0, name), 2);
}

TEST_F(IniFileTest, BinaryAsLetterPairs) {
  CIniFile ini(Path());
  const BYTE data[] = {0x3C, 0x00, 0xFF};
  ASSERT_TRUE(ini.WriteBinary("B", "v", data, 3));
  EXPECT_EQ(ini.GetString("B", "v"), "MDAAPP");
  std::vector<BYTE> out;
  ASSERT_TRUE(ini.GetBinary("B", "v", out));
  EXPECT_EQ(out, std::vector<BYTE>(data, data + 3));
  ASSERT_TRUE(ini.WriteString("B", "odd", "MDA"));  // a last unpaired letter is ignored
  ASSERT_TRUE(ini.GetBinary("B", "odd", out));
  EXPECT_EQ(out, std::vector<BYTE>{0x3C});
  EXPECT_FALSE(ini.GetBinary("B", "missing", out));
  EXPECT_TRUE(out.empty());
}

TEST_F(IniFileTest, KeyNameScan) {
  t.Write("test.ini",
          "/* a comment that starts here\n"
          "[COM Map] inside the comment\n"
          "*/ [Other]\n"
          ";[COM Map]\n"
          "[  COM Map  ]\n"
          "AA-BB+1=3\n"
          "noplus=4\n"
          ";CC+2=5\n"
          "\n"
          " = 6\n"
          "[Next]\n"
          "X+1=1\n");
  CIniFile ini(Path());
  struct Case {
    int index;
    int result;
    const char* name;
  } cases[] = {
      {-1, 1, ""}, {0, 0, "AA-BB+1"}, {1, 0, "noplus"}, {2, 1, ""},  // a ';' line is a comment here too
      {3, 1, ""},  {4, 1, ""},        {5, 2, ""},       {50, 2, ""},
  };
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(ini.GetKeyName("COM Map", c.index, name), c.result) << c.index;
    if (c.result == 0) {
      EXPECT_EQ(name, c.name);
    }
  }
  std::string name;
  EXPECT_EQ(ini.GetKeyName("com map", 0, name), 0);  // letter case does not count, as for the values
  EXPECT_EQ(name, "AA-BB+1");
  EXPECT_EQ(ini.GetKeyName("Absent", 0, name), 2);
  EXPECT_EQ((std::vector<std::string>{"AA-BB+1", "noplus"}), ini.GetKeyNames("COM Map"));

  // A header commented out with ';' is never found.
  t.Write("only.ini", ";[COM Map]\nA+1=1\n");
  EXPECT_EQ(CIniFile(Path("only.ini")).GetKeyName("COM Map", 0, name), 2);
}

// The key scan, the value look-up and the writer find a section's header by one rule: keys never
// come from one section and their values from another, a commented-out section never takes
// effect, and a byte-order mark before the first header does not hide it.
TEST_F(IniFileTest, KeysValuesAndWritesFindTheSameSection) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string a = "00.11.22.33.44.5A+1";
  const std::string b = "00.11.22.33.44.5B+1";
  const std::string c = "00.11.22.33.44.5C+1";
  struct Case {
    const char* what;
    std::string text;
    const char* section;
    std::map<std::string, int> expected;  // every key the scan lists, with the value GetInt gives
    std::string hidden;                   // a key that stands only where the section is not
  } cases[] = {
      {"a UTF-8 byte-order mark", bom + "[General]\r\nLocalPort=9000\r\n", "General", {{"LocalPort", 9000}}, ""},
      {"a byte-order mark before [COM Map]", bom + "[COM Map]\n" + a + "=5\n", "COM Map", {{a, 5}}, ""},
      {"an older [COM Map] in a block comment",
       "[General]\nLocalPort=9000\n/* before the move\n[COM Map]\n" + c + "=4\n*/\n[COM Map]\n" + a + "=5\n" + b +
           "=6\n",
       "COM Map",
       {{a, 5}, {b, 6}},
       c},
      {"an older [General] in a block comment",
       "/*\n[General]\nLocalPort=7000\nStale=1\n*/\n[General]\nLocalPort=9000\n",
       "General",
       {{"LocalPort", 9000}},
       "Stale"},
      {"a block comment closed before the header",
       "/* old */ [General]\nLocalPort=9000\n",
       "General",
       {{"LocalPort", 9000}},
       ""},
      {"an older [General] after ';'",
       ";[General]\nStale=1\n[General]\nLocalPort=9000\n",
       "General",
       {{"LocalPort", 9000}},
       "Stale"},
      {"the header in other letter case", "[general]\nLocalPort=9000\n", "General", {{"LocalPort", 9000}}, ""},
      {"another name that holds the section's",
       "[Old General]\nStale=1\n[ General ]\nLocalPort=9000\n",
       "General",
       {{"LocalPort", 9000}},
       "Stale"},
      {"a block comment open to the end",
       "[Server]\n0=127.0.0.1:4001\n/* later\n[General]\nStale=1\n",
       "General",
       {},
       "Stale"},
      // As the profile functions do: only the first section of a name is looked up and written.
      {"a section that stands twice", "[COM Map]\n" + a + "=5\n[com map]\n" + b + "=6\n", "COM Map", {{a, 5}}, b},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    t.Write("test.ini", k.text);
    CIniFile ini(Path());
    std::map<std::string, int> found;
    for (const std::string& name : ini.GetKeyNames(k.section)) found[name] = ini.GetInt(k.section, name, -1);
    EXPECT_EQ(found, k.expected);
    const CIniFile::SectionValues values = ini.GetSectionValues(k.section);
    EXPECT_EQ(values.size(), k.expected.size());
    for (const auto& [key, value] : k.expected) EXPECT_EQ(ini.GetString(k.section, key), std::to_string(value));
    if (!k.hidden.empty()) {
      EXPECT_EQ(ini.GetInt(k.section, k.hidden, -1), -1);
      EXPECT_EQ(values.count(k.hidden), 0u);
    }

    // A write lands where the reads look, and leaves the commented-out lines and the mark alone.
    const std::string key = k.expected.empty() ? "LocalPort" : k.expected.begin()->first;
    ASSERT_TRUE(ini.WriteInt(k.section, key, 42));
    std::map<std::string, int> written = k.expected;
    written[key] = 42;
    found.clear();
    for (const std::string& name : ini.GetKeyNames(k.section)) found[name] = ini.GetInt(k.section, name, -1);
    EXPECT_EQ(found, written);
    const std::string after = t.Read("test.ini");
    EXPECT_EQ(after.compare(0, 3, bom) == 0, k.text.compare(0, 3, bom) == 0);
    if (!k.hidden.empty()) {
      EXPECT_NE(after.find(k.hidden + "="), std::string::npos) << after;
      EXPECT_EQ(ini.GetInt(k.section, k.hidden, -1), -1);
    }
  }

  // A reader that asks for every section of the name gets the lines of each, with their own values.
  t.Write("test.ini", "[COM Map]\n" + a + "=5\n/*\n[COM Map]\n" + c + "=4\n*/\n[com map]\n" + b + " = \"6\"\n");
  std::vector<std::string> lines;
  for (const CIniFile::KeyLine& line : CIniFile(Path()).GetKeyLines("COM Map", CIniFile::EverySection))
    lines.push_back(std::to_string(line.line) + " " + line.name + "=" + line.value);
  EXPECT_EQ(lines, (std::vector<std::string>{"2 " + a + "=5", "3 =", "4 =", "5 =", "6 =", "8 " + b + "=6"}));
}

// Every reader of an ini file (the value look-ups, the key scan, the section values, the
// private-profile functions) takes the same lines as keys of the same section. One row for each
// text on which two of them used to disagree.
TEST_F(IniFileTest, EveryReaderTakesTheSameLines) {
  const std::optional<std::string> none;
  struct Case {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    std::optional<std::string> value;  // what every look-up gives for key
    std::vector<std::string> keys;     // every key of section, in file order
  } cases[] = {
      {"a closed block with a header in it", "[General]\n/*\n[Old]\n*/\nLocalPort=9000\n", "General", "LocalPort",
       "9000", {"LocalPort"}},
      {"a closed block with the key in it", "[General]\n/*\nLocalPort=1\n*/\nLocalPort=9000\n", "General", "LocalPort",
       "9000", {"LocalPort"}},
      {"a closed block with the section in it", "/*\n[General]\nLocalPort=1\n*/\n[General]\nLocalPort=9000\n",
       "General", "LocalPort", "9000", {"LocalPort"}},
      {"a block that no \"*/\" closes", "[Server]\n0=127.0.0.1:1\n/* later\n[General]\nLocalPort=1\n", "General",
       "LocalPort", none, {}},
      {"a ';' comment that looks like a key", "[COM Map]\n;AA+1=5\nBB+1=6\n", "COM Map", "AA+1", none, {"BB+1"}},
      {"a '#' comment that looks like a key", "[COM Map]\n#AA+1=5\nBB+1=6\n", "COM Map", "#AA+1", none, {"BB+1"}},
      {"brackets in a value", "[COM Map]\nAA+1=5\nNote=[x]\nBB+1=6\n", "COM Map", "BB+1", "6", {"AA+1", "Note", "BB+1"}},
      {"a header with '}' for ']'", "[Server]\n0=127.0.0.1:1\n[General}\nLocalPort=9000\n", "Server", "LocalPort", none,
       {"0"}},
      {"a header cut short", "[General]\n[Gen\nLocalPort=9000\n", "General", "LocalPort", none, {}},
      {"CR alone ends a line", "[General]\rLocalPort=9000\rVcomNum=2\r", "General", "LocalPort", "9000",
       {"LocalPort", "VcomNum"}},
      {"quotes inside quotes: one pair comes off", "[Server]\n0=\"\"a:1\"\"\n", "Server", "0", "\"a:1\"", {"0"}},
      {"a NUL in a value", std::string("[COM Map]\nAA+1=5\0\nBB+1=6\n", 25), "COM Map", "AA+1", none, {"BB+1"}},
      {"brackets in a key name, keys below it", "[COM Map]\nNote[1]=x\nAA+1=5\n", "COM Map", "AA+1", "5",
       {"Note[1]", "AA+1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.Write("test.ini", c.text);
    CIniFile ini(Path());
    EXPECT_EQ(ini.GetString(c.section, c.key, "<none>"), c.value.value_or("<none>"));
    char buf[256];
    GetPrivateProfileString(c.section, c.key, "<none>", buf, sizeof buf, Path().c_str());
    EXPECT_EQ(std::string(buf), c.value.value_or("<none>"));
    EXPECT_EQ(ini.GetKeyNames(c.section), c.keys);
    std::vector<std::string> profileKeys;
    const DWORD n = GetPrivateProfileString(c.section, nullptr, "", buf, sizeof buf, Path().c_str());
    for (DWORD at = 0; at < n; at += static_cast<DWORD>(std::strlen(buf + at)) + 1) profileKeys.emplace_back(buf + at);
    EXPECT_EQ(profileKeys, c.keys);
    if (c.value) {
      EXPECT_EQ(ini.GetSectionValues(c.section)[c.key], *c.value);
      for (const CIniFile::KeyLine& line : ini.GetKeyLines(c.section))
        if (line.result == 0 && line.name == c.key) {
          EXPECT_EQ(line.value, *c.value);
        }
    }
    std::vector<std::string> valueKeys;
    for (const auto& [key, value] : ini.GetSectionValues(c.section)) valueKeys.push_back(key);
    std::vector<std::string> sorted = c.keys;
    std::sort(sorted.begin(), sorted.end(), velto::LessNoCase());
    EXPECT_EQ(valueKeys, sorted);
  }

  // A write keeps the end of each line as it was, whichever writer makes it.
  const std::string mixed = "[General]\r\nLocalPort=8000\rVcomNum=1\n";
  t.Write("test.ini", mixed);
  ASSERT_TRUE(WritePrivateProfileString("General", "VcomNum", "2", Path().c_str()));
  EXPECT_EQ(t.Read("test.ini"), "[General]\r\nLocalPort=8000\rVcomNum=2\n");
  ASSERT_TRUE(CIniFile(Path()).WriteInt("General", "LocalPort", 8001));
  EXPECT_EQ(t.Read("test.ini"), "[General]\r\nLocalPort=8001\rVcomNum=2\n");
}

// Values made of the bytes that quoting, blanks and comments turn on: every reader gives the
// same value for the one key, from a file and from a text in memory alike.
TEST_F(IniFileTest, EveryReaderGivesTheSameValue) {
  const char pieces[] = {'"', '\'', ' ', '\t', 'a', ';', '#', '=', '[', ']', '/', '*'};
  const char* const layers[] = {"", "\"", "'", " "};
  std::uint32_t seed = 38;
  const auto next = [&seed](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  for (int round = 0; round < 400; ++round) {
    // A few bytes, then up to three layers around them (quotes of either kind, or blanks).
    std::string value;
    for (std::uint32_t i = next(4); i > 0; --i) value += pieces[next(sizeof pieces)];
    for (std::uint32_t i = next(4); i > 0; --i) {
      const std::string layer = layers[next(4)];
      value = layer + value + layer;
    }
    const std::string text = "[S]\nK=" + value + "\n";
    SCOPED_TRACE("value \"" + value + "\"");
    t.Write("test.ini", text);
    CIniFile ini(Path());
    const std::string got = ini.GetString("S", "K", "<none>");
    char buf[64];
    GetPrivateProfileString("S", "K", "<none>", buf, sizeof buf, Path().c_str());
    EXPECT_EQ(std::string(buf), got);
    EXPECT_EQ(CIniFile::InMemory(text).GetString("S", "K", "<none>"), got);
    const CIniFile::SectionValues values = ini.GetSectionValues("S");
    EXPECT_EQ(values.count("K") ? values.at("K") : "<none>", got);
    for (const CIniFile::KeyLine& line : ini.GetKeyLines("S"))
      if (line.result == 0 && line.name == "K") {
        EXPECT_EQ(line.value, got);
      }
  }
}

// The units of a UTF-16 text as its bytes, after its mark.
std::string Utf16File(const std::u16string& units, bool bigEndian) {
  return (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + velto_test::Utf16Bytes(units, bigEndian);
}

// A settings file a Windows editor saved as "Unicode" is read as the text it holds by every
// reader, and every writer writes it back in UTF-16 with its mark, the other lines as they were.
TEST_F(IniFileTest, Utf16FileIsReadAndWrittenInItsEncoding) {
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const std::u16string before = u"; \u00C4nderung\r\n[General]\r\nLocalPort=9000\r\n[Names]\r\nK\u00FCche=\u00C9t\u00E9\r\n";
    t.Write("test.ini", Utf16File(before, bigEndian));
    CIniFile ini(Path());
    EXPECT_EQ(ini.GetInt("General", "LocalPort", 0), 9000);
    EXPECT_EQ(ini.GetString("Names", "K\xC3\xBC" "che"), "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(ini.GetKeyNames("Names"), std::vector<std::string>{"K\xC3\xBC" "che"});
    char buf[64];
    GetPrivateProfileString("Names", "k\xC3\xBC" "che", "", buf, sizeof buf, Path().c_str());
    EXPECT_EQ(std::string(buf), "\xC3\x89t\xC3\xA9");

    ASSERT_TRUE(ini.WriteInt("General", "LocalPort", 8100));
    ASSERT_TRUE(WritePrivateProfileString("Names", "Caf\xC3\xA9", "1", Path().c_str()));
    ASSERT_TRUE(ini.WriteString("Server", "0", "127.0.0.1:4001"));
    EXPECT_EQ(t.Read("test.ini"),
              Utf16File(u"; \u00C4nderung\r\n[General]\r\nLocalPort=8100\r\n[Names]\r\nK\u00FCche=\u00C9t\u00E9\r\n"
                        u"Caf\u00E9=1\r\n[Server]\r\n0=127.0.0.1:4001\r\n",
                        bigEndian));
    ASSERT_TRUE(ini.DeleteSection("Names"));
    EXPECT_EQ(t.Read("test.ini"),
              Utf16File(u"; \u00C4nderung\r\n[General]\r\nLocalPort=8100\r\n[Server]\r\n0=127.0.0.1:4001\r\n", bigEndian));
  }
}

// Every writer (CIniFile on a file and in memory, the private-profile function) on generated
// section names, key names and values made of what comments, headers, blocks, quoting, blanks and
// line ends turn on, in files of each encoding: what a writer accepts reads back identically
// through GetString, GetKeyNames and GetKeyLines and changes no other key; what it refuses
// leaves the file byte for byte as it was, with a reason.
TEST_F(IniFileTest, WritersWriteOnlyWhatReadsBack) {
  const std::string pieces[] = {" ",  "\t", "\f", ";",  "#",  "[",          "]",    "=",            "\"",
                                "'",  "/",  "*",  "/*", "*/", "\r",         "\n",   std::string(1, '\0'), "\x1A",
                                "\x1B", "\x7F", "a",  "K",  "7",  "+",          ":",    "\xC3\xA9",      "\xFF",
                                "\xE2\x82\xAC",   "\xED\xA0\x80",     "\xF0\x9F\x98\x80"};
  const char* const plain[] = {"a", "K", "7", "+", ":", "b", "\xC3\xA9", " "};
  const char* const layers[] = {"\"", "'", " ", "\t"};
  const char* const bases[] = {
      "; notes\r\n[General]\r\nLocalPort=8000\r\n\r\n[COM Map]\r\nAA+1=3\r\n",
      "[A]\n/* old\n[B]\nk=1\n*/\nk=2\n[B]\nj=1\nNote[1]=x\n",
      "",
      "[S]\rK=\" 1 \"\r[a;b]\r=x\r",
  };
  const char* const known[] = {"General", "com map", "A", "B", "S", "a;b", "LocalPort", "aa+1", "k", "K", "Note[1]"};
  std::mt19937 rng(41);
  const auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const auto make = [&](bool name) {
    if (pick(4) == 0) return std::string(known[pick(sizeof known / sizeof *known)]);
    const bool troublesome = pick(2) == 0;
    std::string text;
    for (std::size_t n = 1 + pick(4); n > 0; --n)
      text += troublesome ? pieces[pick(sizeof pieces / sizeof *pieces)] : plain[pick(sizeof plain / sizeof *plain)];
    if (!name && pick(4) == 0) {
      const std::string layer = layers[pick(4)];
      text = layer + text + layer;
    }
    if (!name && pick(40) == 0) text = std::string(4090 + pick(10), 'v');
    return text;
  };
  // Every key of every section as the look-ups read it.
  const auto everyValue = [](const std::string& data) {
    std::map<std::string, CIniFile::SectionValues, velto::LessNoCase> all;
    CIniFile text = CIniFile::InMemory(data);
    for (const std::string& section : velto::ini::Sections(data)) all[section] = text.GetSectionValues(section);
    return all;
  };
  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string section = make(true);
    const std::string key = make(true);
    const std::string value = make(false);
    const int encoding = static_cast<int>(pick(3));  // as it is, UTF-16 LE, UTF-16 BE
    std::string base = bases[pick(sizeof bases / sizeof *bases)];
    if (encoding > 0) base = Utf16File(std::u16string(base.begin(), base.end()), encoding == 2);
    int writer = static_cast<int>(pick(3));
    // The private-profile function takes C strings, which a NUL would end.
    if (writer == 2 && (section + key + value).find('\0') != std::string::npos) writer = 0;
    SCOPED_TRACE("round " + std::to_string(round) + " writer " + std::to_string(writer) + ": [" + section + "] " +
                 key + "=" + value.substr(0, 40) + "\nin " + base);

    t.Write("test.ini", base);
    CIniFile ini = writer == 1 ? CIniFile::InMemory(base) : CIniFile(Path());
    BOOL ok = FALSE;
    std::string why;
    if (writer == 2) {
      ok = WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), Path().c_str());
      if (!ok) why = GetLastError() == static_cast<DWORD>(ERROR_INVALID_PARAMETER) ? "invalid parameter" : "";
    } else {
      ok = ini.WriteString(section, key, value);
      why = ini.GetWriteError();
    }
    const std::string after = writer == 1 ? ini.Text() : t.Read("test.ini");
    if (!ok) {
      ++refused;
      EXPECT_EQ(after, base);
      EXPECT_FALSE(why.empty());
      continue;
    }
    ++accepted;
    EXPECT_TRUE(why.empty()) << why;
    if (encoding > 0) {
      EXPECT_EQ(after.substr(0, 2), base.substr(0, 2));
    }
    EXPECT_EQ(velto::ini::TakeAccount(after).encoding, velto::ini::TakeAccount(base).encoding);
    EXPECT_EQ(ini.GetString(section, key, "<none>"), value);
    const std::vector<std::string> names = ini.GetKeyNames(section);
    const auto name = std::find_if(names.begin(), names.end(),
                                   [&](const std::string& n) { return velto::EqualNoCase(n, key); });
    ASSERT_NE(name, names.end());
    if (!velto::ini::GetValue(base, section, key)) {
      EXPECT_EQ(*name, key);
    }
    bool found = false;
    for (const CIniFile::KeyLine& line : ini.GetKeyLines(section))
      if (!found && line.result == 0 && velto::EqualNoCase(line.name, key)) {
        found = true;
        EXPECT_EQ(line.value, value);
      }
    EXPECT_TRUE(found);
    // Nothing else changed: every other key reads as before.
    auto expected = everyValue(base);
    expected[section][key] = value;
    auto got = everyValue(after);
    for (auto& [name, values] : expected) {
      const auto at = got.find(name);
      ASSERT_NE(at, got.end()) << name;
      EXPECT_EQ(at->second.size(), values.size()) << name;
      for (const auto& [k, v] : values) {
        const auto kv = at->second.find(k);
        EXPECT_TRUE(kv != at->second.end() && kv->second == v) << name << "/" << k;
      }
    }
    EXPECT_EQ(got.size(), expected.size());
    if (HasFailure()) break;
  }
  // The generator gives both kinds in plenty.
  EXPECT_GT(accepted, 300);
  EXPECT_GT(refused, 300);
}

TEST_F(IniFileTest, FileNameLetterCaseDoesNotMatter) {
  t.Write("Face.ini", "[FaceSetting]\nSkinStyle=7\n");
  CIniFile lower(Path("face.ini"));
  EXPECT_EQ(lower.GetInt("FaceSetting", "SkinStyle", 0), 7);
  ASSERT_TRUE(lower.WriteInt("FaceSetting", "ToolbarStyle", 1));
  EXPECT_FALSE(t.Exists("face.ini"));
  EXPECT_EQ(CIniFile(Path("Face.ini")).GetInt("FaceSetting", "ToolbarStyle", 0), 1);
}

TEST_F(IniFileTest, FailedWriteKeepsOldFile) {
  t.Write("test.ini", "[General]\nLocalPort=8000\n");
  CIniFile ini(Path());
  {
    ScopedFullDisk full;
    EXPECT_FALSE(ini.WriteInt("General", "LocalPort", 1));
  }
  EXPECT_EQ(t.Read("test.ini"), "[General]\nLocalPort=8000\n");
  // The half-written staging file is gone too.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(t.prog)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"test.ini"});
}

// ---- archive format ----

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

TEST(ArchiveTest, LengthAndCountEscapes) {
  struct Case {
    std::size_t length;
    std::string prefix;
  } cases[] = {
      {0, Bytes({0})},
      {254, Bytes({0xFE})},
      {255, Bytes({0xFF, 0xFF, 0x00})},
      {0xFFFD, Bytes({0xFF, 0xFD, 0xFF})},
      {0xFFFE, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
      {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    CArchiveWriter w;
    std::string text(c.length, 'x');
    w.WriteString(text);
    EXPECT_EQ(w.Data().substr(0, c.prefix.size()), c.prefix) << c.length;
    CArchiveReader r(w.Data());
    std::string back;
    ASSERT_TRUE(r.ReadString(back)) << c.length;
    EXPECT_EQ(back, text);
    EXPECT_EQ(r.Remaining(), 0u);
  }
  struct CountCase {
    std::uint32_t count;
    std::string bytes;
  } counts[] = {
      {0, Bytes({0, 0})},
      {0xFFFE, Bytes({0xFE, 0xFF})},
      {0xFFFF, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
      {0x12345, Bytes({0xFF, 0xFF, 0x45, 0x23, 0x01, 0})},
  };
  for (const CountCase& c : counts) {
    CArchiveWriter w;
    w.WriteCount(c.count);
    EXPECT_EQ(w.Data(), c.bytes) << c.count;
    CArchiveReader r(w.Data());
    std::uint32_t back = 0;
    ASSERT_TRUE(r.ReadCount(back, 0));
    EXPECT_EQ(back, c.count);
  }
}

TEST(ArchiveTest, Utf16TextBecomesUtf8) {
  // 0xFF 0xFFFE marks UTF-16, then the length in UTF-16 units: "A", "é", "€" and the pair of U+1F600.
  std::string data = Bytes({0xFF, 0xFE, 0xFF, 5, 'A', 0, 0xE9, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE});
  CArchiveReader r(data);
  std::string text;
  ASSERT_TRUE(r.ReadString(text));
  EXPECT_EQ(text, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(ArchiveTest, DamagedDataIsRefusedNotOverread) {
  const std::string cases[] = {
      Bytes({5, 'a', 'b'}),                                    // text shorter than its length
      Bytes({0xFF, 0x10}),                                     // 16-bit length cut off
      Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),       // 32-bit length cut off
      Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}),  // 4 GiB claimed
      Bytes({0xFF, 0xFE, 0xFF, 3, 'a', 0}),                    // UTF-16 text cut off
  };
  for (const std::string& data : cases) {
    CArchiveReader r(data);
    std::string text;
    EXPECT_FALSE(r.ReadString(text));
    EXPECT_TRUE(r.Failed());
    std::uint8_t b;
    EXPECT_FALSE(r.ReadU8(b));  // a failed reader stays failed
  }
  // A count that the rest cannot hold is refused at once.
  std::string many = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 'a', 1, 'b'});
  CArchiveReader r(many);
  std::uint32_t count = 0;
  EXPECT_FALSE(r.ReadCount(count, 2));
}

TEST(PasswordDigestTest, SaltedAndVerifiable) {
  std::string a, b;
  ASSERT_TRUE(velto::MakePasswordDigest("secret", a));
  ASSERT_TRUE(velto::MakePasswordDigest("secret", b));
  EXPECT_NE(a, b);  // a new salt each time
  EXPECT_LT(a.size(), 100u);
  EXPECT_EQ(a.rfind(velto::kPasswordDigestMark, 0), 0u);
  EXPECT_EQ(a.find("secret"), std::string::npos);
  EXPECT_TRUE(velto::VerifyPasswordDigest(a, "secret"));
  EXPECT_FALSE(velto::VerifyPasswordDigest(a, "Secret"));
  EXPECT_FALSE(velto::VerifyPasswordDigest("garbage", "secret"));
}

}  // namespace

namespace {

TEST(AppDirTest, ProgramFolderWithTrailingSlash) {
  velto::SetModuleFileNameOverride("");
  const std::string exe = GetModuleFileName();
  EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(GetAppDir(), exe.substr(0, exe.rfind('/') + 1));
  velto::SetModuleFileNameOverride("/opt/velto/Quintaro");
  EXPECT_EQ(GetAppDir(), "/opt/velto/");
  velto::SetModuleFileNameOverride("Quintaro");
  EXPECT_EQ(GetAppDir(), "");  // no folder in the path
  velto::SetModuleFileNameOverride("");
}

}  // namespace
