// The one reading of an .ini or .inf text that every reader and writer of such files shares (the
// settings files of every program through CIniFile, the private-profile functions, the setting
// catalogue, driver install files): an account of every line, each in exactly one class, so that
// no two of them can disagree about where a comment or a section ends. Pure code on strings; any
// thread.
//
// The rules:
// - Line ends are LF, CRLF and a CR alone (old editors); each line keeps its own end when the text
//   is rewritten, and a line a writer adds takes the first end the text has ("\n" when none).
// - A UTF-8 byte-order mark at the very start is read past and kept in front of a rewritten text.
// - A comment is a line whose first non-blank is ';' or '#', or a line inside a "/* ... */" block.
//   A block opens at a "/*" that stands first on a line, behind a section header, or in text that
//   is no key (a "/*" inside a key's value is part of the value), and ends at the first "*/" after
//   it; a header or key may follow the "*/" on the line where the block ends.
// - A section header is "[name]" as the first non-blank, with nothing after the ']' but blanks, a
//   ';' or '#' comment or a block comment. Names match without regard to ASCII letter case and the
//   blanks around them; the first section of a name is the one looked up and written.
// - A key line has '=' with a non-empty name before it; it belongs to the section whose header is
//   the last one above it. The first of equal keys in a section is the one looked up and written.
// - Any other line is untaken, with the reason: text after a header's ']', a '[' without ']', text
//   before a '[', text without '=', '=' with no name, or any line after a "/*" that no "*/" closes.
//   An untaken line that names a section in brackets (and holds no '=') ends the section above it:
//   the keys after it belong to no section (none of them is read as a key of the section above, or
//   of the one it names).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CaseInsensitive.h"

namespace velto::ini {

struct Line {
  enum Kind { Blank, Comment, Header, Key, Untaken };
  Kind kind = Blank;
  int number = 0;        // from 1; the byte-order mark is no line
  std::string text;      // without its end
  std::string end;       // "\n", "\r\n", "\r", or "" for a last line without one
  std::size_t from = 0;  // where the header or key starts in text (after a block that ends on the line)
  std::string name;      // Header: the section name; Key: the key name (blanks around dropped)
  std::string value;     // Key: the value as written, blanks around dropped, quotes kept
  // The header (or untaken bracket line) whose region the line is in, as an index into the lines;
  // the line's own index for a header or bracket line; -1 above the first of them.
  int owner = -1;
  bool openAtEnd = false;  // a "/*" block is open at the end of the line
  std::string why;         // Untaken: why, as a phrase for the user
};

struct Account {
  std::string bom;  // the byte-order mark in front of the first line, or empty
  std::vector<Line> lines;
  int openBlock = 0;  // the number of the line whose "/*" no "*/" closes; 0 when every block ends

  // Index of the first header of that name, or -1.
  int FindSection(std::string_view section) const;
  // Indexes of every header of that name, in file order.
  std::vector<int> FindSections(std::string_view section) const;
  // Indexes of the lines under the header at index header, up to the next header or bracket line.
  std::vector<int> Region(int header) const;
  // Index of the first key line of that name under the header at index header, or -1.
  int FindKey(int header, std::string_view key) const;
  // The first key line of each name under the header at index header, by name: for a reader or
  // writer that looks up many keys of one section.
  using KeyIndex = std::map<std::string, int, LessNoCase>;
  KeyIndex FirstKeys(int header) const;
  // The first line end the text has, for lines a writer adds.
  std::string LineEnd() const;
  // The text again, byte for byte as it was when nothing was changed.
  std::string Text() const;
};

Account TakeAccount(std::string_view text);

// A value without one pair of quotes around it, as the profile look-ups give it.
std::string Unquote(std::string value);

// The value of the first key of that name in the first section of that name, unquoted.
std::optional<std::string> GetValue(std::string_view text, std::string_view section, std::string_view key);
// Section names in file order, each once.
std::vector<std::string> Sections(std::string_view text);
// Key names of the first section of that name in file order, each once.
std::vector<std::string> Keys(std::string_view text, std::string_view section);
// The key and untaken lines of the first section of that name, trimmed.
std::vector<std::string> Lines(std::string_view text, std::string_view section);

// Sets keys of the first section of that name in one rewrite (a value of nullopt deletes the
// key): a key present changes its own line only (its spelling, and any "*/" in front of it, kept);
// a new one goes after the last line of the section that is not inside a block; a missing section
// is added at the end (after a "*/" when the text ends inside a block). Every other byte stays.
std::string SetValues(std::string_view text, std::string_view section,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& entries);
std::string SetValue(std::string_view text, std::string_view section, std::string_view key, const char* value);
// Removes the first section of that name, its header and every line of its region.
std::string DeleteSection(std::string_view text, std::string_view section);

}  // namespace velto::ini
