/*
 * Turns a hive's key tree into its text form and back again. Serialize walks the tree with a stack
 * of its own, parents before children, and AppendKey and AppendValue write each header and value
 * line, choosing a readable form only when the bytes fit it and hex otherwise. Parse reads the
 * text line by line. For each header, it resolves the path one component at a time through a
 * ParseIndex, making keys that are missing, and it passes each value line through ParseValueLine
 * into the key of the latest header. The Key methods search their children linearly by
 * case-insensitive name, while ParseIndex gives Parse hashed lookups with the same matching.
 */
#include "HiveFormat.h"

#include <cstdio>
#include <unordered_map>

#include "Utf16.h"

namespace velto::hive {

namespace {

// Parse demands exactly this text as the first line that is neither blank nor a ';' comment;
// Serialize writes it first, then a blank line.
constexpr const char* kMagic = "Velto Registry Hive 1";
// Type codes with a readable form; any other code is written and read only as hex(type).
constexpr DWORD kRegSz = 1;
constexpr DWORD kRegExpandSz = 2;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;
constexpr DWORD kRegMultiSz = 7;

// Escapes so that ReadQuoted gives back the same bytes. Backslash, quote and the three common
// controls get short escapes, other bytes below 0x20 and 0x7F get \xHH, and bytes 0x80 and up pass
// through unchanged. Example: a tab then byte 0x01 becomes \t\x01.
void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Comma-separated two-digit lowercase bytes with no blanks: {0x01,0xAB} gives 01,ab. Empty data
// gives nothing at all, which ParseHexList reads back as empty.
void AppendHex(std::string& out, const std::vector<BYTE>& data) {
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", data[i]);
    out += buf;
  }
}

// A text stored with exactly one terminating zero and none inside.
bool IsPlainText(const std::vector<BYTE>& data) {
  if (data.empty() || data.back() != 0) return false;
  // Every byte but the last must be non-zero. "ab\0" passes; "a\0b\0" and empty data fail and are
  // then written as hex(1) instead.
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (data[i] == 0) return false;
  return true;
}

// A multi-string of non-empty entries, ending with two zeros.
bool SplitMulti(const std::vector<BYTE>& data, std::vector<std::string>* parts) {
  // Example: 61 00 62 00 00 gives {"a","b"}. The loop stops before the final zero, so the
  // second-to-last zero closes the last entry. Data of just 00 00 has no entry, so it fails and
  // falls back to hex(7).
  if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) return false;
  std::string cur;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0) {
      if (cur.empty()) return false;
      parts->push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  return !parts->empty();
}

// Takes the first form whose type and bytes agree, so that parsing the line rebuilds the same type
// and data. Anything else, such as a REG_DWORD that is not four bytes or text with an inner zero,
// falls through to hex(type).
void AppendValue(std::string& out, const Value& v) {
  if (v.name.empty())
    out += '@';
  else
    AppendQuoted(out, v.name);
  out += '=';
  std::vector<std::string> parts;
  if (v.type == kRegSz && IsPlainText(v.data)) {
    AppendQuoted(out, std::string(v.data.begin(), v.data.end() - 1));
  } else if (v.type == kRegExpandSz && IsPlainText(v.data)) {
    out += "expand:";
    AppendQuoted(out, std::string(v.data.begin(), v.data.end() - 1));
  } else if (v.type == kRegDword && v.data.size() == 4) {
    char buf[16];
    // Little-endian: bytes 0c 00 00 00 give dword:0000000c. The top byte is widened to DWORD
    // before its 24-bit shift so it lands in the unsigned high bits.
    DWORD d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    out += buf;
  } else if (v.type == kRegMultiSz && SplitMulti(v.data, &parts)) {
    out += "multi:";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) out += ',';
      AppendQuoted(out, parts[i]);
    }
  } else if (v.type == kRegBinary) {
    out += "hex:";
    AppendHex(out, v.data);
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    out += buf;
    AppendHex(out, v.data);
  }
  out += '\n';
}

// Each key is written as its header, its values and a closing blank line; an empty key still gets
// its header, so Parse makes it again.
void AppendKey(std::string& out, const Key& key, const std::string& path) {
  out += '[';
  out += path;
  out += "]\n";
  for (const Value& v : key.values) AppendValue(out, v);
  out += '\n';
}

