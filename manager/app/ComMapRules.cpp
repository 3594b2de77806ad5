#include "ComMapRules.h"

#include <cstdio>

#include <QChar>

#include "VeltoRecords.h"

namespace {

constexpr int kMaxChannel = 255;
constexpr int kMaxComNumber = 255;

// A decimal number from 1 to max written as the key writer writes it (no sign, no leading zero).
bool IsPlainNumber(const std::string& text, int max) {
  if (text.empty() || text.size() > 3 || text[0] == '0') return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n <= max;
}

// Why a key can never name a device channel; empty when it can.
std::string KeyRefusal(const std::string& key) {
  const std::size_t plus = key.find('+');
  if (plus == std::string::npos) return "the key is not a MAC text, '+' and a device channel";
  if (!IsComMapMac(key.substr(0, plus))) return "the MAC text is not six pairs of hex digits joined by '.'";
  if (!IsPlainNumber(key.substr(plus + 1), kMaxChannel)) return "the device channel is not a number from 1 to 255";
  return {};
}

// A value the profile functions read a number from: digits after an optional sign.
bool StartsWithNumber(const std::string& value) {
  const std::size_t digit = (!value.empty() && (value[0] == '+' || value[0] == '-')) ? 1 : 0;
  return digit < value.size() && value[digit] >= '0' && value[digit] <= '9';
}

}  // namespace

bool IsComMapMac(const std::string& mac) {
  // The length first: a zero byte inside the text would end the field check early.
  return mac.size() == 17 && velto::IsMacText(mac.c_str(), mac.size() + 1);
}

std::string CComMapRules::Refusal(const std::string& key, const std::string& value) {
  if (std::string why = KeyRefusal(key); !why.empty()) return why;
  if (!value.empty() && !StartsWithNumber(value))
    return "the COM number \"" + PrintableText(value) + "\" is not a number";
  return Refusal(key, velto::ProfileInt(value, 0));
}

std::string CComMapRules::Refusal(const std::string& key, int number) {
  if (std::string why = KeyRefusal(key); !why.empty()) return why;
  if (number < 0 || number > kMaxComNumber)
    return "the COM number " + std::to_string(number) + " is out of range (0 for none, 1 to 255)";
  if (auto earlier = m_keys.find(key); earlier != m_keys.end()) {
    if (*earlier == key) return "the same key stands earlier in the section";
    return "the same key stands earlier in the section (as " + *earlier + "; letter case does not count)";
  }
  if (number != 0 && !m_bMapToOne) {
    auto owner = m_owners.find(number);
    if (owner != m_owners.end()) return "COM" + std::to_string(number) + " is already mapped to " + owner->second;
    m_owners.emplace(number, key);
  }
  m_keys.insert(key);
  return {};
}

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
