/*
 * Hex reads each whitespace-separated token as base 16; HexText writes two uppercase digits per
 * byte, with a space before every byte but the first.
 */
#include "HexBytes.h"

#include <cstdio>
#include <sstream>

namespace velto_test {

std::vector<BYTE> Hex(const std::string& text) {
  std::vector<BYTE> out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<BYTE>(std::stoul(byte, nullptr, 16)));
  return out;
}

std::string HexText(const BYTE* data, int length) {
  std::string out;
  char b[4];
  for (int i = 0; i < length; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
    out += b;
  }
  return out;
}

}  // namespace velto_test
