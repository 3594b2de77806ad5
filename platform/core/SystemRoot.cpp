#include "SystemRoot.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace velto {

std::string SystemRoot() {
  std::string root;
  if (const char* env = std::getenv("VELTO_ROOT"); env && *env) {
    root = env;
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home && *home ? home : "/tmp") + "/.local/state/velto";
  }
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  return root;
}

std::string SystemPath(const std::string& relative) {
  std::filesystem::path p = std::filesystem::path(SystemRoot()) / relative;
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  return p.string();
}

std::string ProgramDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  buf[n] = 0;
  std::string dir = std::filesystem::path(buf).parent_path().string();
  return dir + "/";
}

}  // namespace velto
