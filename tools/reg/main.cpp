// `reg`: query, add and delete keys and values of the system's registry from the command line,
// in the manner and output layout of the Windows tool. Works on the registry of VELTO_ROOT.
//   reg query KEY [/v NAME | /ve] [/s]
//   reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
// Exit code 0 on success, 1 on failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "CaseInsensitive.h"
#include "ProgramOptions.h"
#include "Registry.h"
#include "StoredFile.h"
#include "WinErrorText.h"

namespace {

// Printed both for a key that cannot be opened and for a value that is not there.
const char* const kNotFound = "ERROR: The system was unable to find the specified registry key or value.";
// The names a key path may hold, which the registry's reader holds every hive to as well.
const char* const kInvalidKeyName =
    "Invalid key name: each name of a key is 1 to 255 characters without a backslash or a control character, and "
    "a key lies at most 512 levels deep.";
const char* const kDone = "The operation completed successfully.";

// Filled by main's parser. An absent valueName means the whole key, and "" means the default
// value. separator starts as the two characters backslash and zero, not a NUL byte.
struct Options {
  std::string command;
  std::string key;
  std::optional<std::string> valueName;  // "" for /ve
  bool allValues = false;                // /va
  bool recursive = false;                // query /s
  std::string type = "REG_SZ";
  std::optional<std::string> data;
  std::string separator = "\\0";
  bool force = false;
};

// A hive that cannot be used, in the words that fit it: one that cannot be read is not corrupt.
void HiveFailed(HKEY root, const std::string& sub) {
  // With no detail from RegistryFileProblemOf the generic corrupt message is printed; an
  // unreadable file gets its own wording without "corrupt".
  velto::RegistryFileProblem problem;
  if (!velto::RegistryFileProblemOf(root, sub.c_str(), &problem))
    std::fprintf(stderr, "ERROR: The configuration registry database is corrupt.\n");
  else if (problem.unreadable)
    std::fprintf(stderr, "ERROR: The registry file %s.\n", problem.Text().c_str());
  else
    std::fprintf(stderr, "ERROR: The configuration registry database is corrupt: %s.\n", problem.Text().c_str());
}

// The message for a key that could not be opened: a broken hive is not "not found".
int OpenFailed(LONG r, HKEY root, const std::string& sub) {
  // Only a broken hive and a bad path get their own messages; every other status is reported as
  // not found.
  if (r == ERROR_BADDB)
    HiveFailed(root, sub);
  else if (r == ERROR_BAD_PATHNAME)
    std::fprintf(stderr, "ERROR: Invalid key name.\n");
  else
    std::fprintf(stderr, "%s\n", kNotFound);
  return 1;
}

// The message for a change that was not made; nothing of it is in the registry.
int ChangeFailed(LONG r, HKEY root, const std::string& sub) {
  if (r == ERROR_BADDB) {
    HiveFailed(root, sub);
  } else if (r == ERROR_NO_SYSTEM_RESOURCES) {
    std::fprintf(stderr,
                 "ERROR: The registry cannot take the change: its file would grow beyond the %s a hive may hold. "
                 "Nothing was changed.\n",
                 velto::StoredBoundText(velto::StoredKind::RegistryHive).c_str());
  } else {
    std::fprintf(stderr, "ERROR: The registry could not be changed: %s Nothing was changed.\n",
                 velto::WinErrorText(static_cast<DWORD>(r)).c_str());
  }
  return 1;
}

// A command line it cannot use, in the Windows tool's words, with the exit status every program
// of the system ends such a run with.
int Usage(const std::string& command, const std::string& why) {
  // With no command the hint reads REG /?; with one it reads, for example, REG ADD /?.
  std::fprintf(stderr, "ERROR: %s\nType \"REG %s/?\" for usage.\n", why.c_str(),
               command.empty() ? "" : (command + " ").c_str());
  return velto::kCommandLineRefused;
}

constexpr const char* kHelp =
    "Usage: reg QUERY|ADD|DELETE KeyName [options] | reg /? | reg --help | reg --version\n"
    "\n"
    "Queries, adds and deletes keys and values of the system's registry, the one under\n"
    "VELTO_ROOT (default ~/.local/state/velto), in the manner and output layout of the Windows\n"
    "tool. Exit status 0 on success, 1 on failure, 2 for a command line it cannot use.\n"
    "\n"
    "REG QUERY KeyName [/v ValueName | /ve] [/s]\n"
    "REG ADD KeyName [/v ValueName | /ve] [/t Type] [/s Separator] [/d Data] [/f]\n"
    "REG DELETE KeyName [/v ValueName | /ve | /va] [/f]\n\n"
    "  KeyName   ROOTKEY\\SubKey, ROOTKEY one of HKLM, HKCU, HKCR (or their full names)\n"
    "  Type      REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY, REG_NONE\n"
    "\n"
    "In a shell, quote the key (a shell takes its backslashes otherwise):\n"
    "  reg query 'HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM'\n";

void PrintHelp() { std::fputs(kHelp, stdout); }

// Accepts '/' or '-' and compares the rest whole and without case: "/V" and "-v" match "v", but
// "/ve" does not.
bool IsOption(const std::string& arg, const char* name) {
  return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && velto::EqualNoCase(arg.substr(1), name);
}

// Any root that is neither HKLM nor HKCU is named HKEY_CLASSES_ROOT.
std::string RootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  return "HKEY_CLASSES_ROOT";
}

