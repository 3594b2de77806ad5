#include "IniAccount.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <unordered_map>

#include "CaseInsensitive.h"
#include "Utf16.h"
#include "Utf8Bom.h"

namespace velto::ini {

using velto::IsKeptSurrogateAt;
using velto::IsUtf8;
using velto::LoneSurrogate;
using velto::Utf16ToUtf8;
using velto::Utf8ToUtf16;

std::size_t Piece::size() const {
  if (!m_at) return 0;
  std::uint32_t n = 0;
  std::memcpy(&n, m_at, sizeof n);
  return n;
}

std::ostream& operator<<(std::ostream& out, Piece piece) { return out << piece.view(); }

// The bytes of the pieces of one account, each behind its length, in blocks that never move: the
// pieces point into them for as long as the account (or a copy of it) lives.
class PieceStore {
 public:
  explicit PieceStore(std::size_t textSize)
      : m_blockSize(std::clamp<std::size_t>(2 * textSize + 64, 256, std::size_t{1} << 20)) {}

  Piece Add(std::string_view bytes) {
    if (bytes.empty()) return Piece();
    const std::size_t need = sizeof(std::uint32_t) + bytes.size();
    if (need > m_left) {
      const std::size_t size = std::max(need, m_blockSize);
      m_blocks.emplace_back(new char[size]);  // not zeroed: only the bytes written are touched
      m_at = m_blocks.back().get();
      m_left = size;
    }
    const auto n = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(m_at, &n, sizeof n);
    std::memcpy(m_at + sizeof n, bytes.data(), bytes.size());
    const Piece piece(m_at);
    m_at += need;
    m_left -= need;
    return piece;
  }

 private:
  std::size_t m_blockSize;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char* m_at = nullptr;
  std::size_t m_left = 0;
};

// An account of a 4 MiB text of one-character lines holds two million of them.
static_assert(sizeof(Line) <= 48, "a Line stays small");

std::string_view Line::End() const {
  switch (ending) {
    case Lf: return "\n";
    case CrLf: return "\r\n";
    case Cr: return "\r";
    case NoEnd: break;
  }
  return {};
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::size_t SkipBlanks(std::string_view s, std::size_t pos) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
  return pos;
}

// ---- text and its encodings ----

// A byte no text holds: a control byte other than tab, VT, FF and the line ends, or DEL.
bool IsNoTextByte(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\v' && c != '\f' && c != '\r' && c != '\n') || c == 0x7F;
}

// Where the first byte (or, in a UTF-16 text, the first unit) that no text holds stands, or npos.
std::size_t NoTextAt(std::string_view s, Encoding encoding) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (IsNoTextByte(c)) return i;
    if (c == 0xED && encoding != Encoding::Utf8 && IsKeptSurrogateAt(s, i)) return i;
  }
  return std::string_view::npos;
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

// The byte at s[i] (a no-text byte, or a lone surrogate), named for a user.
std::string NoTextName(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == 0x00) return "a NUL byte";
  if (c == 0xED) {
    const unsigned unit = 0xD000u | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                          (i + 2 < s.size() ? static_cast<unsigned char>(s[i + 2]) & 0x3Fu : 0u);
    return std::string("half of a UTF-16 surrogate pair (0x") + HexDigit(unit >> 12) + HexDigit(unit >> 8) +
           HexDigit(unit >> 4) + HexDigit(unit) + ") without its other half";
  }
  std::string key;
  if (c == 0x1B)
    key = "Esc";
  else if (c == 0x7F)
    key = "Delete";
  else
    key = std::string("Ctrl-") + static_cast<char>('@' + c);
  return std::string("the control byte 0x") + HexDigit(c >> 4) + HexDigit(c) + " (" + key + ")";
}

std::string NoTextWhy(std::string_view s, std::size_t i) {
  std::string why = "it holds " + NoTextName(s, i) + ", which no text holds";
  // Windows' "Unicode" saved without its mark is the usual source of NUL bytes.
  if (s[i] == '\0') why += " (UTF-16 without its byte-order mark is full of them)";
  return why;
}

// ---- the reading of one line ----

