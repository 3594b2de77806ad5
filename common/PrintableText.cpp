#include "PrintableText.h"

#include <cstdio>

#include <QChar>

#include "Utf16.h"

namespace {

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
    } else if (const auto [cp, size] = velto::Utf8At(text, i, false); size > 0) {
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
