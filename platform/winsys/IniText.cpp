/*
 * Parses ini text into one Line record per line and answers queries or edits on that vector. Every
 * public call splits the text afresh and uses FindSection to find the span of the first matching
 * section. Edits then rebuild the text with Join, so untouched lines keep their raw bytes. Rebuilt
 * text uses one line end for every line (CRLF if the text held any) and ends with it even when the
 * input did not.
 */
#include "IniText.h"

#include "Utf8Bom.h"

namespace velto::ini {

namespace {

struct Line {
  std::string raw;  // without the line end
  enum Kind { Other, Section, Key } kind = Other;
  std::string name;   // section or key name
  std::string value;  // key value
};

// Folding is ASCII-only; bytes outside A-Z, UTF-8 bytes included, compare exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Same(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<Line> Split(const std::string& text, std::string* eol) {
  std::vector<Line> lines;
  *eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  // Parsing starts past a leading UTF-8 byte-order mark, so a header on the first line is still
  // recognised.
  size_t pos = Utf8BomSize(text);
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line end runs to the end of the text. Text ending in '\n' yields no
    // extra empty line, since the loop stops at pos == size.
    if (end == std::string::npos) end = text.size();
    Line l;
    l.raw = text.substr(pos, end - pos);
    if (!l.raw.empty() && l.raw.back() == '\r') l.raw.pop_back();
    std::string t = Trim(l.raw);
    // A header's name runs to the first ']', or to the end of the line when there is none, so "[
    // Main ]x" names "Main".
    if (!t.empty() && t[0] == '[') {
      size_t close = t.find(']');
      l.kind = Line::Section;
      l.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else if (!t.empty() && t[0] != ';') {
      size_t eq = t.find('=');
      if (eq != std::string::npos) {
        l.kind = Line::Key;
        l.name = Trim(t.substr(0, eq));
        l.value = Trim(t.substr(eq + 1));
      }
    }
    lines.push_back(l);
    pos = end + 1;
  }
  return lines;
}

// The lines as text again, behind the byte-order mark the original text started with.
std::string Join(const std::string& original, const std::vector<Line>& lines, const std::string& eol) {
  std::string out = original.substr(0, Utf8BomSize(original));
  for (const Line& l : lines) {
    out += l.raw;
    out += eol;
  }
  return out;
}

// [begin, end) of the first section of that name (begin is its header); false when missing.
bool FindSection(const std::vector<Line>& lines, const std::string& section, size_t* begin, size_t* end) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == Line::Section && Same(lines[i].name, section)) {
      // The span ends at the next header of any name, so keys under a later header of the same
      // name are never seen by these calls.
      size_t j = i + 1;
      while (j < lines.size() && lines[j].kind != Line::Section) ++j;
      *begin = i;
      *end = j;
      return true;
    }
  }
  return false;
}

std::string Unquote(const std::string& v) {
  // Only a matching pair is removed: "\"x\"" gives x, while "\"x'" and a lone "\"" stay as they
  // are.
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::optional<std::string> GetValue(const std::string& text, const std::string& section, const std::string& key) {
  std::string eol;
  std::vector<Line> lines = Split(text, &eol);
  size_t b, e;
  if (!FindSection(lines, section, &b, &e)) return std::nullopt;
  for (size_t i = b + 1; i < e; ++i)
    if (lines[i].kind == Line::Key && Same(lines[i].name, Trim(key))) return Unquote(lines[i].value);
  return std::nullopt;
}

std::vector<std::string> Sections(const std::string& text) {
  std::string eol;
  std::vector<std::string> out;
  for (const Line& l : Split(text, &eol)) {
    if (l.kind != Line::Section) continue;
    bool dup = false;
    for (const auto& s : out) dup = dup || Same(s, l.name);
    if (!dup) out.push_back(l.name);
  }
  return out;
}

std::vector<std::string> Keys(const std::string& text, const std::string& section) {
  std::string eol;
  std::vector<Line> lines = Split(text, &eol);
  std::vector<std::string> out;
  size_t b, e;
  if (!FindSection(lines, section, &b, &e)) return out;
  for (size_t i = b + 1; i < e; ++i) {
    if (lines[i].kind != Line::Key) continue;
    bool dup = false;
    for (const auto& k : out) dup = dup || Same(k, lines[i].name);
    if (!dup) out.push_back(lines[i].name);
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text, const std::string& section) {
  std::string eol;
  std::vector<Line> lines = Split(text, &eol);
  std::vector<std::string> out;
  size_t b, e;
  if (!FindSection(lines, section, &b, &e)) return out;
  for (size_t i = b + 1; i < e; ++i) {
    std::string t = Trim(lines[i].raw);
    if (!t.empty() && t[0] != ';') out.push_back(t);
  }
  return out;
}

std::string SetValue(const std::string& text, const std::string& section, const std::string& key, const char* value) {
  std::string eol;
  std::vector<Line> lines = Split(text, &eol);
  std::string k = Trim(key);
  size_t b, e;
  if (!FindSection(lines, section, &b, &e)) {
    // Deleting from a missing section changes nothing and creates no header.
    if (!value) return text;
    Line header;
    header.raw = "[" + section + "]";
    header.kind = Line::Section;
    lines.push_back(header);
    b = lines.size() - 1;
    e = lines.size();
  }
  for (size_t i = b + 1; i < e; ++i) {
    if (lines[i].kind == Line::Key && Same(lines[i].name, k)) {
      if (value)
        lines[i].raw = lines[i].name + "=" + value;
      else
        lines.erase(lines.begin() + static_cast<long>(i));
      return Join(text, lines, eol);
    }
  }
  if (!value) return text;
  // New keys go after the section's last key, before trailing blank lines.
  size_t at = e;
  while (at > b + 1 && Trim(lines[at - 1].raw).empty()) --at;
  // Example: with "[A]", "x=1", "", "" before "[B]", the new line goes right after "x=1". In an
  // empty section it goes right after the header.
  Line l;
  l.raw = k + "=" + value;
  lines.insert(lines.begin() + static_cast<long>(at), l);
  return Join(text, lines, eol);
}

std::string DeleteSection(const std::string& text, const std::string& section) {
  std::string eol;
  std::vector<Line> lines = Split(text, &eol);
  size_t b, e;
  if (!FindSection(lines, section, &b, &e)) return text;
  // The header and everything up to the next header go, comments and blank lines included. Later
  // sections of the same name remain.
  lines.erase(lines.begin() + static_cast<long>(b), lines.begin() + static_cast<long>(e));
  return Join(text, lines, eol);
}

}  // namespace velto::ini