// Block comments from pos on, as many as follow each other: the position after the last "*/",
// or npos when one stays open. Blanks between them pass.
std::size_t SkipBlocks(std::string_view s, std::size_t pos, bool* skipped) {
  for (;;) {
    pos = SkipBlanks(s, pos);
    if (s.compare(pos, 2, "/*") != 0) return pos;
    *skipped = true;
    const std::size_t close = s.find("*/", pos + 2);
    if (close == std::string_view::npos) return std::string_view::npos;
    pos = close + 2;
  }
}

// Whether a "/*" in s from pos on opens a block that stays open at the end of the line.
bool OpensBlock(std::string_view s, std::size_t pos) {
  for (;;) {
    const std::size_t open = s.find("/*", pos);
    if (open == std::string_view::npos) return false;
    const std::size_t close = s.find("*/", open + 2);
    if (close == std::string_view::npos) return true;
    pos = close + 2;
  }
}

bool OnlyByteOrderMarks(std::string_view text) {
  while (!text.empty()) {
    if (const std::size_t bom = Utf8BomSize(text); bom > 0)
      text.remove_prefix(bom);
    else if (IsBlank(text.front()))
      text.remove_prefix(1);
    else
      return false;
  }
  return true;
}

// What a line (outside any block at its start, or from where a block ends on it) reads as.
struct Reading {
  Line::Kind kind = Line::Blank;
  std::size_t from = 0;      // where the header or key starts (after blocks in front of it)
  std::string_view name;     // Header, Key
  std::string_view value;    // Key
  const char* why = nullptr;  // Untaken, but for bytes no text holds: a phrase that lives for good
  std::size_t noTextAt = std::string_view::npos;  // Untaken for that byte (or unit)
  bool openAtEnd = false;
  bool endsSection = false;  // a header, or a line that names a section in brackets
};

// The part of a line from r.from on, outside any block, into its class.
void Classify(std::string_view text, bool commentBefore, Reading& r) {
  const std::size_t from = r.from;
  const std::string_view rest = text.substr(from);
  const std::string_view trimmed = Trim(rest);
  if (trimmed.empty()) {
    r.kind = commentBefore ? Line::Comment : Line::Blank;
    return;
  }
  const char first = trimmed.front();
  if (first == ';' || first == '#') {
    r.kind = Line::Comment;
    return;
  }
  const std::size_t start = SkipBlanks(text, from);
  const std::size_t eq = rest.find('=');
  if (first == '[') {
    r.endsSection = true;
    const std::size_t close = text.find(']', start);
    if (close == std::string_view::npos) {
      r.kind = Line::Untaken;
      r.why = "it has no \"]\"";
      // With '=' in it the line is more likely a key with a stray '[' than a header: the keys
      // after it stay in the section above.
      r.endsSection = eq == std::string_view::npos;
      r.openAtEnd = OpensBlock(text, start);
      return;
    }
    bool skipped = false;
    const std::size_t after = SkipBlocks(text, close + 1, &skipped);
    if (after == std::string_view::npos || after == text.size() || text[after] == ';' || text[after] == '#') {
      r.kind = Line::Header;
      r.name = Trim(text.substr(start + 1, close - start - 1));
      r.openAtEnd = after == std::string_view::npos;
      return;
    }
    r.kind = Line::Untaken;
    r.why = "text stands after its \"]\"";
    r.openAtEnd = OpensBlock(text, after);
    return;
  }
  if (eq != std::string_view::npos) {
    r.name = Trim(rest.substr(0, eq));
    if (r.name.empty()) {
      r.kind = Line::Untaken;
      r.why = "nothing stands before its \"=\", so it names no key";
      return;
    }
    // A key's value is taken whole: a "/*" in it ("Devices=/dev/*") opens no block, and brackets
    // in its name or value ("Note[1]=x") make no header of it.
    r.kind = Line::Key;
    r.value = Trim(rest.substr(eq + 1));
    return;
  }
  r.kind = Line::Untaken;
  if (const std::size_t bracket = rest.find('['); bracket != std::string_view::npos) {
    r.endsSection = true;
    r.why = OnlyByteOrderMarks(rest.substr(0, bracket))
                ? "a byte-order mark stands before its \"[\" (one is read past only at the very start of the file), "
                  "so it is no section header"
                : "text stands before its \"[\", so it is no section header";
  } else {
    r.why = "it has no \"=\", so it is neither a key nor a section header";
  }
  r.openAtEnd = OpensBlock(text, start);
}

