// The one reading of an .ini or .inf text that every reader and writer of such files shares (the
// settings files of every program through CIniFile, the private-profile functions, the setting
// catalogue, driver install files): an account of every line, each in exactly one class, so that
// no two of them can disagree about where a comment or a section ends. Pure code on strings; any
// thread.
//
// The rules:
// - Line ends are LF, CRLF and a CR alone (old editors); each line keeps its own end when the text
//   is rewritten, and a line a writer adds takes the first end the text has ("\n" when none).
// - Encoding: a text that starts with a UTF-16 byte-order mark (FF FE little-endian, as a Windows
//   editor saves "Unicode"; FE FF big-endian) is read as the characters it holds, and every rewrite
//   writes it back in its encoding with its mark, each line it does not change byte for byte. Any
//   other text is read as its bytes are (UTF-8 or the ANSI code page); a UTF-8 byte-order mark at
//   the very start is read past and kept in front of a rewritten text. UTF-16 without a mark is not
//   guessed: its NUL bytes make its lines untaken (below).
// - Text: a line that holds a byte no text holds (a control byte other than tab, VT, FF, CR and LF:
//   NUL, the Ctrl-Z a DOS copy leaves at the end, the ESC of a pasted colour code; DEL 0x7F), or in
//   a UTF-16 text a unit that is no character (a lone surrogate, an odd last byte), is untaken,
//   whatever else it holds, with the byte named. Its "/*" and "*/" still open and close blocks as on
//   any other line, so a stray byte costs its own line and changes the reading of no other. When it
//   would otherwise have named a section in brackets, it ends the section above as any untaken
//   bracket line does.
// - A comment is a line whose first non-blank is ';' or '#', or a line inside a "/* ... */" block.
//   A block opens at a "/*" that stands first on a line, behind a section header, or in text that
//   is no key (a "/*" inside a key's value is part of the value), and ends at the first "*/" after
//   it; a header or key may follow the "*/" on the line where the block ends.
// - A section header is "[name]" as the first non-blank, with nothing after the ']' but blanks, a
//   ';' or '#' comment or a block comment. Names match without regard to ASCII letter case and the
//   blanks around them; the first section of a name is the one looked up and written.
// - A key line is one whose first non-blank is not '[' and that has '=' with a non-empty name before
//   the first '=', whatever brackets its name or value hold ("Note[1]=x"); it belongs to the section
//   whose header is the last one above it. The first of equal keys in a section is the one looked
//   up and written.
// - Any other line is untaken, with the reason: text after a header's ']', a '[' without ']', text
//   before a '[', text without '=', '=' with no name, or any line after a "/*" that no "*/" closes.
//   An untaken line that names a section in brackets (and holds no '=') ends the section above it:
//   the keys after it belong to no section (none of them is read as a key of the section above, or
//   of the one it names).
// - A writer writes only what the reader reads back: WriteRefusal is the one judge of a section,
//   key and value, and every writer (SetValues here, CIniFile, the private-profile functions) asks
//   it and leaves out what it refuses.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CaseInsensitive.h"

namespace velto::ini {

// Longest value GetString gives; a longer one is read back cut.
constexpr std::size_t kMaxValueChars = 4095;

// A piece of the text of an account (a line, a name, a value, a reason), kept by the account: reads
// like a std::string_view and gives a std::string wherever one is asked for. One pointer wide (its
// length stands in front of its bytes), so that an account of millions of lines stays small.
class Piece {
 public:
  Piece() = default;
  const char* data() const { return m_at ? m_at + sizeof(std::uint32_t) : ""; }
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }
  operator std::string() const { return std::string(view()); }

  friend bool operator==(Piece a, Piece b) { return a.view() == b.view(); }
  friend bool operator==(Piece a, std::string_view b) { return a.view() == b; }
  friend std::string operator+(std::string a, Piece b) { return a.append(b.view()); }
  friend std::string operator+(Piece a, std::string_view b) { return std::string(a.view()).append(b); }
  friend std::string operator+(Piece a, Piece b) { return std::string(a.view()).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& out, Piece piece);

 private:
  friend class PieceStore;
  explicit Piece(const char* at) : m_at(at) {}
  const char* m_at = nullptr;  // the length, then the bytes; null for the empty piece
};

