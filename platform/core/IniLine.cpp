#include "IniLine.h"

#include "Utf16.h"
#include "Utf8Bom.h"

namespace velto::ini {

namespace {

std::size_t SkipBlanks(std::string_view s, std::size_t pos) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
  return pos;
}

// A byte no text holds: a control byte other than tab, VT, FF and the line ends, or DEL.
bool IsNoTextByte(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\v' && c != '\f' && c != '\r' && c != '\n') || c == 0x7F;
}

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

}  // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

std::size_t NoTextAt(std::string_view s, Encoding encoding) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (IsNoTextByte(c)) return i;
    if (c == 0xED && encoding != Encoding::Utf8 && IsKeptSurrogateAt(s, i)) return i;
  }
  return std::string_view::npos;
}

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

void TakeNoText(std::string_view text, Encoding encoding, Reading& r) {
  r.noTextAt = NoTextAt(text, encoding);
  if (r.noTextAt == std::string_view::npos) return;
  r.kind = Line::Untaken;
  r.name = r.value = {};
  r.why = nullptr;
}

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

}  // namespace velto::ini