// Bytes no text holds make no header, key or comment of a line, but leave its blocks and the
// section it ends as they were read.
void TakeNoText(std::string_view text, Encoding encoding, Reading& r) {
  r.noTextAt = NoTextAt(text, encoding);
  if (r.noTextAt == std::string_view::npos) return;
  r.kind = Line::Untaken;
  r.name = r.value = {};
  r.why = nullptr;
}

// A line from pos on, where no block is open (commentBefore: one ended just in front of pos). The
// one reading of a line, for the account and for a writer's check of what it writes.
Reading ReadLine(std::string_view text, std::size_t pos, bool commentBefore, Encoding encoding) {
  Reading r;
  r.from = SkipBlocks(text, pos, &commentBefore);
  if (r.from == std::string_view::npos) {
    r.kind = Line::Comment;
    r.from = text.size();
    r.openAtEnd = true;
  } else {
    Classify(text, commentBefore, r);
  }
  TakeNoText(text, encoding, r);
  return r;
}

// The pieces of an account's reasons, each made once however many lines give it.
class Reasons {
 public:
  explicit Reasons(PieceStore& store) : m_store(store) {}
  Piece Of(const char* why) {
    if (why == m_last) return m_lastPiece;
    auto [at, added] = m_fixed.try_emplace(why);
    if (added) at->second = m_store.Add(why);
    m_last = why;
    m_lastPiece = at->second;
    return at->second;
  }
  Piece Of(const std::string& why) {
    auto [at, added] = m_made.try_emplace(why);
    if (added) at->second = m_store.Add(why);
    return at->second;
  }
  // The reason of a line for the byte no text holds at text[at]: a file of NUL lines gives one.
  Piece OfNoText(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == 0xED) return Of(NoTextWhy(text, at));  // a lone surrogate, named by its value
    if (m_byByte[c].empty()) m_byByte[c] = m_store.Add(NoTextWhy(text, at));
    return m_byByte[c];
  }

 private:
  PieceStore& m_store;
  std::unordered_map<const char*, Piece> m_fixed;
  std::map<std::string, Piece> m_made;
  const char* m_last = nullptr;
  Piece m_lastPiece;
  Piece m_byByte[256];
};

}  // namespace

