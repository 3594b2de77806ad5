#include "IniFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CaseInsensitive.h"
#include "StoredFile.h"
#include "Utf8Bom.h"

namespace fs = std::filesystem;
using velto::EqualNoCase;
using velto::LowerAscii;

namespace {

constexpr std::size_t kMaxValueChars = 4095;

std::string Trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// One line of the file without its terminator, and the terminator as it was.
struct Line {
  std::string text;
  std::string eol;
};

// A byte-order mark in front of the first line is no part of it (WriteStrings puts it back).
std::vector<Line> SplitLines(const std::string& data) {
  std::vector<Line> lines;
  std::size_t pos = velto::Utf8BomSize(data);
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    Line line;
    if (nl == std::string::npos) {
      line.text = data.substr(pos);
      pos = data.size();
    } else {
      line.text = data.substr(pos, nl - pos);
      line.eol = "\n";
      pos = nl + 1;
    }
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.eol = "\r" + line.eol;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The section name of a header line as the profile functions see it ("[ name ] ; note" -> "name"),
// or false when the line is no header. A ';' before the '[' makes the line a comment.
bool ProfileSectionName(const std::string& text, std::string& name) {
  std::string t = Trim(text);
  if (t.empty() || t[0] != '[') return false;
  std::size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

// A key line as the profile functions see it; comment and blank lines are none.
bool ProfileKey(const std::string& text, std::string& key, std::string& value) {
  std::string t = Trim(text);
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  std::size_t eq = t.find('=');
  if (eq == std::string::npos) {
    key = t;
    value.clear();
  } else {
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
  }
  return !key.empty();
}

// A line that names a section in brackets but that no operation takes for its header (see
// CIniFile::Layout::Stray). A ';' or '=' before the '[' makes it a comment or a key instead.
bool StrayHeader(const std::string& text, CIniFile::Layout::Stray& stray) {
  const std::string t = Trim(text);
  const std::size_t open = t.find('[');
  if (open == std::string::npos || t[0] == ';') return false;
  const std::size_t close = t.find(']', open);
  if (open == 0) {
    if (close != std::string::npos) return false;  // a header
    stray.name = Trim(t.substr(1));
    stray.before.clear();
    return true;
  }
  if (close == std::string::npos || t.find_first_of("=;") < open) return false;
  stray.name = Trim(t.substr(open + 1, close - open - 1));
  stray.before = t.substr(0, open);
  return true;
}

// The sections as every operation finds them. The value look-up, the key scan and the writer all
// find their header here, so that keys never come from one section and their values from another:
// a header is a line "[name]" outside "/* ... */" blocks. A block ends at the first "*/" after its
// "/*", on the same line or a later one; a header may follow it on the line where it ends, and a
// block opened behind a header does not hide that header.
CIniFile::Layout ScanLayout(const std::vector<Line>& lines) {
  CIniFile::Layout layout;
  bool inComment = false;
  std::vector<CIniFile::Layout::Header> inOpenBlock;  // headers since the "/*" of the open block
  int stray = -1;                                     // the stray header the lines now follow
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    const std::string& text = lines[i].text;
    std::size_t from = 0;
    std::string name;
    if (inComment) {
      const std::size_t end = text.find("*/");
      if (end == std::string::npos) {
        if (ProfileSectionName(text, name)) inOpenBlock.push_back({i + 1, name});
        continue;
      }
      inComment = false;
      inOpenBlock.clear();
      from = end + 2;
    } else if (const std::size_t open = text.find("/*"); open != std::string::npos) {
      const std::size_t end = text.find("*/", open);
      if (end == std::string::npos) {
        inComment = true;
        layout.openComment = i + 1;
      } else if (Trim(text.substr(0, open)).empty()) {
        from = end + 2;
      }
    }
    const std::string rest = text.substr(from);
    CIniFile::Layout::Stray found;
    std::string key, value;
    if (ProfileSectionName(rest, name)) {
      layout.headers.push_back({i + 1, name});
      stray = -1;
    } else if (StrayHeader(rest, found)) {
      found.line = i + 1;
      found.text = text;
      layout.strays.push_back(std::move(found));
      stray = static_cast<int>(layout.strays.size()) - 1;
    } else if (stray >= 0 && rest.find('=') != std::string::npos && ProfileKey(rest, key, value)) {
      layout.strays[static_cast<std::size_t>(stray)].keyLines.push_back(i + 1);
    }
  }
  if (inComment)
    layout.hidden = std::move(inOpenBlock);
  else
    layout.openComment = 0;
  return layout;
}

// Where the first header of a section stands (line index, -1 when absent), and whether the file
// ends inside a block, so that a header added at its end would be hidden.
struct SectionHeader {
  int line = -1;
  bool endsInComment = false;
};

SectionHeader FindSectionHeader(const std::vector<Line>& lines, const std::string& section) {
  const CIniFile::Layout layout = ScanLayout(lines);
  SectionHeader header;
  header.endsInComment = layout.openComment > 0;
  for (const CIniFile::Layout::Header& h : layout.headers) {
    if (EqualNoCase(h.name, section)) {
      header.line = h.line - 1;
      break;
    }
  }
  return header;
}

// Where a section sits in the file: its header line, the line after which a new key goes, and
// the line of each key (the first of equal keys). Only the first section of a name counts.
struct SectionIndex {
  int sectionLine = -1;
  int lastContentLine = -1;
  bool endsInComment = false;
  std::map<std::string, int, velto::LessNoCase> keyLines;
};

SectionIndex IndexSection(const std::vector<Line>& lines, const std::string& section) {
  SectionIndex index;
  const SectionHeader header = FindSectionHeader(lines, section);
  index.endsInComment = header.endsInComment;
  if (header.line < 0) return index;
  index.sectionLine = index.lastContentLine = header.line;
  for (int i = header.line + 1; i < static_cast<int>(lines.size()); ++i) {
    std::string name;
    if (ProfileSectionName(lines[i].text, name)) break;
    if (!Trim(lines[i].text).empty()) index.lastContentLine = i;
    std::string k, v;
    if (ProfileKey(lines[i].text, k, v)) index.keyLines.emplace(k, i);
  }
  return index;
}

// A value as GetString gives it: quotes around it removed, cut to the longest value.
std::string CleanValue(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  if (value.size() > kMaxValueChars) value.resize(kMaxValueChars);
  return value;
}

std::string Eol(const std::vector<Line>& lines) {
  for (const Line& l : lines)
    if (!l.eol.empty()) return l.eol;
  return "\n";
}

std::string Join(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) out += l.text + l.eol;
  return out;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

bool ReadLines(const std::string& path, std::vector<Line>& lines) {
  std::string data;
  if (!velto::ReadWholeFile(velto::ResolvePathNoCase(path), data)) return false;
  lines = SplitLines(data);
  return true;
}

bool ReadValue(const std::string& path, const std::string& section, const std::string& key, std::string& value) {
  std::vector<Line> lines;
  if (!ReadLines(path, lines)) return false;
  SectionIndex index = IndexSection(lines, section);
  auto it = index.keyLines.find(key);
  if (it == index.keyLines.end()) return false;
  std::string k;
  ProfileKey(lines[it->second].text, k, value);
  value = CleanValue(value);
  return true;
}

// The end of a section for the key scan: a line with a '[', a ']' after it and no ';' before it.
bool ScanIsHeader(const std::string& text) {
  std::size_t open = text.find('[');
  if (open == std::string::npos) return false;
  if (text.find(']', open + 1) == std::string::npos) return false;
  return text.find(';') >= open;
}

}  // namespace

namespace velto {

bool LessNoCase::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = LowerAscii(a[i]);
    const char y = LowerAscii(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

int ProfileInt(const std::string& value, int defaultValue) {
  if (value.empty()) return defaultValue;
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  long long n = 0;
  while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]))) {
    n = n * 10 + (value[i++] - '0');
    if (n > 0xFFFFFFFFLL) n = 0xFFFFFFFFLL;  // saturate; the low 32 bits are what is returned
  }
  if (negative) n = -n;
  return static_cast<int>(static_cast<unsigned int>(n));
}

