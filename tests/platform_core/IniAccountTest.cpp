// The one account of the lines of an ini text: each line in one class, every line end kept.
#include <gtest/gtest.h>

#include <string>

#include "IniAccount.h"

namespace {

using velto::ini::Account;
using velto::ini::Line;
using velto::ini::TakeAccount;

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
