#include "IniAccount.h"

#include <map>
#include <set>

#include "CaseInsensitive.h"
#include "Utf8Bom.h"

namespace velto::ini {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string Trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::size_t SkipBlanks(std::string_view s, std::size_t pos) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
  return pos;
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

// Reads the part of a line from line.from on (outside any block) into its class. Returns whether
// a block is open at the end of the line, and whether the line names a section in brackets
// without being its header.
struct Reading {
  bool openAtEnd = false;
  bool bracket = false;
};

Reading Classify(Line& line, bool commentBefore) {
  Reading r;
  const std::string_view text = line.text;
  const std::size_t from = line.from;
  const std::string_view rest = text.substr(from);
  const std::string trimmed = Trim(rest);
  if (trimmed.empty()) {
    line.kind = commentBefore ? Line::Comment : Line::Blank;
    return r;
  }
  const char first = trimmed.front();
  if (first == ';' || first == '#') {
    line.kind = Line::Comment;
    return r;
  }
  const std::size_t start = SkipBlanks(text, from);
  if (first == '[') {
    r.bracket = true;
    const std::size_t close = text.find(']', start);
    if (close == std::string_view::npos) {
      line.kind = Line::Untaken;
      line.why = "it has no \"]\"";
      // With '=' in it the line is more likely a key with a stray '[' than a header: the keys
      // after it stay in the section above.
      r.bracket = rest.find('=') == std::string_view::npos;
      r.openAtEnd = OpensBlock(text, start);
      return r;
    }
    bool skipped = false;
    const std::size_t after = SkipBlocks(text, close + 1, &skipped);
    if (after == std::string_view::npos || after == text.size() || text[after] == ';' || text[after] == '#') {
      line.kind = Line::Header;
      line.name = Trim(text.substr(start + 1, close - start - 1));
      r.bracket = false;
      r.openAtEnd = after == std::string_view::npos;
      return r;
    }
    line.kind = Line::Untaken;
    line.why = "text stands after its \"]\"";
    r.openAtEnd = OpensBlock(text, after);
    return r;
  }
  const std::size_t eq = rest.find('=');
  const std::size_t bracket = rest.find('[');
  if (eq != std::string_view::npos && (bracket == std::string_view::npos || bracket > eq)) {
    line.name = Trim(rest.substr(0, eq));
    if (line.name.empty()) {
      line.kind = Line::Untaken;
      line.why = "nothing stands before its \"=\", so it names no key";
      return r;
    }
    // A key's value is taken whole: a "/*" in it ("Devices=/dev/*") opens no block.
    line.kind = Line::Key;
    line.value = Trim(rest.substr(eq + 1));
    return r;
  }
  line.kind = Line::Untaken;
  if (bracket != std::string_view::npos) {
    r.bracket = true;
    line.why = OnlyByteOrderMarks(rest.substr(0, bracket))
                   ? "a byte-order mark stands before its \"[\" (one is read past only at the very start of the file), "
                     "so it is no section header"
                   : "text stands before its \"[\", so it is no section header";
  } else {
    line.why = "it has no \"=\", so it is neither a key nor a section header";
  }
  r.openAtEnd = OpensBlock(text, start);
  return r;
}

}  // namespace

Account TakeAccount(std::string_view text) {
  Account account;
  const std::size_t bom = Utf8BomSize(text);
  account.bom = std::string(text.substr(0, bom));
  std::size_t pos = bom;
  bool inBlock = false;
  int openedAt = 0;
  int owner = -1;
  std::vector<std::size_t> hidden;  // lines wholly inside the block that is open now
  while (pos < text.size()) {
    Line line;
    const std::size_t stop = text.find_first_of("\r\n", pos);
    if (stop == std::string_view::npos) {
      line.text = std::string(text.substr(pos));
      pos = text.size();
    } else {
      line.text = std::string(text.substr(pos, stop - pos));
      line.end = (text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n') ? "\r\n"
                                                                                          : std::string(1, text[stop]);
      pos = stop + line.end.size();
    }
    line.number = static_cast<int>(account.lines.size()) + 1;

    bool commentBefore = false;
    std::size_t from = 0;
    if (inBlock) {
      const std::size_t close = line.text.find("*/");
      if (close == std::string::npos) {
        line.kind = Line::Comment;
        line.openAtEnd = true;
        line.owner = owner;
        hidden.push_back(account.lines.size());
        account.lines.push_back(std::move(line));
        continue;
      }
      inBlock = false;
      hidden.clear();
      commentBefore = true;
      from = close + 2;
    }
    from = SkipBlocks(line.text, from, &commentBefore);
    if (from == std::string::npos) {
      line.kind = Line::Comment;
      line.from = line.text.size();
      line.openAtEnd = true;
    } else {
      line.from = from;
      const Reading r = Classify(line, commentBefore);
      line.openAtEnd = r.openAtEnd;
      if (line.kind == Line::Header || r.bracket) owner = static_cast<int>(account.lines.size());
    }
    if (line.openAtEnd) {
      inBlock = true;
      openedAt = line.number;
    }
    line.owner = owner;
    account.lines.push_back(std::move(line));
  }
  if (inBlock) {
    // A block that never ends hides the rest of the file: nothing in it is read, and each line in
    // it that would have meant something is named as such.
    account.openBlock = openedAt;
    for (std::size_t i : hidden) {
      Line& line = account.lines[i];
      Line plain;
      plain.text = line.text;
      Classify(plain, false);
      if (plain.kind == Line::Blank || plain.kind == Line::Comment) {
        line.kind = plain.kind;
        continue;
      }
      line.kind = Line::Untaken;
      line.why = "it stands after the \"/*\" of line " + std::to_string(openedAt) + ", which no \"*/\" closes";
    }
  }
  return account;
}

int Account::FindSection(std::string_view section) const {
  const std::string wanted = Trim(section);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == Line::Header && EqualNoCase(lines[i].name, wanted)) return static_cast<int>(i);
  return -1;
}

