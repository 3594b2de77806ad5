#include "PrintableText.h"

#include <cstdio>

#include <QChar>

namespace {

// The code point of the well-formed UTF-8 sequence at text[i] (no overlong form, no surrogate,
// nothing past U+10FFFF) and its length in size; false for a byte that starts none.
bool DecodeUtf8At(const std::string& text, std::size_t i, char32_t& cp, std::size_t& size) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (text.size() - i < size) return false;
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  return cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Characters a reader of a log line cannot tell from a blank or from nothing, or that change how
// the rest of the line shows: spaces other than the plain one, line and paragraph separators,
// controls, format characters (zero-width ones, joiners, direction marks and overrides, the
// byte-order mark), code points with no character or a private one, and the characters Unicode
// says a reader may never see (variation selectors, fillers, tags).
bool IsHiddenCharacter(char32_t cp) {
  switch (QChar::category(cp)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned: return true;
    default: break;
  }
  return cp == 0x034F || cp == 0x115F || cp == 0x1160 || (cp >= 0x17B4 && cp <= 0x17B5) ||
         (cp >= 0x180B && cp <= 0x180F) || cp == 0x2800 || cp == 0x3164 || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         cp == 0xFFA0 || (cp >= 0xFFF0 && cp <= 0xFFF8) || (cp >= 0xE0000 && cp <= 0xE0FFF);
}

}  // namespace

std::string PrintableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char escape[16];
  for (std::size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    std::size_t size = 0;
    if (u == '\r' || u == '\n') {
      out += u == '\r' ? "\\r" : "\\n";
      ++i;
    } else if (u < 0x20 || u == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      out += escape;
      ++i;
    } else if (u < 0x80) {
      out += static_cast<char>(u);
      ++i;
    } else if (DecodeUtf8At(text, i, cp, size)) {
      if (IsHiddenCharacter(cp)) {
        std::snprintf(escape, sizeof escape, "<U+%04X>", static_cast<unsigned>(cp));
        out += escape;
      } else {
        out.append(text, i, size);
      }
      i += size;
    } else {
      // A byte of another code page, or of a sequence cut short: a log pane would show a
      // replacement mark or nothing.
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      out += escape;
      ++i;
    }
  }
  return out;
}
