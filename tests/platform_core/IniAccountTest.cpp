// The one account of the lines of an ini text: each line in one class, every line end kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "IniAccount.h"

namespace {

using velto::ini::Account;
using velto::ini::Line;
using velto::ini::TakeAccount;
using velto_test::Utf16Bytes;

// One letter a line: Blank, Comment ('/'), Header, Key, Untaken ('?'); the owner of a key as the
// number of its header line after it (0: above every header).
std::string Classes(const Account& account) {
  std::string out;
  for (const Line& line : account.lines) {
    out += "B/HK?"[line.kind];
    if (line.kind == Line::Key) {
      const bool underHeader = line.owner >= 0 && account.lines[line.owner].kind == Line::Header;
      out += std::to_string(underHeader ? account.lines[line.owner].number : 0);
    }
    out += ' ';
  }
  return out;
}

TEST(IniAccountTest, EveryLineInOneClass) {
  struct Case {
    const char* what;
    std::string text;
    std::string classes;
  } cases[] = {
      {"the kinds", "\n; c\n# c\n[A]\nk=v\nfree\n=v\n", "B / / H K4 ? ? "},
      {"a key above every header", "k=v\n[A]\n", "K0 H "},
      {"blocks: one line, several lines, a header behind the end",
       "/* x */\n/*\n[B]\nk=1\n*/ [A]\nk=2\n", "/ / / / H K5 "},
      {"a header behind which a block opens keeps the header", "[A] /* x\nk=1\n*/\nk=2\n", "H / / K1 "},
      {"a block open to the end names what it hides", "[A]\n/* x\n; c\n\nk=1\n[B]\n", "H / / B ? ? "},
      {"a '/*' in a value opens nothing", "[A]\nk=/dev/*\nj=2\n", "H K1 K1 "},
      {"text after ']', a '[' without ']', text before '['", "[A] x\nk=1\n[B\nj=1\nx [C]\ni=1\n",
       "? K0 ? K0 ? K0 "},
      {"a '[' without ']' in a key line ends no section", "[A]\n[k=1\nj=2\n", "H ? K1 "},
      {"CR, CRLF and LF", "[A]\rk=1\r\nj=2\n\ri=3", "H K1 K1 B K1 "},
      {"a byte-order mark at the start is no part of the line", "\xEF\xBB\xBF[A]\nk=1\n", "H K1 "},
      {"a second byte-order mark is", "\xEF\xBB\xBF\xEF\xBB\xBF[A]\nk=1\n", "? K0 "},
      // As the profile functions read it: '=' makes a key of a line that does not start with '['.
      {"brackets in a key name", "[A]\nNote[1]=x\nk=2\n[B]\nj=3\n", "H K1 K1 H K4 "},
      {"brackets in a key name and its value", "[A]\na[b]=[c]\nk=2\n", "H K1 K1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Account account = TakeAccount(c.text);
    EXPECT_EQ(Classes(account), c.classes);
    EXPECT_EQ(account.Text(), c.text);  // nothing is lost in the reading
    for (const Line& line : account.lines)
      if (line.kind == Line::Untaken) {
        EXPECT_FALSE(line.why.empty()) << line.text;
      }
  }
}

// A line that holds a byte no text holds is untaken, whatever else it holds, with the byte named;
// its block markers and the section it ends stay as they were read, so the stray byte costs that
// line alone.
TEST(IniAccountTest, BytesNoTextHoldsMakeTheirLineUntaken) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string text;
    std::string classes;
    std::vector<int> untaken;  // the lines that are untaken for their bytes
    const char* why;           // what their reasons name
  } cases[] = {
      {"the Ctrl-Z a DOS copy leaves at the end", "[A]\r\nk=1\r\n\x1A", "H K1 ? ", {3}, "the control byte 0x1A (Ctrl-Z)"},
      {"a NUL in a value", "[A]\nk=v\0w\nj=2\n"s, "H ? K1 ", {2}, "a NUL byte"},
      {"a pasted colour code before a header ends the section above", "[A]\nk=1\n\x1B[31m[B]\x1B[0m\nj=2\n",
       "H K1 ? K0 ", {3}, "the control byte 0x1B (Esc)"},
      {"a header holding NUL ends the section above, and names none", "[A]\nk=1\n[B\0]\nj=2\n"s, "H K1 ? K0 ", {3},
       "a NUL byte"},
      {"a key with a stray '[' holding DEL ends no section", "[A]\n[k\x7F=1\nj=2\n", "H ? K1 ", {2},
       "the control byte 0x7F (Delete)"},
      {"a comment", "; note \x01\n[A]\n", "? H ", {1}, "the control byte 0x01 (Ctrl-A)"},
      {"a line inside a block; the block still ends", "/* x\n\x1C\n*/ [A]\nk=1\n", "/ ? H K3 ", {2},
       "the control byte 0x1C (Ctrl-\\)"},
      {"a line that ends a block still ends it", "/* x\n\x1A */\n[A]\nk=1\n", "/ ? H K3 ", {2},
       "the control byte 0x1A (Ctrl-Z)"},
      {"a line that opens a block still opens it", "[A]\n\x1A /*\nk=1\n*/\nj=2\n", "H ? / / K1 ", {2},
       "the control byte 0x1A (Ctrl-Z)"},
      {"inside a block no \"*/\" closes", "[A]\n/* x\nk=\x02\n", "H / ? ", {3}, "the control byte 0x02 (Ctrl-B)"},
      {"UTF-16 without its mark is not guessed", "[\0A\0]\0\n\0k\0=\0001\0"s, "? ? ", {1, 2}, "a NUL byte"},
      // Blanks of every kind stay text: a form feed or VT line is blank, a tab in a value is kept.
      {"form feed, VT and tab are text", "[A]\n\f\n\v \nk=\t1\t2\n", "H B B K1 ", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Account account = TakeAccount(c.text);
    EXPECT_EQ(Classes(account), c.classes);
    EXPECT_EQ(account.Text(), c.text);
    for (const Line& line : account.lines) {
      if (std::find(c.untaken.begin(), c.untaken.end(), line.number) != c.untaken.end()) {
        EXPECT_EQ(line.kind, Line::Untaken);
        EXPECT_NE(line.why.view().find(std::string("it holds ") + c.why + ", which no text holds"), std::string::npos)
            << line.why;
        EXPECT_TRUE(line.name.empty() && line.value.empty());
      } else if (line.kind == Line::Untaken) {
        EXPECT_EQ(line.why.view().find("which no text holds"), std::string::npos) << line.why;
      }
    }
  }
  EXPECT_EQ(velto::ini::GetValue("[A]\nk=\t1\t2\n", "A", "k"), "1\t2");
}

// A text saved as "Unicode" is read as the text it holds and written back in its encoding, with
// its mark, every line no write touches byte for byte.
TEST(IniAccountTest, Utf16TextIsReadAndWrittenInItsEncoding) {
  using velto::ini::Encoding;
  const std::u16string text = u"; caf\u00E9\r\n[A]\r\nName=\u00E9t\u00E9 \U0001F600\r\nk=1\r\n[B]\r\nj=2\r\n";
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const std::string mark = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    const auto file = [&](const std::u16string& units) { return mark + Utf16Bytes(units, bigEndian); };
    const std::string before = file(text);
    const Account account = TakeAccount(before);
    EXPECT_EQ(account.encoding, bigEndian ? Encoding::Utf16Be : Encoding::Utf16Le);
    EXPECT_EQ(Classes(account), "/ H K2 K2 H K5 ");
    EXPECT_EQ(account.lines[2].value, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(account.Text(), before);
    EXPECT_EQ(account.Encode("[C]\r\nk=\xE2\x82\xAC\r\n"), file(u"[C]\r\nk=\u20AC\r\n"));

    EXPECT_EQ(velto::ini::SetValue(before, "a", "K", "\xE2\x82\xAC"),
              file(u"; caf\u00E9\r\n[A]\r\nName=\u00E9t\u00E9 \U0001F600\r\nk=\u20AC\r\n[B]\r\nj=2\r\n"));
    EXPECT_EQ(velto::ini::SetValue(before, "B", "n", "2"),
              file(u"; caf\u00E9\r\n[A]\r\nName=\u00E9t\u00E9 \U0001F600\r\nk=1\r\n[B]\r\nj=2\r\nn=2\r\n"));
    EXPECT_EQ(velto::ini::SetValue(before, "C", "n", "2"), before + Utf16Bytes(u"[C]\r\nn=2\r\n", bigEndian));
    EXPECT_EQ(velto::ini::DeleteSection(before, "A"), file(u"; caf\u00E9\r\n[B]\r\nj=2\r\n"));
    // What a UTF-16 file cannot hold is refused, and the text stays as it was.
    std::string why;
    EXPECT_EQ(velto::ini::SetValue(before, "A", "k", "\xFF", &why), before);
    EXPECT_NE(why.find("no UTF-8"), std::string::npos) << why;
  }
}

// Units that are no text make their line untaken, and are written back as they were.
TEST(IniAccountTest, Utf16UnitsThatAreNoText) {
  const std::string le = "\xFF\xFE";
  struct Case {
    const char* what;
    std::string file;
    std::string classes;
    const char* why;        // what the reason of the untaken line says
    std::string afterAdd;   // the file after n=2 is set in [A]
  } cases[] = {
      {"a lone high surrogate in a value",
       le + Utf16Bytes(u"[A]\nk=", false) + std::string("\x3D\xD8", 2) + Utf16Bytes(u"\nj=1\n", false), "H ? K1 ",
       "half of a UTF-16 surrogate pair (0xD83D) without its other half",
       le + Utf16Bytes(u"[A]\nk=", false) + std::string("\x3D\xD8", 2) + Utf16Bytes(u"\nj=1\nn=2\n", false)},
      {"a lone low surrogate at the end", le + Utf16Bytes(u"[A]\nk=1\n", false) + std::string("\x00\xDE", 2), "H K1 ? ",
       "(0xDE00)", le + Utf16Bytes(u"[A]\nk=1\n", false) + std::string("\x00\xDE", 2) + Utf16Bytes(u"\nn=2\n", false)},
      {"an odd last byte on a line of its own", le + Utf16Bytes(u"[A]\nk=1\n", false) + "A", "H K1 ? ",
       "half a UTF-16 character", le + Utf16Bytes(u"[A]\nk=1\nn=2\n", false) + "A"},
      {"an odd last byte after a key", le + Utf16Bytes(u"[A]\nk=1", false) + "A", "H ? ", "(0x41) has no partner",
       le + Utf16Bytes(u"[A]\nn=2\nk=1", false) + "A"},
      {"an odd last byte on the line that ends a block", le + Utf16Bytes(u"[A]\nk=1\n/* x\n*/", false) + "A",
       "H K1 / ? ", "half a UTF-16 character", le + Utf16Bytes(u"[A]\nk=1\n/* x\n*/\nn=2\n*/", false) + "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Account account = TakeAccount(c.file);
    EXPECT_EQ(Classes(account), c.classes);
    const auto untaken = std::find_if(account.lines.begin(), account.lines.end(),
                                      [](const Line& line) { return line.kind == Line::Untaken; });
    ASSERT_NE(untaken, account.lines.end());
    EXPECT_NE(untaken->why.view().find(c.why), std::string::npos) << untaken->why;
    EXPECT_EQ(account.Text(), c.file);
    // The half character stays the last byte: what a writer adds goes in front of its line.
    EXPECT_EQ(velto::ini::SetValue(c.file, "A", "n", "2"), c.afterAdd);
    EXPECT_EQ(velto::ini::GetValue(c.afterAdd, "A", "n"), "2");
  }
}

// Random texts of the units that matter, in each encoding: every text comes back byte for byte, no
// line that holds a byte no text holds is a header, key or comment, and a section a writer adds
// reads back and leaves every line before it as it was.
TEST(IniAccountTest, AnyTextIsAccountedForAndKept) {
  const char16_t units[] = {u'[', u']', u'=', u';', u'/', u'*', u' ', u'k', u'A', u'\r', u'\n', u'\n',
                            0x00,  0x1A,  0x7F,  0xE9,  0x20AC, 0xD83D, 0xDE00, 0xDFFF, 0xFFFF};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::u16string text;
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) text += units[rng() % (sizeof units / sizeof *units)];
    const int encoding = static_cast<int>(rng() % 3);
    std::string file;
    if (encoding == 0) {
      for (char16_t u : text)
        if (u < 0x80) file += static_cast<char>(u);
    } else {
      file = (encoding == 2 ? "\xFE\xFF" : "\xFF\xFE") + Utf16Bytes(text, encoding == 2);
      if (rng() % 4 == 0) file += 'x';  // an odd last byte
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + ::testing::PrintToString(file));
    const Account account = TakeAccount(file);
    ASSERT_EQ(account.Text(), file);
    for (const Line& line : account.lines) {
      const bool noText = std::any_of(line.text.view().begin(), line.text.view().end(), [](char c) {
        return c == '\0' || c == '\x1A' || c == '\x7F';
      });
      if (noText) {
        EXPECT_EQ(line.kind, Line::Untaken) << line.text;
      }
      if (line.kind == Line::Untaken) {
        EXPECT_FALSE(line.why.empty()) << line.text;
      }
    }
    const std::string after = velto::ini::SetValue(file, "Zq", "n", "1");
    EXPECT_EQ(velto::ini::GetValue(after, "Zq", "n"), "1");
    const Account again = TakeAccount(after);
    EXPECT_EQ(again.Text(), after);
    const std::size_t kept = account.tail.empty() ? account.lines.size() : account.lines.size() - 1;
    ASSERT_GE(again.lines.size(), kept);
    for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(again.lines[i].text, account.lines[i].text) << i;
    EXPECT_EQ(after.substr(after.size() - account.tail.size()), account.tail);
    if (HasFailure()) break;
  }
}