std::vector<int> Account::FindSections(std::string_view section) const {
  const std::string wanted = Trim(section);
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
  const std::string wanted = Trim(key);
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
    if (!line.end.empty()) return line.end;
  return "\n";
}

std::string Account::Text() const {
  std::string out = bom;
  for (const Line& line : lines) out += line.text + line.end;
  return out;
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
    return Trim(line.text.substr(line.from));
  });
}

std::string SetValues(std::string_view text, std::string_view section,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& entries) {
  Account account = TakeAccount(text);
  const std::string end = account.LineEnd();
  const int header = account.FindSection(section);
  // One look at the section for all the entries: a table of many keys is written in one pass.
  const Account::KeyIndex present = header >= 0 ? account.FirstKeys(header) : Account::KeyIndex{};
  std::vector<bool> removed(account.lines.size(), false);
  std::vector<std::pair<std::string, std::string>> added;  // new keys in order
  std::map<std::string, std::size_t, LessNoCase> addedAt;
  for (const auto& [rawKey, value] : entries) {
    const std::string key = Trim(rawKey);
    const auto found = present.find(key);
    const int at = found != present.end() ? found->second : -1;
    if (at >= 0 && !removed[static_cast<std::size_t>(at)]) {
      Line& line = account.lines[static_cast<std::size_t>(at)];
      if (value) {
        line.text = line.text.substr(0, line.from) + line.name + "=" + *value;
      } else if (line.from > 0) {
        line.text = line.text.substr(0, line.from);  // the "*/" that ends a block stays
      } else {
        removed[static_cast<std::size_t>(at)] = true;
      }
      continue;
    }
    if (auto a = addedAt.find(key); a != addedAt.end()) {
      if (value) added[a->second].second = *value;
      continue;
    }
    if (!value) continue;
    addedAt.emplace(key, added.size());
    added.emplace_back(key, *value);
  }

  std::vector<Line> out;
  std::size_t insertAfter = account.lines.size();  // no insertion inside the text
  if (!added.empty() && header >= 0) {
    insertAfter = static_cast<std::size_t>(header);
    for (int i : account.Region(header)) {
      const Line& line = account.lines[static_cast<std::size_t>(i)];
      if (!removed[static_cast<std::size_t>(i)] && !line.openAtEnd && !Trim(line.text).empty())
        insertAfter = static_cast<std::size_t>(i);
    }
    // A header that opens a block behind it cannot take keys on the lines after it.
    if (account.lines[insertAfter].openAtEnd) insertAfter = account.lines.size();
  }
  std::vector<Line> newLines;
  for (const auto& [key, value] : added) {
    Line line;
    line.text = key + "=" + value;
    line.end = end;
    newLines.push_back(std::move(line));
  }
  for (std::size_t i = 0; i < account.lines.size(); ++i) {
    if (!removed[i]) out.push_back(account.lines[i]);
    if (i == insertAfter) {
      if (out.back().end.empty()) out.back().end = end;
      out.insert(out.end(), newLines.begin(), newLines.end());
      newLines.clear();
    }
  }
  if (!newLines.empty()) {
    if (!out.empty() && out.back().end.empty()) out.back().end = end;
    Line line;
    line.end = end;
    if (account.openBlock > 0) {
      line.text = "*/";
      out.push_back(line);
    }
    line.text = "[" + std::string(section) + "]";
    out.push_back(line);
    out.insert(out.end(), newLines.begin(), newLines.end());
  }
  account.lines = std::move(out);
  return account.Text();
}

std::string SetValue(std::string_view text, std::string_view section, std::string_view key, const char* value) {
  std::optional<std::string> v;
  if (value) v = value;
  return SetValues(text, section, {{std::string(key), v}});
}

std::string DeleteSection(std::string_view text, std::string_view section) {
  Account account = TakeAccount(text);
  const int header = account.FindSection(section);
  if (header < 0) return std::string(text);
  std::vector<int> gone = account.Region(header);
  gone.insert(gone.begin(), header);
  Line& first = account.lines[static_cast<std::size_t>(header)];
  // What ends a block in front of the header stays, and so does a block that the removed lines
  // leave open: the lines after them stay read as they were.
  const bool keepFirst = first.from > 0;
  if (keepFirst) first.text = first.text.substr(0, first.from);
  const bool leftOpen = account.lines[static_cast<std::size_t>(gone.back())].openAtEnd;
  std::vector<Line> out;
  for (std::size_t i = 0; i < account.lines.size(); ++i) {
    const bool inGone = static_cast<int>(i) >= header && static_cast<int>(i) <= gone.back();
    if (!inGone || (keepFirst && static_cast<int>(i) == header)) out.push_back(account.lines[i]);
    if (static_cast<int>(i) == gone.back() && leftOpen) {
      Line open;
      open.text = "/*";
      open.end = account.lines[i].end.empty() ? "" : account.LineEnd();
      out.push_back(open);
    }
  }
  account.lines = std::move(out);
  return account.Text();
}

}  // namespace velto::ini
