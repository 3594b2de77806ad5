#include "IniAccount.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CaseInsensitive.h"
#include "IniLine.h"
#include "Utf16.h"

namespace velto::ini {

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

std::string SectionRefusal(std::string_view section, Encoding encoding) {
  if (std::string why = NameRefusal("the section name", section, encoding); !why.empty()) return why;
  if (section.find(']') != std::string_view::npos) return "the section name holds \"]\", which ends a section header";
  // The line as written, read back by the one reading of a line.
  const std::string header = "[" + std::string(section) + "]";
  if (const Reading r = ReadLine(header, 0, false, encoding); r.kind != Line::Header || r.name != section)
    return "the section name would not read back as written";
  return {};
}

// WriteRefusal for a key and value under a section already let through.
std::string EntryRefusal(std::optional<std::string_view> key, std::optional<std::string_view> value,
                         Encoding encoding) {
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

}  // namespace

std::string WriteRefusal(std::string_view section, std::optional<std::string_view> key,
                         std::optional<std::string_view> value, Encoding encoding) {
  if (std::string why = SectionRefusal(section, encoding); !why.empty()) return why;
  return EntryRefusal(key, value, encoding);
}

std::string ValueAsWritten(std::string_view value) {
  const bool quote = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                        Unquote(std::string(value)).size() != value.size());
  return quote ? "\"" + std::string(value) + "\"" : std::string(value);
}

namespace {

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
  // The section is judged once for all the entries.
  if (std::string refusal = SectionRefusal(section, account.encoding); !refusal.empty() && !entries.empty()) {
    if (why) *why = refusal;
    return std::string(text);
  }
  for (const auto& [key, value] : entries) {
    std::optional<std::string_view> valueView;
    if (value) valueView = *value;
    if (std::string refusal = EntryRefusal(key, valueView, account.encoding); !refusal.empty()) {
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
