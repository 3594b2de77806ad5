/*
 * Converts text between UTF-8 and UTF-16 byte strings. Utf8At is the one decoder and validator:
 * IsUtf8 calls it with surrogates refused, and EachUtf16Unit calls it with surrogates accepted, so
 * that a lone surrogate Utf16ToUtf8 kept as ED A0..BF xx turns back into its unit. Utf8ToUtf16 and
 * Utf16Units both walk EachUtf16Unit, so the count always equals the number of units the
 * conversion writes.
 */
#include "Utf16.h"

#include <utility>

namespace velto {

namespace {

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::pair<unsigned, std::size_t> Utf8At(std::string_view s, std::size_t i, bool surrogates) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  std::size_t n = 0;
  unsigned cp = 0;
  unsigned low = 0;
  // Lead bytes C0, C1 and F5..FF fall to the else branch. low is the smallest code point each
  // length may hold, checked below to refuse overlong forms such as E0 80 80.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, low = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, low = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, low = 0x10000;
  } else {
    return {0, 0};
  }
  // A sequence cut off by the end of s gives length 0 instead of reading past it; i itself must be
  // below s.size().
  if (i + n > s.size()) return {0, 0};
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = cp << 6 | (b & 0x3F);
  }
  // E.g. F4 90 80 80 decodes to 0x110000 and is refused; ED A0 80 (0xD800) passes only when
  // surrogates is true.
  if (cp < low || cp > 0x10FFFF || (!surrogates && cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, n};
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian, LoneSurrogate lone) {
  const auto unitAt = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<unsigned>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  };
  std::string out;
  out.reserve(bytes.size() / 2 + bytes.size() / 8);
  // Drops an odd last byte: 5 bytes give 4, two units.
  const std::size_t whole = bytes.size() & ~std::size_t{1};
  for (std::size_t i = 0; i < whole; i += 2) {
    unsigned unit = unitAt(i);
    // A high unit pairs only when a whole unit follows it; e.g. D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 2 < whole) {
      const unsigned low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // Left here are an unpaired high unit or a low unit on its own; with Kept they reach
    // AppendUtf8 unchanged.
    if (unit >= 0xD800 && unit <= 0xDFFF && lone == LoneSurrogate::Question) unit = '?';
    AppendUtf8(out, unit);
  }
  return out;
}

namespace {

// Each UTF-16 unit of text in turn, by the one rule the conversion and the count share.
template <class Put>
void EachUtf16Unit(std::string_view text, Put&& put) {
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, n] = Utf8At(text, i, true);
    // An undecodable byte becomes one U+FFFD and advances one byte, so the walk always moves
    // forward.
    if (n == 0) cp = 0xFFFD, n = 1;
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
    i += n;
  }
}

}  // namespace

std::string Utf8ToUtf16(std::string_view text, bool bigEndian) {
  std::string out;
  out.reserve(2 * text.size());
  EachUtf16Unit(text, [&](unsigned unit) {
    const char hi = static_cast<char>(unit >> 8);
    const char lo = static_cast<char>(unit & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  });
  return out;
}

// Same walk as Utf8ToUtf16, counting only, so the result is that output's size divided by 2.
std::size_t Utf16Units(std::string_view text) {
  std::size_t units = 0;
  EachUtf16Unit(text, [&](unsigned) { ++units; });
  return units;
}

// Surrogates are refused, so a text holding a kept lone surrogate is not UTF-8 here; empty text
// is.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8At(text, i, false).second;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace velto