Account TakeAccount(std::string_view input) {
  Account account;
  std::string decoded;
  std::string_view text;
  if (input.substr(0, 2) == "\xFF\xFE" || input.substr(0, 2) == "\xFE\xFF") {
    const bool bigEndian = input[0] == '\xFE';
    account.encoding = bigEndian ? Encoding::Utf16Be : Encoding::Utf16Le;
    account.bom = std::string(input.substr(0, 2));
    // A lone surrogate is kept as it was, for the rewrite; an odd last byte is half a character.
    decoded = Utf16ToUtf8(input.substr(2), bigEndian, LoneSurrogate::Kept);
    if (input.size() % 2 != 0) account.tail = std::string(input.substr(input.size() - 1));
    text = decoded;
  } else {
    const std::size_t bom = Utf8BomSize(input);
    account.bom = std::string(input.substr(0, bom));
    text = input.substr(bom);
  }
  const Encoding encoding = account.encoding;
  auto store = std::make_shared<PieceStore>(text.size());
  Reasons reasons(*store);
  // One allocation for the lines, however many: a text of millions of short lines is not copied
  // over and over as the vector grows.
  account.lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                                 std::count(text.begin(), text.end(), '\r')) + 1);

  std::size_t pos = 0;
  bool inBlock = false;
  int openedAt = 0;
  int owner = -1;
  std::vector<std::size_t> hidden;  // lines wholly inside the block that is open now
  while (pos < text.size()) {
    Line line;
    std::string_view lineText;
    std::size_t stop = pos;
    while (stop < text.size() && text[stop] != '\n' && text[stop] != '\r') ++stop;
    if (stop == text.size()) {
      lineText = text.substr(pos);
      pos = text.size();
    } else {
      lineText = text.substr(pos, stop - pos);
      const bool crlf = text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n';
      line.ending = crlf ? Line::CrLf : text[stop] == '\r' ? Line::Cr : Line::Lf;
      pos = stop + (crlf ? 2 : 1);
    }
    line.text = store->Add(lineText);
    line.number = static_cast<int>(account.lines.size()) + 1;

    Reading r;
    bool stillInBlock = false;
    if (inBlock) {
      const std::size_t close = lineText.find("*/");
      if (close == std::string_view::npos) {
        stillInBlock = true;
        r.kind = Line::Comment;
        r.openAtEnd = true;
        TakeNoText(lineText, encoding, r);
      } else {
        inBlock = false;
        hidden.clear();
        r = ReadLine(lineText, close + 2, true, encoding);
      }
    } else {
      r = ReadLine(lineText, 0, false, encoding);
    }
    line.kind = r.kind;
    line.from = static_cast<std::uint32_t>(r.from);
    line.name = store->Add(r.name);
    line.value = store->Add(r.value);
    if (r.noTextAt != std::string_view::npos)
      line.why = reasons.OfNoText(lineText, r.noTextAt);
    else if (r.why)
      line.why = reasons.Of(r.why);
    line.openAtEnd = r.openAtEnd;
    if (stillInBlock) hidden.push_back(account.lines.size());
    if (r.endsSection) owner = static_cast<int>(account.lines.size());
    if (line.openAtEnd && !inBlock) {
      inBlock = true;
      openedAt = line.number;
    }
    line.owner = owner;
    account.lines.push_back(line);
  }
  if (inBlock) {
    // A block that never ends hides the rest of the file: nothing in it is read, and each line in
    // it that would have meant something is named as such.
    account.openBlock = openedAt;
    const Piece why = reasons.Of("it stands after the \"/*\" of line " + std::to_string(openedAt) +
                                 ", which no \"*/\" closes");
    for (std::size_t i : hidden) {
      Line& line = account.lines[i];
      if (line.kind == Line::Untaken) continue;  // for a byte no text holds, named already
      Reading plain;
      Classify(line.text, false, plain);
      if (plain.kind == Line::Blank || plain.kind == Line::Comment) {
        line.kind = plain.kind;
        continue;
      }
      line.kind = Line::Untaken;
      line.why = why;
    }
  }
  if (!account.tail.empty()) {
    // The half character stands on the last line, or on a line of its own after the last end.
    if (account.lines.empty() || account.lines.back().ending != Line::NoEnd) {
      Line line;
      line.number = static_cast<int>(account.lines.size()) + 1;
      line.owner = owner;
      line.openAtEnd = inBlock;
      account.lines.push_back(line);
    }
    Line& last = account.lines.back();
    last.kind = Line::Untaken;
    last.name = last.value = Piece();
    last.why = reasons.Of(std::string("it ends in half a UTF-16 character: the last byte of the file (0x") +
                          HexDigit(static_cast<unsigned char>(account.tail[0]) >> 4) +
                          HexDigit(static_cast<unsigned char>(account.tail[0])) + ") has no partner");
  }
  account.store = std::move(store);
  return account;
}

int Account::FindSection(std::string_view section) const {
  const std::string_view wanted = Trim(section);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == Line::Header && EqualNoCase(lines[i].name, wanted)) return static_cast<int>(i);
  return -1;
}

std::vector<int> Account::FindSections(std::string_view section) const {
  const std::string_view wanted = Trim(section);
  std::vector<int> found;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == Line::Header && EqualNoCase(lines[i].name, wanted)) found.push_back(static_cast<int>(i));
  return found;
}

std::vector<int> Account::Region(int header) const {
  std::vector<int> region;
  for (int i = header + 1; i < static_cast<int>(lines.size()) && lines[static_cast<std::size_t>(i)].owner == header;
       ++i)
    region.push_back(i);
  return region;
}

int Account::FindKey(int header, std::string_view key) const {
  const std::string_view wanted = Trim(key);
  for (std::size_t i = static_cast<std::size_t>(header + 1); i < lines.size() && lines[i].owner == header; ++i)
    if (lines[i].kind == Line::Key && EqualNoCase(lines[i].name, wanted)) return static_cast<int>(i);
  return -1;
}