// The keys and values a Parse has met, by their parent and their name without letter case: a
// hive of many keys or values is read in one pass, not with a scan of the siblings per line.
class ParseIndex {
 public:
  Key* FindKey(const Key& parent, const std::string& name) const {
    const auto it = m_keys.find(Slot(&parent, name));
    return it == m_keys.end() ? nullptr : it->second;
  }
  // Registers the new key, so that a later header naming it in any letter case finds it instead of
  // adding a second one.
  Key* AddKey(Key& parent, const std::string& name) {
    Key* key = parent.AddSubkey(name);
    m_keys.emplace(Slot(&parent, name), key);
    return key;
  }
  void SetValue(Key& key, Value value) {
    // The index keeps the value's position in key.values, which stays valid because Parse only
    // appends. A repeated name in any letter case replaces type and data but keeps the first
    // spelling and position.
    const auto [it, added] = m_values.emplace(Slot(&key, value.name), key.values.size());
    if (added) {
      key.values.push_back(std::move(value));
    } else {
      key.values[it->second].type = value.type;
      key.values[it->second].data = std::move(value.data);
    }
  }

 private:
  static std::string Slot(const Key* owner, const std::string& name) {
    // The owner's address as raw bytes, followed by the lowercased name. The same name under two
    // parents gives two slots, while "Ports" and "PORTS" under one parent share a slot.
    std::string slot(reinterpret_cast<const char*>(&owner), sizeof owner);
    for (char c : name) slot += LowerAscii(c);
    return slot;
  }
  std::unordered_map<std::string, Key*> m_keys;
  std::unordered_map<std::string, std::size_t> m_values;  // index into the key's values
};

// Reads a quoted text at text[*pos] (the opening quote); *pos ends after the closing quote.
bool ReadQuoted(const std::string& text, size_t* pos, std::string* out, std::string* why) {
  size_t i = *pos;
  if (i >= text.size() || text[i] != '"') {
    *why = "a quoted text expected";
    return false;
  }
  ++i;
  out->clear();
  while (i < text.size()) {
    char c = text[i++];
    if (c == '"') {
      *pos = i;
      return true;
    }
    if (c != '\\') {
      *out += c;
      continue;
    }
    // A backslash as the very last character leaves the loop and is reported as an unterminated
    // text.
    if (i >= text.size()) break;
    char e = text[i++];
    switch (e) {
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      // Exactly two hex digits of either case must follow: \x1F gives byte 0x1f, and \x1 at the
      // end of the text fails.
      case 'x': {
        if (i + 2 > text.size()) {
          *why = "a broken \\x escape";
          return false;
        }
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
          char h = LowerAscii(text[i + k]);
          v <<= 4;
          if (h >= '0' && h <= '9')
            v |= h - '0';
          else if (h >= 'a' && h <= 'f')
            v |= h - 'a' + 10;
          else {
            *why = "a broken \\x escape";
            return false;
          }
        }
        i += 2;
        *out += static_cast<char>(v);
        break;
      }
      default: *why = "an unknown escape"; return false;
    }
  }
  *why = "an unterminated quoted text";
  return false;
}

// An empty list is empty data. Otherwise each comma-separated item, after trimming blanks, must be
// one or two hex digits: " 1,ab" gives 01 ab, while "01,,02" or "123" fail.
bool ParseHexList(const std::string& s, std::vector<BYTE>* out, std::string* why) {
  out->clear();
  if (s.empty()) return true;
  size_t i = 0;
  while (true) {
    size_t j = s.find(',', i);
    std::string item = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
    // Blanks around items are tolerated for hand-edited files.
    size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
    item = a == std::string::npos ? "" : item.substr(a, b - a + 1);
    if (item.empty() || item.size() > 2) {
      *why = "a broken hex byte list";
      return false;
    }
    unsigned v = 0;
    for (char c : item) {
      c = LowerAscii(c);
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else {
        *why = "a broken hex byte list";
        return false;
      }
    }
    out->push_back(static_cast<BYTE>(v));
    if (j == std::string::npos) return true;
    i = j + 1;
  }
}

// One to eight hex digits, so the result always fits a DWORD: "c" gives 12, and nine digits fail.
bool ParseHexNumber(const std::string& s, DWORD* out) {
  if (s.empty() || s.size() > 8) return false;
  DWORD v = 0;
  for (char c : s) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return false;
    v = (v << 4) | static_cast<DWORD>(digit);
  }
  *out = v;
  return true;
}

// The stored form of a text is its bytes plus one terminating zero, which is what IsPlainText
// looks for when the value is written back.
std::vector<BYTE> TextBytes(const std::string& s) {
  std::vector<BYTE> d(s.begin(), s.end());
  d.push_back(0);
  return d;
}

