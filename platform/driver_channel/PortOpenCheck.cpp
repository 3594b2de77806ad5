// Whether a COM port is free: no process but the driver host holds its pty open.
#include "DriverChannel.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "SystemRoot.h"
#include "WinError.h"

namespace {

// The target a port name stands for (its DOS device under the root, resolved); empty when there
// is no such device.
std::string ComDeviceTarget(const char* port) {
  if (!port) return {};
  std::string name = port;
  if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
  if (!name.empty() && name.back() == ':') name.pop_back();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  const std::string link = velto::SystemPath("dev/" + name);
  char target[PATH_MAX];
  if (!::realpath(link.c_str(), target)) return {};
  return target;
}

}  // namespace

DWORD TryOpenComExclusive(const char* port) { return TryOpenComsExclusive({port ? port : ""})[0]; }

std::vector<DWORD> TryOpenComsExclusive(const std::vector<std::string>& ports) {
  std::vector<DWORD> results(ports.size(), ERROR_FILE_NOT_FOUND);
  // Target path -> the indexes of the ports that name it.
  std::vector<std::pair<std::string, std::size_t>> targets;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    std::string target = ComDeviceTarget(ports[i].c_str());
    if (target.empty()) continue;
    results[i] = ERROR_SUCCESS;
    targets.emplace_back(std::move(target), i);
  }
  if (targets.empty()) return results;
  std::sort(targets.begin(), targets.end());
  std::size_t left = targets.size();

  pid_t hostPid = -1;
  if (const long v = ReadDriverPid(); v > 0) hostPid = static_cast<pid_t>(v);
  // Every descriptor of every process is looked at once, whatever the number of ports asked
  // about: the walk is the whole cost, so a caller with many ports asks for all of them at once.
  DIR* proc = ::opendir("/proc");
  if (!proc) return results;
  while (left > 0) {
    dirent* e = ::readdir(proc);
    if (!e) break;
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0 || pid == hostPid) continue;
    const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    const int dirFd = ::dirfd(fds);
    while (dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char buf[PATH_MAX];
      ssize_t n = ::readlinkat(dirFd, f->d_name, buf, sizeof buf - 1);
      if (n <= 0) continue;
      buf[n] = 0;
      const std::string held(buf, static_cast<std::size_t>(n));
      auto it = std::lower_bound(targets.begin(), targets.end(), std::make_pair(held, std::size_t{0}));
      for (; it != targets.end() && it->first == held; ++it) {
        if (results[it->second] == ERROR_SUCCESS) {
          results[it->second] = ERROR_ACCESS_DENIED;
          --left;
        }
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return results;
}