// Whatever a writer writes reads back as written, quoted where the reader would take something
// off; anything else is refused with a reason, and the text stays as it was.
TEST(IniAccountTest, WritersWriteOnlyWhatReadsBack) {
  using namespace std::string_literals;
  struct Case {
    std::string section, key, value;
    const char* line;  // the line written; null: refused
  } cases[] = {
      {"A", "k", "v", "k=v"},
      {"A", "Note[1]", "[x]", "Note[1]=[x]"},
      {"A", "k/*", "/* x", "k/*=/* x"},
      {"A", "*/", "=v", "*/==v"},
      {"A", "k", " v\t", "k=\" v\t\""},
      {"A", "k", "\"v\"", "k=\"\"v\"\""},
      {"A", "k", "'v'", "k=\"'v'\""},
      {"A", "k", "\"", "k=\""},
      {"A", "k", "", "k="},
      {"A", "k", std::string(4095, 'a'), nullptr},  // replaced below
      {"[A", "k", "v", "k=v"},
      {"A", "#k", "v", nullptr},
      {"A", ";k", "v", nullptr},
      {"A", "[k", "v", nullptr},
      {"A", "/*k", "v", nullptr},
      {"A", "k=j", "v", nullptr},
      {"A", " k", "v", nullptr},
      {"A", "k\f", "v", nullptr},
      {"A", "", "v", nullptr},
      {"A", "k", "a\nb", nullptr},
      {"A", "k", "a\rb", nullptr},
      {"A", "k", "a\x1A", nullptr},
      {"A", "k", "a\0"s, nullptr},
      {"A", "k", std::string(4096, 'a'), nullptr},
      {"A]", "k", "v", nullptr},
      {" A", "k", "v", nullptr},
      {"", "k", "v", nullptr},
      {"A\n[B", "k", "v", nullptr},
      {"A\x1B", "k", "v", nullptr},
  };
  const std::string longLine = "k=" + std::string(4095, 'a');
  cases[9].line = longLine.c_str();
  const std::string text = "; top\n[A]\nold=1\n";
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.section + "] " + c.key + "=" + c.value.substr(0, 20));
    std::string why;
    const std::string after =
        velto::ini::SetValues(text, c.section, {{c.key, std::optional<std::string>(c.value)}}, &why);
    EXPECT_EQ(velto::ini::WriteRefusal(c.section, c.key, c.value), why);
    if (!c.line) {
      EXPECT_EQ(after, text);
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_TRUE(why.empty()) << why;
    const std::string header = c.section == "A" ? "" : "[" + c.section + "]\n";
    EXPECT_EQ(after, text + header + c.line + "\n");
    EXPECT_EQ(velto::ini::GetValue(after, c.section, c.key), c.value);
  }
  // A header that opens a block hiding its whole section takes no key: none would be read there.
  std::string why;
  const std::string hidden = "[A] /* old\nk=1\n*/ [B]\n";
  EXPECT_EQ(velto::ini::SetValue(hidden, "A", "n", "1", &why), hidden);
  EXPECT_FALSE(why.empty());
  // One that hides the rest of the text is closed at the end, and the key stands under it.
  EXPECT_EQ(velto::ini::SetValue("[A] /* old\nk=1\n", "A", "n", "1", &why), "[A] /* old\nk=1\n*/\nn=1\n");
  EXPECT_TRUE(why.empty()) << why;
}