Account::KeyIndex Account::FirstKeys(int header) const {
  KeyIndex index;
  for (std::size_t i = static_cast<std::size_t>(header + 1); i < lines.size() && lines[i].owner == header; ++i)
    if (lines[i].kind == Line::Key) index.emplace(lines[i].name, static_cast<int>(i));  // the first one stays
  return index;
}

std::string Account::LineEnd() const {
  for (const Line& line : lines)
    if (line.ending != Line::NoEnd) return std::string(line.End());
  return "\n";
}

std::string Account::Encode(std::string_view text) const {
  if (encoding == Encoding::Utf8) return bom + std::string(text);
  return bom + Utf8ToUtf16(text, encoding == Encoding::Utf16Be);
}

std::string Account::Text() const {
  std::string body;
  for (const Line& line : lines) {
    body += line.text.view();
    body += line.End();
  }
  return Encode(body) + tail;
}

std::string Unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

namespace {

// Why text a writer puts on a line (what: "the key name", ...) would not stand there as given.
std::string TextRefusal(const char* what, std::string_view text, Encoding encoding) {
  if (text.find_first_of("\r\n") != std::string_view::npos)
    return std::string(what) + " holds a line end, which would split its line";
  if (const std::size_t at = NoTextAt(text, encoding); at != std::string_view::npos)
    return std::string(what) + " holds " + NoTextName(text, at) + ", which no text holds";
  if (encoding != Encoding::Utf8 && !IsUtf8(text))
    return std::string(what) + " is no UTF-8 text, so it cannot be written to a UTF-16 file";
  return {};
}

std::string NameRefusal(const char* what, std::string_view name, Encoding encoding) {
  if (name.empty()) return std::string(what) + " is empty";
  if (std::string why = TextRefusal(what, name, encoding); !why.empty()) return why;
  if (IsBlank(name.front()) || IsBlank(name.back()))
    return std::string(what) + " has blanks at its ends, which every reader drops";
  return {};
}

}  // namespace

std::string WriteRefusal(std::string_view section, std::optional<std::string_view> key,
                         std::optional<std::string_view> value, Encoding encoding) {
  if (std::string why = NameRefusal("the section name", section, encoding); !why.empty()) return why;
  if (section.find(']') != std::string_view::npos) return "the section name holds \"]\", which ends a section header";
  // The lines as written, read back by the one reading of a line.
  const std::string header = "[" + std::string(section) + "]";
  if (const Reading r = ReadLine(header, 0, false, encoding); r.kind != Line::Header || r.name != section)
    return "the section name would not read back as written";
  if (key) {
    if (std::string why = NameRefusal("the key name", *key, encoding); !why.empty()) return why;
    const char first = key->front();
    if (first == ';' || first == '#')
      return std::string("a key name that starts with \"") + first + "\" is read as a comment";
    if (first == '[') return "a key name that starts with \"[\" is read as a section header";
    if (key->substr(0, 2) == "/*") return "a key name that starts with \"/*\" opens a block comment";
    if (key->find('=') != std::string_view::npos) return "the key name holds \"=\", where every reader ends the name";
  }
  if (value) {
    if (std::string why = TextRefusal("the value", *value, encoding); !why.empty()) return why;
    if (value->size() > kMaxValueChars)
      return "the value is longer than " + std::to_string(kMaxValueChars) + " characters, so it is read back cut";
  }
  if (key) {
    const std::string written = ValueAsWritten(value.value_or(std::string_view()));
    const std::string line = std::string(*key) + "=" + written;
    const Reading r = ReadLine(line, 0, false, encoding);
    if (r.kind != Line::Key || r.name != *key || (value && Unquote(std::string(r.value)) != *value))
      return "the key would not read back as written";
  }
  return {};
}

std::string ValueAsWritten(std::string_view value) {
  const bool quote = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                        Unquote(std::string(value)).size() != value.size());
  return quote ? "\"" + std::string(value) + "\"" : std::string(value);
}

std::optional<std::string> GetValue(std::string_view text, std::string_view section, std::string_view key) {
  const Account account = TakeAccount(text);
  const int header = account.FindSection(section);
  if (header < 0) return std::nullopt;
  const int at = account.FindKey(header, key);
  if (at < 0) return std::nullopt;
  return Unquote(account.lines[static_cast<std::size_t>(at)].value);
}