// Returns nullptr for other types, so PrintValue writes them as REG_0x followed by the number in
// hex.
const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    default: return nullptr;
  }
}

// Unlike the link demo's Hex, no spaces: bytes 01 AB give "01AB".
std::string Hex(const std::vector<BYTE>& data) {
  std::string out;
  char buf[4];
  for (BYTE b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

// Strings are cut at their first NUL. A 4-byte DWORD is read little-endian and printed in
// lower-case hex: 2A 00 00 00 gives "0x2a". A DWORD of any other size, and unknown types, fall
// back to plain hex.
std::string FormatData(DWORD type, const std::vector<BYTE>& data) {
  auto text = [&](size_t from, size_t to) {
    std::string s(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to));
    size_t z = s.find('\0');
    return z == std::string::npos ? s : s.substr(0, z);
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return text(0, data.size());
    case REG_DWORD: {
      if (data.size() != 4) return Hex(data);
      DWORD d = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%x", d);
      return buf;
    }
    case REG_MULTI_SZ: {
      std::string out;
      size_t i = 0;
      bool first = true;
      // An empty string (two NULs in a row) ends the list: "a\0b\0\0" prints as a\0b with a
      // literal backslash-zero between the parts.
      while (i < data.size() && data[i] != 0) {
        size_t j = i;
        while (j < data.size() && data[j] != 0) ++j;
        if (!first) out += "\\0";
        out += std::string(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(j));
        first = false;
        i = j + 1;
      }
      return out;
    }
    default: return Hex(data);
  }
}

void PrintValue(const std::string& name, DWORD type, const std::vector<BYTE>& data) {
  const char* t = TypeName(type);
  char other[32];
  if (!t) {
    std::snprintf(other, sizeof other, "REG_0x%x", type);
    t = other;
  }
  // An empty name is shown as (Default); the columns are separated by four spaces.
  std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(), t, FormatData(type, data).c_str());
}