TEST(IniAccountTest, WritesChangeTheirLinesOnly) {
  struct Case {
    const char* what;
    std::string text;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"a key present keeps its spelling and line end", "[A]\r\nKey = 1 \r\nj=2\r", "key", "5",
       "[A]\r\nKey=5\r\nj=2\r"},
      {"a new key after the last line outside a block", "[A]\rk=1\r/* x\r\r[B]\r", "n", "2", "[A]\rk=1\rn=2\r/* x\r\r[B]\r"},
      {"a key behind a block's end keeps the end", "/* x\n*/ [A]\n/*\n*/ k=1\n", "k", "2", "/* x\n*/ [A]\n/*\n*/ k=2\n"},
      {"a missing section after a block open to the end", "[B]\n/* x", "k", "1", "[B]\n/* x\n*/\n[A]\nk=1\n"},
      {"a deleted key", "[A]\nk=1\nj=2\n", "k", nullptr, "[A]\nj=2\n"},
      {"the byte-order mark stays", "\xEF\xBB\xBF[A]\nk=1\n", "k", "2", "\xEF\xBB\xBF[A]\nk=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(velto::ini::SetValue(c.text, "A", c.key, c.value), c.after);
  }
  EXPECT_EQ(velto::ini::DeleteSection("[A]\nk=1\n/* x\n[B]\n", "A"), "/*\n");
  EXPECT_EQ(velto::ini::DeleteSection("/* x\n*/ [A]\nk=1\n[C]\n", "a"), "/* x\n*/ \n[C]\n");
}

}  // namespace
