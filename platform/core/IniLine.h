// The one reading of a line of an .ini/.inf text, shared by the account and by the writers' check
// of what they write: what a line reads as, and the bytes no text holds. Pure code; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "IniAccount.h"

namespace velto::ini {

// A blank every reader drops at the ends of a name or value.
bool IsBlank(char c);

// s without the blanks at its ends.
std::string_view Trim(std::string_view s);

// The hex digit of the low four bits of v.
char HexDigit(unsigned v);

// Where the first byte (or, in a UTF-16 text, the first unit) that no text holds stands, or npos.
std::size_t NoTextAt(std::string_view s, Encoding encoding);

// The byte at s[i] (a no-text byte, or a lone surrogate), named for a user.
std::string NoTextName(std::string_view s, std::size_t i);

// Why a line holding the byte at s[i] is not taken.
std::string NoTextWhy(std::string_view s, std::size_t i);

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
void Classify(std::string_view text, bool commentBefore, Reading& r);

// Bytes no text holds make no header, key or comment of a line, but leave its blocks and the
// section it ends as they were read.
void TakeNoText(std::string_view text, Encoding encoding, Reading& r);

// A line from pos on, where no block is open (commentBefore: one ended just in front of pos).
Reading ReadLine(std::string_view text, std::size_t pos, bool commentBefore, Encoding encoding);

}  // namespace velto::ini