// How the text was encoded, and is encoded again by every rewrite.
enum class Encoding : std::uint8_t {
  Utf8,     // the bytes as they are: UTF-8 (with or without its mark) or the ANSI code page
  Utf16Le,  // UTF-16 little-endian, after its mark FF FE
  Utf16Be,  // UTF-16 big-endian, after its mark FE FF
};

struct Line {
  enum Kind : std::uint8_t { Blank, Comment, Header, Key, Untaken };
  enum Ending : std::uint8_t { NoEnd, Lf, CrLf, Cr };
  Piece text;   // without its end; the text as UTF-8 for a UTF-16 account
  Piece name;   // Header: the section name; Key: the key name (blanks around dropped)
  Piece value;  // Key: the value as written, blanks around dropped, quotes kept
  Piece why;    // Untaken: why, as a phrase for the user
  int number = 0;  // from 1; the byte-order mark is no line
  // The header (or untaken bracket line) whose region the line is in, as an index into the lines;
  // the line's own index for a header or bracket line; -1 above the first of them.
  int owner = -1;
  std::uint32_t from = 0;  // where the header or key starts in text (after a block that ends on the line)
  Kind kind = Blank;
  Ending ending = NoEnd;
  bool openAtEnd = false;  // a "/*" block is open at the end of the line
  // The last line of a UTF-16 text with an odd byte count: Account::tail, the half character,
  // belongs to it, and goes wherever the line goes (a rewrite that leaves the line out leaves it
  // out too, so that what is written reads back whole).
  bool halfChar = false;

  // "\n", "\r\n", "\r", or "" for a last line without one.
  std::string_view End() const;
};

struct Account {
  Encoding encoding = Encoding::Utf8;
  std::string bom;  // the byte-order mark in front of the first line as it stood, or empty
  std::vector<Line> lines;
  int openBlock = 0;  // the number of the line whose "/*" no "*/" closes; 0 when every block ends
  // An odd last byte of a UTF-16 text, half a character, held by the last line (Line::halfChar):
  // it stays the last byte of every rewrite that keeps that line (a writer puts what it adds in
  // front of the line).
  std::string tail;
  std::shared_ptr<const void> store;  // keeps the bytes of every piece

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
  // The text again, byte for byte as it was when nothing was changed; the half character only
  // while the line that holds it is still the last one.
  std::string Text() const;
  // A text in UTF-8 (without a mark) encoded as this account's text was, with its mark: for a
  // writer that makes a whole file anew in place of this one. A UTF-16 account writes a byte that
  // is no UTF-8 as U+FFFD.
  std::string Encode(std::string_view text) const;
};

Account TakeAccount(std::string_view text);

// A value without one pair of quotes around it, as the profile look-ups give it.
std::string Unquote(std::string value);

// Why [section] with a line key=value under it, as the writers write them, would not read back as
// exactly that section, key and value (same kinds of line, same names, and the value that GetString
// gives), or empty when it would. A key or value of nullopt is left out of the judgement (a section
// or key to delete). Names with blanks at their ends, a key name that starts with ';', '#', '[' or
// "/*" or holds '=', a section name that holds ']', line ends and bytes no text holds anywhere, and
// a value longer than kMaxValueChars are refused; so is text that is no UTF-8 for a UTF-16 file.
std::string WriteRefusal(std::string_view section, std::optional<std::string_view> key,
                         std::optional<std::string_view> value, Encoding encoding = Encoding::Utf8);
// The text a writer puts after the '=' for a value: the value itself, or the value in a pair of
// double quotes when a reader would otherwise drop blanks at its ends or a pair of quotes around it.
std::string ValueAsWritten(std::string_view value);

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
// is added at the end (after a "*/" when the text ends inside a block). Every other byte stays. An
// entry WriteRefusal refuses is left out, and why stands in *why (the first such reason; empty
// when every entry was written).
std::string SetValues(std::string_view text, std::string_view section,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& entries,
                      std::string* why = nullptr);
std::string SetValue(std::string_view text, std::string_view section, std::string_view key, const char* value,
                     std::string* why = nullptr);
// Removes the first section of that name, its header and every line of its region.
std::string DeleteSection(std::string_view text, std::string_view section);

}  // namespace velto::ini