std::string ResolvePathNoCase(const std::string& path) {
  std::error_code ec;
  if (path.empty() || fs::exists(path, ec)) return path;
  fs::path p(path);
  fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  std::string wanted = p.filename().string();
  std::vector<std::string> matches;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (EqualNoCase(name, wanted)) matches.push_back(name);
  }
  if (matches.empty()) return path;
  std::sort(matches.begin(), matches.end());
  return (dir / matches.front()).string();
}

bool ReadWholeFile(const std::string& path, std::string& data) {
  StoredRead read = ReadStoredFile(path);
  if (!read.ok()) return false;
  data = std::move(read.data);
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error) {
  return WriteStoredFile(path, data, error);
}

}  // namespace velto

CIniFile::CIniFile() = default;
CIniFile::CIniFile(const std::string& path) : m_strFileName(path) {}
CIniFile::~CIniFile() = default;

void CIniFile::SetFileName(const std::string& path) { m_strFileName = path; }

BOOL CIniFile::WriteString(const std::string& section, const std::string& key, const std::string& text) {
  return WriteStrings(section, {{key, text}});
}

BOOL CIniFile::WriteStrings(const std::string& section,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
  if (m_strFileName.empty()) return FALSE;
  // A line break would split the entry into lines that mean something else when read back.
  if (section.empty() || HasLineBreak(section) || section.find(']') != std::string::npos) return FALSE;
  std::string path = velto::ResolvePathNoCase(m_strFileName);
  std::string data;
  std::error_code ec;
  if (fs::exists(path, ec) && !velto::ReadWholeFile(path, data)) return FALSE;
  std::vector<Line> lines = SplitLines(data);
  std::string eol = Eol(lines);
  if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = eol;
  bool allTaken = true;
  bool changed = false;
  // The section is indexed once: a key per scan of the file made a table of n keys cost n^2.
  SectionIndex index = IndexSection(lines, section);
  std::vector<Line> added;  // new keys, in order, for the end of the section
  std::map<std::string, std::size_t, velto::LessNoCase> addedKeys;
  for (const auto& [key, text] : entries) {
    if (key.empty() || HasLineBreak(key) || HasLineBreak(text) || key.find('=') != std::string::npos) {
      allTaken = false;
      continue;
    }
    changed = true;
    if (auto it = index.keyLines.find(key); it != index.keyLines.end()) {
      // The key keeps its spelling and position; only its value changes.
      std::string& t = lines[it->second].text;
      std::size_t eq = t.find('=');
      t = Trim(eq == std::string::npos ? t : t.substr(0, eq)) + "=" + text;
    } else if (auto a = addedKeys.find(key); a != addedKeys.end()) {
      std::string& t = added[a->second].text;
      t = t.substr(0, t.find('=')) + "=" + text;
    } else {
      addedKeys.emplace(key, added.size());
      added.push_back(Line{key + "=" + text, eol});
    }
  }
  if (!added.empty()) {
    if (index.sectionLine >= 0) {
      lines.insert(lines.begin() + index.lastContentLine + 1, added.begin(), added.end());
    } else {
      if (index.endsInComment) lines.push_back(Line{"*/", eol});
      lines.push_back(Line{"[" + section + "]", eol});
      lines.insert(lines.end(), added.begin(), added.end());
    }
  }
  // A write that changes no byte leaves the file (and the disk) alone.
  if (changed) {
    std::string out = data.substr(0, velto::Utf8BomSize(data)) + Join(lines);
    if (out != data && !velto::WriteFileAtomically(path, out)) return FALSE;
  }
  return allTaken ? TRUE : FALSE;
}

