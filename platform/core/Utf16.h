// UTF-8 read one sequence at a time, and UTF-16 to UTF-8 and back for the texts that come as
// UTF-16: a settings file a Windows editor saved as
// "Unicode", a text of an archive (name.dat, model.dat, .rkc). Pure code; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace velto {

// What becomes of a lone surrogate (half of a pair without its other half), which is no character.
enum class LoneSurrogate {
  // The three bytes its code point would take in UTF-8 (ED A0..BF xx), which no UTF-8 text holds:
  // Utf8ToUtf16 gives the unit back, so a text that is written again loses nothing.
  Kept,
  Question,  // '?', for a text that is only read
};

// The units of bytes as UTF-8; a last odd byte is not read.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian, LoneSurrogate lone);
// UTF-8, with lone surrogates as Utf16ToUtf8 keeps them, as UTF-16 units; a byte that is no part
// of either becomes U+FFFD.
std::string Utf8ToUtf16(std::string_view text, bool bigEndian);
// The code point of the well-formed UTF-8 sequence at s[i] (no overlong form, nothing past
// U+10FFFF; kept lone surrogates pass when surrogates is true) and its length; a length of 0: no
// such sequence starts there.
std::pair<unsigned, std::size_t> Utf8At(std::string_view s, std::size_t i, bool surrogates);
// How many UTF-16 units Utf8ToUtf16 makes of text: two for a character outside the Basic
// Multilingual Plane, one for any other character and for each byte that is no part of one. A
// name's length as Windows counts it.
std::size_t Utf16Units(std::string_view text);
// Whether text is UTF-8: no byte outside a whole sequence, no overlong form, no surrogate.
bool IsUtf8(std::string_view text);
// Whether a lone surrogate that Utf16ToUtf8 kept starts at text[at].
inline bool IsKeptSurrogateAt(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xED &&
         static_cast<unsigned char>(text[at + 1]) >= 0xA0;
}

}  // namespace velto