std::vector<std::string> Sections(std::string_view text) {
  const Account account = TakeAccount(text);
  std::vector<std::string> out;
  std::set<std::string, LessNoCase> seen;
  for (const Line& line : account.lines)
    if (line.kind == Line::Header && seen.insert(line.name).second) out.push_back(line.name);
  return out;
}

namespace {

// What pick makes of each line under the first header of that name (nothing where it gives none).
template <typename Pick>
std::vector<std::string> FromFirstSection(std::string_view text, std::string_view section, Pick pick) {
  const Account account = TakeAccount(text);
  std::vector<std::string> out;
  const int header = account.FindSection(section);
  if (header < 0) return out;
  for (int i : account.Region(header))
    if (std::optional<std::string> picked = pick(account.lines[static_cast<std::size_t>(i)]))
      out.push_back(std::move(*picked));
  return out;
}

// A rewritten text: lines in order, each with its end, then encoded as the account's text was.
class Rewrite {
 public:
  explicit Rewrite(const Account& account) : m_account(account), m_end(account.LineEnd()) {}

  void Put(std::string_view text, std::string_view end) {
    m_body += text;
    m_body += end;
    m_open = end.empty();
  }
  // A line the writer adds: the line before it gets an end when it had none (it was the last).
  void Add(std::string_view text) {
    if (m_open && !m_body.empty()) m_body += m_end;
    Put(text, m_end);
  }
  const std::string& End() const { return m_end; }
  std::string Text(bool keepTail) const { return m_account.Encode(m_body) + (keepTail ? m_account.tail : ""); }

 private:
  const Account& m_account;
  const std::string m_end;
  std::string m_body;
  bool m_open = false;  // the last line put has no end
};

}  // namespace

std::vector<std::string> Keys(std::string_view text, std::string_view section) {
  std::set<std::string, LessNoCase> seen;
  return FromFirstSection(text, section, [&seen](const Line& line) -> std::optional<std::string> {
    if (line.kind != Line::Key || !seen.insert(line.name).second) return std::nullopt;
    return line.name;
  });
}

std::vector<std::string> Lines(std::string_view text, std::string_view section) {
  return FromFirstSection(text, section, [](const Line& line) -> std::optional<std::string> {
    if (line.kind != Line::Key && line.kind != Line::Untaken) return std::nullopt;
    return std::string(Trim(line.text.view().substr(line.from)));
  });
}