BOOL CIniFile::WriteInts(const std::string& section, const std::vector<std::pair<std::string, int>>& entries) {
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(entries.size());
  for (const auto& [key, value] : entries) texts.emplace_back(key, std::to_string(value));
  return WriteStrings(section, texts);
}

BOOL CIniFile::WriteInt(const std::string& section, const std::string& key, int value) {
  if (m_strFileName.empty()) return FALSE;
  return WriteString(section, key, std::to_string(value));
}

int CIniFile::GetInt(const std::string& section, const std::string& key, int defaultValue) {
  if (m_strFileName.empty()) return 0;
  std::string value;
  if (!ReadValue(m_strFileName, section, key, value)) return defaultValue;
  return velto::ProfileInt(value, defaultValue);
}

std::string CIniFile::GetString(const std::string& section, const std::string& key, const char* defaultText) {
  if (m_strFileName.empty()) return {};
  std::string value;
  if (ReadValue(m_strFileName, section, key, value)) return value;
  return defaultText ? std::string(defaultText) : std::string();
}

BOOL CIniFile::WriteBinary(const std::string& section, const std::string& key, const BYTE* bytes, UINT count) {
  if (m_strFileName.empty()) return FALSE;
  std::string text;
  text.reserve(count * 2);
  for (UINT i = 0; i < count; ++i) {
    text += static_cast<char>('A' + (bytes[i] & 0x0F));
    text += static_cast<char>('A' + (bytes[i] >> 4));
  }
  return WriteString(section, key, text);
}

