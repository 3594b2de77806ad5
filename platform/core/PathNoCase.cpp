#include "PathNoCase.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "CaseInsensitive.h"

namespace fs = std::filesystem;

namespace velto {

std::string ResolvePathNoCase(const std::string& path) {
  std::error_code ec;
  if (path.empty()) return path;
  // Whatever stands at the exact name is the file: a link that leads nowhere too (a write makes
  // the file it names), and anything the look cannot tell apart from nothing but by its failure.
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return path;
  fs::path p(path);
  fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  std::string wanted = p.filename().string();
  std::vector<std::string> matches;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (EqualNoCase(name, wanted)) matches.push_back(name);
  }
  if (matches.empty()) return path;
  std::sort(matches.begin(), matches.end());
  return (dir / matches.front()).string();
}

}  // namespace velto