// Parse passes only non-empty lines that start with '@' or '"'. The forms after '=' are tried in a
// fixed order, and the first prefix that matches decides.
bool ParseValueLine(const std::string& line, Value* v, std::string* why) {
  size_t pos = 0;
  if (line[0] == '@') {
    v->name.clear();
    pos = 1;
  } else if (!ReadQuoted(line, &pos, &v->name, why)) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') {
    *why = "'=' expected after the value name";
    return false;
  }
  ++pos;
  std::string rest = line.substr(pos);
  if (!rest.empty() && rest[0] == '"') {
    std::string s;
    size_t p = 0;
    if (!ReadQuoted(rest, &p, &s, why)) return false;
    if (p != rest.size()) {
      *why = "text after the closing quote";
      return false;
    }
    v->type = kRegSz;
    v->data = TextBytes(s);
    return true;
  }
  if (rest.rfind("expand:", 0) == 0) {
    std::string s;
    size_t p = 7;
    if (!ReadQuoted(rest, &p, &s, why)) return false;
    if (p != rest.size()) {
      *why = "text after the closing quote";
      return false;
    }
    v->type = kRegExpandSz;
    v->data = TextBytes(s);
    return true;
  }
  if (rest.rfind("multi:", 0) == 0) {
    size_t p = 6;
    v->type = kRegMultiSz;
    v->data.clear();
    while (true) {
      std::string s;
      if (!ReadQuoted(rest, &p, &s, why)) return false;
      // Each text gets its own zero and one more zero ends the list: multi:"a","b" stores 61 00 62
      // 00 00.
      v->data.insert(v->data.end(), s.begin(), s.end());
      v->data.push_back(0);
      if (p == rest.size()) break;
      if (rest[p] != ',') {
        *why = "',' expected between texts";
        return false;
      }
      ++p;
    }
    v->data.push_back(0);
    return true;
  }
  if (rest.rfind("dword:", 0) == 0) {
    DWORD d;
    if (!ParseHexNumber(rest.substr(6), &d)) {
      *why = "a broken dword";
      return false;
    }
    v->type = kRegDword;
    // Stored little-endian, the inverse of the decoding in AppendValue.
    v->data = {static_cast<BYTE>(d), static_cast<BYTE>(d >> 8), static_cast<BYTE>(d >> 16), static_cast<BYTE>(d >> 24)};
    return true;
  }
  if (rest.rfind("hex:", 0) == 0) {
    v->type = kRegBinary;
    return ParseHexList(rest.substr(4), &v->data, why);
  }
  if (rest.rfind("hex(", 0) == 0) {
    // The type between the parentheses is read as hex: "hex(7):61,00,00" gives type 7, and the
    // text after "):" is the byte list.
    size_t close = rest.find("):");
    DWORD t;
    if (close == std::string::npos || !ParseHexNumber(rest.substr(4, close - 4), &t)) {
      *why = "a broken hex(type)";
      return false;
    }
    v->type = t;
    return ParseHexList(rest.substr(close + 2), &v->data, why);
  }
  *why = "an unknown value form";
  return false;
}

}  // namespace

// Linear and case-insensitive; the first match wins.
Key* Key::FindSubkey(const std::string& n) const {
  for (const auto& k : subkeys)
    if (EqualNoCase(k->name, n)) return k.get();
  return nullptr;
}

Value* Key::FindValue(const std::string& n) {
  for (Value& v : values)
    if (EqualNoCase(v.name, n)) return &v;
  return nullptr;
}

Key* Key::AddSubkey(const std::string& n) {
  subkeys.push_back(std::make_unique<Key>());
  subkeys.back()->name = n;
  return subkeys.back().get();
}

// Removes the first match only; ~Key then takes apart the subtree that went with it.
bool Key::RemoveSubkey(const std::string& n) {
  for (auto it = subkeys.begin(); it != subkeys.end(); ++it) {
    if (EqualNoCase((*it)->name, n)) {
      subkeys.erase(it);
      return true;
    }
  }
  return false;
}