BOOL CIniFile::GetBinary(const std::string& section, const std::string& key, std::vector<BYTE>& out) {
  out.clear();
  if (m_strFileName.empty()) return FALSE;
  std::string text = GetString(section, key);
  if (text.empty()) return FALSE;
  std::size_t count = text.size() / 2;
  out.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    int lo = static_cast<unsigned char>(text[2 * k]) - 'A';
    int hi = static_cast<unsigned char>(text[2 * k + 1]) - 'A';
    out[k] = static_cast<BYTE>((lo + 16 * hi) & 0xFF);
  }
  return TRUE;
}

int CIniFile::GetKeyName(const std::string& section, int index, std::string& name) {
  if (m_strFileName.empty()) return 2;
  if (index < 0) return 1;
  const std::vector<KeyLine> lines = GetKeyLines(section);
  if (static_cast<std::size_t>(index) >= lines.size()) return 2;
  const KeyLine& line = lines[static_cast<std::size_t>(index)];
  if (line.result == 0) name = line.name;
  return line.result;
}

std::vector<CIniFile::KeyLine> CIniFile::GetKeyLines(const std::string& section, SectionsRead sections) {
  std::vector<KeyLine> out;
  std::vector<Line> lines;
  if (m_strFileName.empty() || !ReadLines(m_strFileName, lines)) return out;
  for (const Layout::Header& header : ScanLayout(lines).headers) {
    if (!EqualNoCase(header.name, section)) continue;
    // header.line counts from 1, so it is the index of the line after the header.
    for (auto i = static_cast<std::size_t>(header.line); i < lines.size() && !ScanIsHeader(lines[i].text); ++i) {
      KeyLine key;
      if (std::size_t eq = lines[i].text.find('='); eq != std::string::npos) {
        key.name = Trim(lines[i].text.substr(0, eq));
        key.result = key.name.empty() ? 1 : 0;
        key.value = CleanValue(Trim(lines[i].text.substr(eq + 1)));
      }
      key.text = lines[i].text;
      key.line = static_cast<int>(i) + 1;
      out.push_back(std::move(key));
    }
    if (sections == FirstSection) break;
  }
  return out;
}

std::vector<std::string> CIniFile::GetKeyNames(const std::string& section) {
  std::vector<std::string> names;
  for (KeyLine& line : GetKeyLines(section))
    if (line.result == 0) names.push_back(std::move(line.name));
  return names;
}

CIniFile::SectionValues CIniFile::GetSectionValues(const std::string& section) {
  SectionValues values;
  std::vector<Line> lines;
  if (m_strFileName.empty() || !ReadLines(m_strFileName, lines)) return values;
  const SectionIndex index = IndexSection(lines, section);
  for (const auto& [key, at] : index.keyLines) {
    std::string k, value;
    ProfileKey(lines[at].text, k, value);
    values.emplace(key, CleanValue(value));
  }
  return values;
}

CIniFile::Layout CIniFile::GetLayout() {
  std::vector<Line> lines;
  if (m_strFileName.empty() || !ReadLines(m_strFileName, lines)) return {};
  return ScanLayout(lines);
}