std::string SetValues(std::string_view text, std::string_view section,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& entries,
                      std::string* why) {
  const Account account = TakeAccount(text);
  std::string refused;
  const int header = account.FindSection(section);
  // One look at the section for all the entries: a table of many keys is written in one pass.
  const Account::KeyIndex present = header >= 0 ? account.FirstKeys(header) : Account::KeyIndex{};
  const std::size_t count = account.lines.size();
  std::vector<bool> removed(count, false);
  std::map<std::size_t, std::string> changed;  // the new text of a line, by index
  std::vector<std::pair<std::string, std::string>> added;  // new keys in order, with their text
  std::map<std::string, std::size_t, LessNoCase> addedAt;
  for (const auto& [key, value] : entries) {
    std::optional<std::string_view> valueView;
    if (value) valueView = *value;
    if (std::string refusal = WriteRefusal(section, key, valueView, account.encoding); !refusal.empty()) {
      if (refused.empty()) refused = refusal;
      continue;
    }
    const auto found = present.find(key);
    const int at = found != present.end() ? found->second : -1;
    if (at >= 0 && !removed[static_cast<std::size_t>(at)]) {
      const Line& line = account.lines[static_cast<std::size_t>(at)];
      const std::string_view before = line.text.view().substr(0, line.from);  // the "*/" that ends a block
      if (value)
        changed[static_cast<std::size_t>(at)] = std::string(before) + line.name + "=" + ValueAsWritten(*value);
      else if (line.from > 0)
        changed[static_cast<std::size_t>(at)] = std::string(before);
      else
        removed[static_cast<std::size_t>(at)] = true;
      continue;
    }
    if (auto a = addedAt.find(key); a != addedAt.end()) {
      if (value) added[a->second].second = ValueAsWritten(*value);
      continue;
    }
    if (!value) continue;
    addedAt.emplace(key, added.size());
    added.emplace_back(key, ValueAsWritten(*value));
  }
  if (why) *why = refused;
  if (added.empty() && changed.empty() && std::find(removed.begin(), removed.end(), true) == removed.end())
    return std::string(text);

  const auto textOf = [&](std::size_t i) -> std::string_view {
    const auto c = changed.find(i);
    return c != changed.end() ? std::string_view(c->second) : account.lines[i].text.view();
  };
  // The line that holds the half character of a UTF-16 text stays last: what is added goes in
  // front of it.
  const std::size_t last = account.tail.empty() ? count : count - 1;
  enum { InSection, AfterClosingBlock, InNewSection } place = InSection;
  std::size_t addAt = count + 1;  // the index of the line the new keys go in front of
  if (!added.empty() && header >= 0) {
    const std::vector<int> region = account.Region(header);
    std::size_t after = static_cast<std::size_t>(header);
    for (int i : region) {
      const auto k = static_cast<std::size_t>(i);
      if (!removed[k] && !account.lines[k].openAtEnd && !Trim(textOf(k)).empty()) after = k;
    }
    addAt = std::min(after + 1, last);
    if (account.lines[after].openAtEnd) {
      // The header opens a block that hides every line under it. When the block runs to the end
      // of the text, closing it there lets the keys stand under the header; a block that a later
      // line closes leaves them no place the header's section reads.
      const auto regionEnd = static_cast<std::size_t>(region.empty() ? header : region.back());
      if (account.openBlock > 0 && regionEnd == count - 1) {
        place = AfterClosingBlock;
        addAt = last;
      } else {
        if (refused.empty())
          refused = "the header of [" + std::string(section) +
                    "] opens a block comment that hides every line under it, so no key can be added to it";
        if (why) *why = refused;
        added.clear();
        addAt = count + 1;
        if (changed.empty() && std::find(removed.begin(), removed.end(), true) == removed.end())
          return std::string(text);
      }
    }
  } else if (!added.empty()) {
    place = InNewSection;
    addAt = last;
  }

  Rewrite out(account);
  const auto putAdded = [&](std::size_t at) {
    if (at != addAt) return;
    // A block open into the place (one that runs to the end, or one that the line with the half
    // character closes) is closed first, so that what is added is read.
    if (at > 0 && account.lines[at - 1].openAtEnd) out.Add("*/");
    if (place == InNewSection) out.Add("[" + std::string(section) + "]");
    for (const auto& [key, written] : added) out.Add(key + "=" + written);
  };
  for (std::size_t i = 0; i < count; ++i) {
    putAdded(i);
    if (!removed[i]) out.Put(textOf(i), account.lines[i].End());
  }
  putAdded(count);
  return out.Text(last == count || !removed[last]);
}

std::string SetValue(std::string_view text, std::string_view section, std::string_view key, const char* value,
                     std::string* why) {
  std::optional<std::string> v;
  if (value) v = value;
  return SetValues(text, section, {{std::string(key), v}}, why);
}

std::string DeleteSection(std::string_view text, std::string_view section) {
  const Account account = TakeAccount(text);
  const int header = account.FindSection(section);
  if (header < 0) return std::string(text);
  const std::vector<int> region = account.Region(header);
  const auto first = static_cast<std::size_t>(header);
  const auto lastGone = static_cast<std::size_t>(region.empty() ? header : region.back());
  Rewrite out(account);
  for (std::size_t i = 0; i < account.lines.size(); ++i) {
    const Line& line = account.lines[i];
    if (i < first || i > lastGone) {
      out.Put(line.text, line.End());
      continue;
    }
    // What ends a block in front of the header stays, and so does a block that the removed lines
    // leave open: the lines after them stay read as they were.
    if (i == first && line.from > 0) out.Put(line.text.view().substr(0, line.from), line.End());
    if (i == lastGone && line.openAtEnd) out.Put("/*", line.ending == Line::NoEnd ? "" : out.End());
  }
  return out.Text(lastGone + 1 < account.lines.size() || account.tail.empty());
}

}  // namespace velto::ini
