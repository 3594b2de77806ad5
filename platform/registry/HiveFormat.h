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
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CaseInsensitive.h"
#include "WinTypes.h"

namespace velto::hive {

struct Value {
  std::string name;  // "" is the default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct Key {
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
  std::unique_ptr<Key> Clone() const;
};

// rootPath is the full name of the hive's root key ("HKEY_LOCAL_MACHINE\HARDWARE").
std::string Serialize(const Key& root, const std::string& rootPath);
// Fills root (its name is kept) from text; false with a message naming the line on error.
// Whitespace-only text is an empty hive.
bool Parse(const std::string& text, const std::string& rootPath, Key* root, std::string* error);

}  // namespace velto::hive
