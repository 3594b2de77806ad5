// How a key is named: a hive's root, a path below it, and the parts of a subkey text.
#include "CaseInsensitive.h"
#include "HiveFormat.h"
#include "RegistryStore.h"

namespace velto::regstore {

std::string HiveRootName(HiveId hive) {
  switch (hive) {
    case HiveId::Machine: return "HKEY_LOCAL_MACHINE";
    case HiveId::Hardware: return "HKEY_LOCAL_MACHINE\\HARDWARE";
    case HiveId::User: return "HKEY_CURRENT_USER";
  }
  return "";
}

// Keys under HKLM\HARDWARE live in a hive of their own. Machine {"hardware","DEVICEMAP"} becomes
// Hardware {"DEVICEMAP"}, and the first component matches in any letter case.
KeyPath Normalize(KeyPath path) {
  if (path.hive == HiveId::Machine && !path.comps.empty() && EqualNoCase(path.comps[0], "HARDWARE")) {
    path.hive = HiveId::Hardware;
    path.comps.erase(path.comps.begin());
  }
  return path;
}

// Null or empty appends nothing, and one trailing backslash is dropped, so "A\B\" gives A, B. "\",
// "\A" and "A\\B" fail on an empty component, possibly after earlier components were already
// appended.
bool AppendSubKey(const char* subKey, std::vector<std::string>* comps) {
  if (!subKey || !*subKey) return true;
  std::string s(subKey);
  if (s.back() == '\\') s.pop_back();
  if (s.empty()) return false;
  size_t p = 0;
  while (true) {
    size_t q = s.find('\\', p);
    std::string comp = s.substr(p, q == std::string::npos ? std::string::npos : q - p);
    if (hive::KeyNameFault(comp)) return false;
    comps->push_back(comp);
    if (q == std::string::npos) return true;
    p = q + 1;
  }
}

}  // namespace velto::regstore
