// Byte strings written as hex text ("FA 01 02"), so a test states the wire bytes as it would in a
// protocol trace. Pure code.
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

}  // namespace velto_test