// The first query asks only for the size, and the second fills a buffer of that size. The resize
// after it trims to the size actually returned.
bool ReadValue(HKEY key, const std::string& name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  if (RegQueryValueEx(key, name.c_str(), nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
  data->resize(size);
  if (RegQueryValueEx(key, name.c_str(), nullptr, type, data->data(), &size) != ERROR_SUCCESS) return false;
  data->resize(size);
  return true;
}

// Prints one key as the Windows tool does: its path and values, then (without /s) the paths of
// its subkeys, or (with /s) each subkey in the same way. A key without values shows its path
// only with /s. Returns the number of values printed.
int QueryKey(HKEY key, const std::string& path, const Options& o) {
  int printed = 0;
  // If RegQueryInfoKey fails these stay 0; the buffers below add 2 so even then a name read has
  // room for its terminator.
  DWORD maxName = 0, maxSub = 0, maxData = 0;
  RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, &maxSub, nullptr, nullptr, &maxName, &maxData, nullptr,
                  nullptr);
  struct Item {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
  };
  std::vector<Item> items;
  // The value is read by the name as typed; the loop then finds its stored spelling
  // case-insensitively, and the last match wins.
  if (o.valueName) {
    Item it{*o.valueName, 0, {}};
    if (ReadValue(key, *o.valueName, &it.type, &it.data)) {
      // Shown in the spelling it was stored with.
      for (DWORD i = 0;; ++i) {
        std::vector<char> name(maxName + 2);
        DWORD nameSize = static_cast<DWORD>(name.size());
        if (RegEnumValue(key, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (velto::EqualNoCase(std::string(name.data(), nameSize), it.name)) it.name.assign(name.data(), nameSize);
      }
      items.push_back(it);
    }
  } else {
    for (DWORD i = 0;; ++i) {
      std::vector<char> name(maxName + 2);
      DWORD nameSize = static_cast<DWORD>(name.size());
      std::vector<BYTE> data(maxData + 1);
      DWORD dataSize = static_cast<DWORD>(data.size());
      DWORD type;
      if (RegEnumValue(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize) != ERROR_SUCCESS) break;
      data.resize(dataSize);
      items.push_back({std::string(name.data(), nameSize), type, data});
    }
  }
  // The path is printed when values were found, or with /s and no /v, so a recursive listing names
  // every key. With /v and /s, a key without the value prints nothing.
  if (!items.empty() || (o.recursive && !o.valueName)) {
    std::printf("%s\n", path.c_str());
    for (const Item& it : items) PrintValue(it.name, it.type, it.data);
    std::printf("\n");
    // The count adds up across the recursion; Query reports it as the number of matches.
    printed += static_cast<int>(items.size());
  }
  std::vector<std::string> subs;
  for (DWORD i = 0;; ++i) {
    std::vector<char> name(maxSub + 2);
    DWORD nameSize = static_cast<DWORD>(name.size());
    if (RegEnumKeyEx(key, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subs.emplace_back(name.data(), nameSize);
  }
  // Without /s, subkey paths are listed only when no value was named. With /s each subkey is
  // opened and queried the same way, and one that fails to open is skipped silently.
  for (const auto& s : subs) {
    std::string subPath = path + "\\" + s;
    if (!o.recursive) {
      if (!o.valueName) std::printf("%s\n", subPath.c_str());
      continue;
    }
    HKEY sub;
    if (RegOpenKeyEx(key, s.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    printed += QueryKey(sub, subPath, o);
    RegCloseKey(sub);
  }
  return printed;
}

// Any answer starting with y or Y is a yes; end of input or an empty line is a no.
bool Confirm(const std::string& question) {
  std::printf("%s (Yes/No)? ", question.c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Base 0 reads "0x10" as 16, "010" as 8 and "16" as 16. A leading '-' is refused outright because
// strtoull would accept it and wrap the value; anything above 0xFFFFFFFF and any trailing text are
// refused too.
bool ParseDword(const std::string& text, DWORD* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end || errno || v > 0xFFFFFFFFull || text[0] == '-') return false;
  *out = static_cast<DWORD>(v);
  return true;
}

// Type names match without case. REG_SZ "ab" becomes 61 62 00. A DWORD is stored little-endian,
// and 0 without /d. With the default separator, REG_MULTI_SZ "a\0b" becomes 61 00 62 00 00, while
// empty data becomes 00 00. REG_BINARY "0aFF" becomes 0A FF. An unknown type returns false.
bool EncodeData(const Options& o, DWORD* type, std::vector<BYTE>* out) {
  std::string d = o.data.value_or("");
  out->clear();
  if (velto::EqualNoCase(o.type, "REG_SZ") || velto::EqualNoCase(o.type, "REG_EXPAND_SZ")) {
    *type = velto::EqualNoCase(o.type, "REG_SZ") ? REG_SZ : REG_EXPAND_SZ;
    out->assign(d.begin(), d.end());
    out->push_back(0);
  } else if (velto::EqualNoCase(o.type, "REG_DWORD")) {
    *type = REG_DWORD;
    DWORD v = 0;
    if (o.data && !ParseDword(d, &v)) return false;
    *out = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
  } else if (velto::EqualNoCase(o.type, "REG_MULTI_SZ")) {
    *type = REG_MULTI_SZ;
    size_t pos = 0;
    while (!d.empty()) {
      size_t next = d.find(o.separator, pos);
      std::string part = d.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      // An empty part, as in "a\0\0b" or a trailing separator, makes the whole data invalid.
      if (part.empty()) return false;
      out->insert(out->end(), part.begin(), part.end());
      out->push_back(0);
      if (next == std::string::npos) break;
      pos = next + o.separator.size();
    }
    out->push_back(0);
    if (d.empty()) out->push_back(0);
  } else if (velto::EqualNoCase(o.type, "REG_BINARY") || velto::EqualNoCase(o.type, "REG_NONE")) {
    *type = velto::EqualNoCase(o.type, "REG_BINARY") ? REG_BINARY : REG_NONE;
    // Hex data must come in whole pairs, so odd lengths are refused.
    if (d.size() % 2) return false;
    for (size_t i = 0; i < d.size(); i += 2) {
      char* end = nullptr;
      std::string byte = d.substr(i, 2);
      long v = std::strtol(byte.c_str(), &end, 16);
      // The first-character check refuses pairs that strtol would take with a sign or a space,
      // such as "+1" or " 1".
      if (*end || !std::isxdigit(static_cast<unsigned char>(byte[0]))) return false;
      out->push_back(static_cast<BYTE>(v));
    }
  } else {
    return false;
  }
  return true;
}

int Query(const Options& o, HKEY root, const std::string& sub, const std::string& shown) {
  HKEY key;
  // The key is opened first, so a missing key is reported before anything is printed.
  if (LONG r = RegOpenKeyEx(root, sub.c_str(), 0, KEY_READ, &key); r != ERROR_SUCCESS) return OpenFailed(r, root, sub);
  // With /v and no /s, a missing value is reported as not found before any output, which mirrors
  // the Windows tool.
  if (o.valueName && !o.recursive) {
    DWORD type;
    std::vector<BYTE> data;
    if (!ReadValue(key, *o.valueName, &type, &data)) {
      RegCloseKey(key);
      std::fprintf(stderr, "%s\n", kNotFound);
      return 1;
    }
  }
  std::printf("\n");
  int found = QueryKey(key, shown, o);
  RegCloseKey(key);
  // With /v and /s the run is a search: it prints the match count and fails when nothing matched.
  if (o.valueName && o.recursive) {
    std::printf("End of search: %d match(es) found.\n", found);
    return found ? 0 : 1;
  }
  return 0;
}

// A key that cannot be opened counts as having no value, so Add goes on without asking.
bool ValueExists(HKEY root, const std::string& sub, const std::string& name) {
  HKEY key;
  if (RegOpenKeyEx(root, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  const bool exists = RegQueryValueEx(key, name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return exists;
}

// The key, with the keys above it that are missing, and its value: one change, so a value that
// cannot be written takes the new key with it.
LONG WriteKeyAndValue(const Options& o, HKEY root, const std::string& sub, DWORD type, const std::vector<BYTE>& data) {
  velto::RegistryChange change;
  HKEY key;
  LONG r =
      RegCreateKeyEx(root, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) return r;
  // Without /v only the key path is created; the status is then the create's.
  if (o.valueName) r = RegSetValueEx(key, o.valueName->c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? change.Commit() : r;
}

int Add(const Options& o, HKEY root, const std::string& sub) {
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
  // The data is encoded before any question or change, so a bad /t or /d is refused with the usage
  // status and nothing is touched.
  if (o.valueName && !EncodeData(o, &type, &data)) return Usage("ADD", "Invalid syntax.");
  // Asked before the change starts: the registry is not held locked while a person answers.
  if (o.valueName && !o.force && ValueExists(root, sub, *o.valueName) &&
      !Confirm("Value " + (o.valueName->empty() ? std::string("(Default)") : *o.valueName) + " exists, overwrite")) {
    std::printf("The operation was canceled by the user.\n");
    return 1;
  }
  const LONG r = WriteKeyAndValue(o, root, sub, type, data);
  // A bad path is refused as a command line, with the rules a key name must keep.
  if (r == ERROR_BAD_PATHNAME) return Usage("ADD", kInvalidKeyName);
  if (r != ERROR_SUCCESS) return ChangeFailed(r, root, sub);
  std::printf("%s\n", kDone);
  return 0;
}

// Every value of the key, in one change: all go, or none.
LONG DeleteAllValues(HKEY key) {
  velto::RegistryChange change;
  std::vector<velto::RegValueEntry> values;
  LONG r = velto::ReadAllValues(key, &values);
  // Deleting stops at the first failure; if reading the values fails, none are deleted and that
  // status is returned.
  for (std::size_t i = 0; r == ERROR_SUCCESS && i < values.size(); ++i) r = RegDeleteValue(key, values[i].name.c_str());
  return r == ERROR_SUCCESS ? change.Commit() : r;
}

int Delete(const Options& o, HKEY root, const std::string& sub, const std::string& shown) {
  HKEY key;
  // The key is opened with full access first, so a missing key is reported before any question is
  // asked.
  if (LONG r = RegOpenKeyEx(root, sub.c_str(), 0, KEY_ALL_ACCESS, &key); r != ERROR_SUCCESS)
    return OpenFailed(r, root, sub);
  LONG r = ERROR_SUCCESS;
  if (o.valueName) {
    DWORD size = 0;
    if (RegQueryValueEx(key, o.valueName->c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
      RegCloseKey(key);
      std::fprintf(stderr, "%s\n", kNotFound);
      return 1;
    }
    if (!o.force &&
        !Confirm("Delete the registry value " + (o.valueName->empty() ? std::string("(Default)") : *o.valueName))) {
      RegCloseKey(key);
      std::printf("The operation was canceled by the user.\n");
      return 1;
    }
    r = RegDeleteValue(key, o.valueName->c_str());
  } else if (o.allValues) {
    if (!o.force && !Confirm("Delete all values under the registry key " + shown)) {
      RegCloseKey(key);
      std::printf("The operation was canceled by the user.\n");
      return 1;
    }
    r = DeleteAllValues(key);
  } else {
    // An empty sub path would be the root itself, which is refused.
    if (sub.empty()) {
      RegCloseKey(key);
      return Usage("DELETE", "Invalid key name.");
    }
    if (!o.force && !Confirm("Delete the registry key " + shown)) {
      RegCloseKey(key);
      std::printf("The operation was canceled by the user.\n");
      return 1;
    }
    // The tree is deleted by root and path, not through the open handle, which is closed
    // afterwards.
    r = RegDeleteTree(root, sub.c_str());
  }
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return ChangeFailed(r, root, sub);
  std::printf("%s\n", kDone);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument: a later "--help" may be the data of /d.
  if (argc >= 2)
    if (const int answered = velto::AnswerHelpOrVersion(2, argv, "reg", kHelp); answered >= 0) return answered;
  // Without arguments, help is printed with the refused status; "/?" or "-?" prints it with status
  // 0.
  if (argc < 2 || IsOption(argv[1], "?")) {
    PrintHelp();
    return argc < 2 ? velto::kCommandLineRefused : 0;
  }
  Options o;
  std::string command = argv[1];
  // Upper-cased so "query", "Query" and "QUERY" are all accepted.
  for (char& c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (command != "QUERY" && command != "ADD" && command != "DELETE") return Usage("", "Invalid syntax.");
  o.command = command;
  std::vector<std::string> args(argv + 2, argv + argc);
  bool haveKey = false;
  // Options may come in any order; the first argument not starting with '/' is the key, and a
  // second such argument is refused.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (IsOption(a, "?")) {
      PrintHelp();
      return 0;
    } else if (IsOption(a, "v")) {
      if (!next(&v)) return Usage(command, "Invalid syntax.");
      o.valueName = v;
    } else if (IsOption(a, "ve")) {
      o.valueName = std::string();
    } else if (IsOption(a, "va") && command == "DELETE") {
      o.allValues = true;
    } else if (IsOption(a, "s") && command == "QUERY") {
      o.recursive = true;
    } else if (IsOption(a, "s") && command == "ADD") {
      if (!next(&o.separator) || o.separator.empty()) return Usage(command, "Invalid syntax.");
    } else if (IsOption(a, "t") && command == "ADD") {
      if (!next(&o.type)) return Usage(command, "Invalid syntax.");
    } else if (IsOption(a, "d") && command == "ADD") {
      if (!next(&v)) return Usage(command, "Invalid syntax.");
      o.data = v;
    } else if (IsOption(a, "f") && command != "QUERY") {
      o.force = true;
    } else if (!haveKey && !a.empty() && a[0] != '/') {
      o.key = a;
      haveKey = true;
    } else {
      return Usage(command, "Invalid syntax.");
    }
  }
  if (!haveKey) return Usage(command, "Invalid syntax.");
  HKEY root;
  std::string sub;
  if (!velto::SplitRootKey(o.key, &root, &sub)) return Usage(command, "Invalid key name.");
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  // The shown path always uses the full root name, however the root was typed.
  std::string shown = RootName(root) + (sub.empty() ? "" : "\\" + sub);
  if (command == "QUERY") return Query(o, root, sub, shown);
  if (command == "ADD") return Add(o, root, sub);
  return Delete(o, root, sub, shown);
}
