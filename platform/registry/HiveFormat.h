// The in-memory tree of one registry hive and its text form (in the manner of a .reg export).
// Pure code: no files, no locks. Callers serialise access to a tree.
//
// Text form:
//   Velto Registry Hive 1
//   [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet]
//   "Text"="value"                  REG_SZ (with its one terminating zero)
//   @=dword:0000000c                REG_DWORD (four bytes; @ is the default value)
//   "Bin"=hex:01,02                 REG_BINARY
//   "Exp"=expand:"%SystemRoot%"     REG_EXPAND_SZ
//   "Ids"=multi:"a","b"             REG_MULTI_SZ
//   "Raw"=hex(7):61,00,00           any type and bytes that have no readable form
// Every key has its own header line, parents before children, in creation order; a key's
// values follow its header in creation order. Blank lines and lines starting with ';' are
// skipped. In quoted names and texts \\ \" \n \r \t and \xHH stand for themselves.
//
// Every tree, read or written, holds the limits below: Parse refuses text that breaks them, and
// the registry's calls refuse to make such a key. Nothing here recurses, so no file can exhaust
// a thread's stack.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "CaseInsensitive.h"
#include "WinTypes.h"

namespace velto::hive {

// Windows stops a key path at 512 levels below its hive's root, a key name at 255 characters and a
// value name at 16383. Characters are counted as Windows counts them, in UTF-16 units (Utf16Units:
// one that lies outside the Basic Multilingual Plane counts two), not in bytes of UTF-8.
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

// Why name cannot name a key (empty, too long, a backslash or a control character); null when it
// can.
const char* KeyNameFault(const std::string& name);
// Why name cannot name a value (too long); null when it can.
const char* ValueNameFault(const std::string& name);

struct Value {
  std::string name;  // "" is the default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct Key {
  Key() = default;
  // Takes the tree apart level by level, not by a destructor call per level.
  ~Key();
  Key(Key&&) = default;
  Key& operator=(Key&&) = default;

  std::string name;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Key>> subkeys;

  Key* FindSubkey(const std::string& name) const;
  Value* FindValue(const std::string& name);
  // Appends a new subkey (the caller checked that none of that name exists).
  Key* AddSubkey(const std::string& name);
  bool RemoveSubkey(const std::string& name);
  bool RemoveValue(const std::string& name);
  void SetValue(const std::string& name, DWORD type, std::vector<BYTE> data);
};

// rootPath is the full name of the hive's root key ("HKEY_LOCAL_MACHINE\HARDWARE"). The text
// stops once it is longer than stopAfter: a caller that refuses a text over its bound learns so
// without the whole of it being made.
std::string Serialize(const Key& root, const std::string& rootPath, std::size_t stopAfter = std::string::npos);
// Fills root (its name is kept) from text; false with a message naming the line on error (root is
// then empty). A key deeper than kMaxKeyDepth or a name KeyNameFault or ValueNameFault refuses is
// such an error.
// Whitespace-only text is an empty hive.
bool Parse(const std::string& text, const std::string& rootPath, Key* root, std::string* error);

}  // namespace velto::hive
