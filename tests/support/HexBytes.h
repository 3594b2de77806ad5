// Byte strings written as hex text ("FA 01 02"), so a test states the wire bytes as it would in a
// protocol trace, and as UTF-16 text (u"[A]"), so a test states a file saved as "Unicode" as its
// editor shows it. Pure code.
#pragma once

#include <string>
#include <vector>

#include "WinTypes.h"

namespace velto_test {

// "FA 01 02" -> {0xFA, 0x01, 0x02}; whitespace separates the bytes.
std::vector<BYTE> Hex(const std::string& text);
// {0xFA, 0x01} -> "FA 01".
std::string HexText(const BYTE* data, int length);
inline std::string HexText(const std::vector<BYTE>& bytes) {
  return HexText(bytes.data(), static_cast<int>(bytes.size()));
}

// The bytes of UTF-16 units in either byte order, without a byte-order mark; units the test makes
// by hand (a lone surrogate) stay as they are.
inline std::string Utf16Bytes(const std::u16string& units, bool bigEndian) {
  std::string out;
  for (const char16_t u : units) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

}  // namespace velto_test
