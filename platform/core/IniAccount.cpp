#include "IniAccount.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <unordered_map>

#include "CaseInsensitive.h"
#include "IniLine.h"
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
  // over and over as the vector grows. Each LF ends a line, and each CR not followed by one.
  std::size_t ends = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++ends;
  account.lines.reserve(ends + 1);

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
    last.halfChar = true;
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
  return Encode(body) + (!lines.empty() && lines.back().halfChar ? tail : std::string());
}

std::string Unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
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

}  // namespace velto::ini
