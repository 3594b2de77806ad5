#include "StoredAttributes.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/xattr.h>

namespace velto::stored {

namespace {

// The names in a list as listxattr gives it: each ends in a NUL.
std::vector<std::string> NamesIn(const std::vector<char>& list) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    const std::string name(list.data() + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// Asks a size, then the bytes, again while they grow in between (ERANGE). Empty with errno 0 when
// the file system keeps none (ENOTSUP) or the name is gone (ENODATA).
template <typename Ask>
bool Fetch(Ask ask, std::vector<char>* out, bool* none) {
  *none = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t size = ask(nullptr, 0);
    if (size >= 0) {
      out->resize(static_cast<std::size_t>(size));
      if (size == 0) return true;
      size = ask(out->data(), out->size());
      if (size >= 0) {
        out->resize(static_cast<std::size_t>(size));
        return true;
      }
    }
    if (errno == ERANGE) continue;
    if (errno == ENOTSUP || errno == ENODATA) {
      out->clear();
      *none = true;
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace

bool CopyAttributes(const std::string& from, int to) {
  std::vector<char> list;
  bool none = false;
  if (!Fetch([&](char* b, std::size_t n) { return ::listxattr(from.c_str(), b, n); }, &list, &none)) return false;
  const std::vector<std::string> wanted = NamesIn(list);
  for (const std::string& name : wanted) {
    std::vector<char> value, present;
    bool gone = false, absent = false;
    if (!Fetch([&](char* b, std::size_t n) { return ::getxattr(from.c_str(), name.c_str(), b, n); }, &value, &gone))
      return false;
    if (gone) continue;
    // A value the new file holds already (its security label, say) is not set again: setting it
    // may need a right that keeping it does not.
    if (Fetch([&](char* b, std::size_t n) { return ::fgetxattr(to, name.c_str(), b, n); }, &present, &absent) &&
        !absent && present == value)
      continue;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  std::vector<char> own;
  if (!Fetch([&](char* b, std::size_t n) { return ::flistxattr(to, b, n); }, &own, &none)) return false;
  for (const std::string& name : NamesIn(own)) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return false;
  }
  return true;
}

}  // namespace velto::stored