bool Key::RemoveValue(const std::string& n) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (EqualNoCase(it->name, n)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

// A value of that name in any letter case is overwritten and keeps its first spelling and
// position; otherwise a new value is appended at the end.
void Key::SetValue(const std::string& n, DWORD type, std::vector<BYTE> data) {
  if (Value* v = FindValue(n)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  values.push_back(Value{n, type, std::move(data)});
}

Key::~Key() {
  // Each key taken off the list gives up its own subkeys first, so none is destroyed with a
  // tree below it.
  std::vector<std::unique_ptr<Key>> doomed = std::move(subkeys);
  // The loop's key is destroyed at the end of each pass with an empty subkeys list, so each
  // destruction goes only one level deep, however deep the tree.
  while (!doomed.empty()) {
    std::unique_ptr<Key> key = std::move(doomed.back());
    doomed.pop_back();
    for (auto& sub : key->subkeys) doomed.push_back(std::move(sub));
    key->subkeys.clear();
  }
}

// Checks run in this order: empty, then length in UTF-16 units, then each byte. Bytes 0x80 and up
// pass, so UTF-8 names are accepted, and 0x7F is not treated as a control character here.
const char* KeyNameFault(const std::string& name) {
  if (name.empty()) return "an empty key name";
  if (Utf16Units(name) > kMaxKeyNameLength) return "a key name longer than 255 characters";
  for (unsigned char c : name) {
    if (c == '\\') return "a backslash in a key name";
    if (c < 0x20) return "a control character in a key name";
  }
  return nullptr;
}

const char* ValueNameFault(const std::string& name) {
  return Utf16Units(name) > kMaxValueNameLength ? "a value name longer than 16383 characters" : nullptr;
}

// stopAfter is checked before each key, so the text can run past it by up to one key's lines. With
// stopAfter 0, only the magic line and the root key are written.
std::string Serialize(const Key& root, const std::string& rootPath, std::size_t stopAfter) {
  std::string out = kMagic;
  out += "\n\n";
  // Parents before children, each key with its full path: a walk with a stack of its own.
  struct Level {
    const Key* key;
    std::size_t next;        // the subkey to write next
    std::size_t pathLength;  // of path while at this key
  };
  std::string path = rootPath;
  std::vector<Level> stack;
  AppendKey(out, root, path);
  stack.push_back({&root, 0, path.size()});
  while (!stack.empty() && out.size() <= stopAfter) {
    Level& top = stack.back();
    if (top.next == top.key->subkeys.size()) {
      stack.pop_back();
      // Cutting path back to the parent's length undoes the "\name" that was added for the key
      // just popped.
      if (!stack.empty()) path.resize(stack.back().pathLength);
      continue;
    }
    const Key& sub = *top.key->subkeys[top.next++];
    path += '\\';
    path += sub.name;
    AppendKey(out, sub, path);
    stack.push_back({&sub, 0, path.size()});
  }
  return out;
}

// root is cleared here and again by fail on any error, so a failed Parse never leaves a half-read
// tree.
bool Parse(const std::string& text, const std::string& rootPath, Key* root, std::string* error) {
  root->values.clear();
  root->subkeys.clear();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return true;

  Key* current = nullptr;
  ParseIndex index;
  bool sawMagic = false;
  size_t lineNo = 0, pos = 0;
  // pos ends one past the end after the last line. The breaks at end == text.size() stop the loop
  // after a final line that has no newline.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(lineNo) + ": " + why;
      root->values.clear();
      root->subkeys.clear();
      return false;
    };
    // Blank and comment lines are still counted, so the line number in a message matches the file.
    // A text of nothing but comments never meets the magic line and is refused after the loop.
    if (line.empty() || line[0] == ';') {
      if (end == text.size()) break;
      continue;
    }
    if (!sawMagic) {
      if (line != kMagic) return fail("not a registry hive (first line must be \"" + std::string(kMagic) + "\")");
      sawMagic = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') return fail("a key header must end with ']'");
      std::string path = line.substr(1, line.size() - 2);
      // The header must equal rootPath in any letter case, or continue it with a backslash. With
      // rootPath HKEY_CURRENT_USER, "[HKEY_CURRENT_USERX]" is refused, while
      // "[hkey_current_user\A]" becomes subkey A.
      if (path.size() < rootPath.size() || !EqualNoCase(path.substr(0, rootPath.size()), rootPath) ||
          (path.size() > rootPath.size() && path[rootPath.size()] != '\\'))
        return fail("the key lies outside " + rootPath);
      current = root;
      size_t p = rootPath.size();
      // p points at the backslash before each component: for [ROOT\A\B], A is read at depth 1 and
      // B at depth 2, and keys made by earlier headers are reused. A trailing backslash gives an
      // empty component, which KeyNameFault refuses.
      for (std::size_t depth = 1; p < path.size(); ++depth) {
        // Told before anything of it is built: a deeper key is no key of a hive.
        if (depth > kMaxKeyDepth) return fail("a key more than 512 levels below " + rootPath);
        size_t q = path.find('\\', p + 1);
        if (q == std::string::npos) q = path.size();
        std::string comp = path.substr(p + 1, q - p - 1);
        if (const char* fault = KeyNameFault(comp)) return fail(fault);
        Key* sub = index.FindKey(*current, comp);
        current = sub ? sub : index.AddKey(*current, comp);
        p = q;
      }
      continue;
    }
    // Values go to the key of the latest header; a header that names rootPath itself makes root
    // the current key.
    if (!current) return fail("a value before the first key header");
    if (line[0] != '@' && line[0] != '"') return fail("a value line must start with '\"' or '@'");
    Value v;
    std::string why;
    if (!ParseValueLine(line, &v, &why)) return fail(why);
    if (const char* fault = ValueNameFault(v.name)) return fail(fault);
    index.SetValue(*current, std::move(v));
    if (end == text.size()) break;
  }
  if (!sawMagic) {
    *error = "not a registry hive";
    return false;
  }
  return true;
}

}  // namespace velto::hive
