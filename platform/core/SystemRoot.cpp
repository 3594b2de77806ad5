/*
 * Finds the per-user root folder for the programs' state, from VELTO_ROOT, then HOME, then an
 * absolute XDG_STATE_HOME, then the password database, and makes it with owner-only folders when
 * missing. SystemPath and SystemFolder join a relative path to that root and make the folders
 * under it only when the root belongs to this user and no group or other may write it.
 * SystemRootUsable makes the same owner and mode check with a message, which goes to standard
 * error only when a shared TellOnce accepts it for that root. OwnedPrivately checks a single path
 * without following a link, and also accepts uid 0 as owner.
 */
#include "SystemRoot.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TellOnce.h"

namespace velto {

namespace {

std::string HomeFromPasswordDatabase() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit; a 16384-byte buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An error, no entry, no home or a home that is not absolute all give an empty string.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return {};
  return found->pw_dir;
}

// mkdir -p with owner-only folders; folders that exist keep their mode.
void MakePrivateDirs(const std::string& path) {
  if (path.empty()) return;
  struct stat st;
  // An existing path ends the recursion, so only missing ancestors are made, outermost first; for
  // /a/b/c with /a present, /a/b is made, then /a/b/c. mkdir failures are not checked.
  if (::stat(path.c_str(), &st) == 0) return;
  const std::size_t slash = path.find_last_of('/');
  // slash > 0 stops "/x" from recursing on an empty string.
  if (slash != std::string::npos && slash > 0) MakePrivateDirs(path.substr(0, slash));
  ::mkdir(path.c_str(), 0700);
}

// A root that SystemRootUsable would refuse gets no folder of ours: it is someone else's to
// clean up, and what we made there could be swapped under us. Quiet, for the path helpers.
bool RootTakesFolders(const std::string& root) {
  struct stat st;
  return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string Describe(const std::string& path, const char* what) {
  return "Bad owner or permissions on " + path + ": " + what + " (it must belong to you and be writable by you alone)";
}

}  // namespace

std::string SystemRoot() {
  std::string root;
  // An empty VELTO_ROOT or HOME counts as unset.
  if (const char* env = std::getenv("VELTO_ROOT"); env && *env) {
    root = env;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    root = std::string(home) + "/.local/state/velto";
  } else if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    root = std::string(state) + "/velto";
  } else {
    const std::string pwHome = HomeFromPasswordDatabase();
    if (pwHome.empty()) return {};
    root = pwHome + "/.local/state/velto";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The root is made here whatever RootTakesFolders would say, though only when it is missing; an
  // existing folder keeps its owner and mode.
  MakePrivateDirs(root);
  return root;
}

std::string SystemPath(const std::string& relative) {
  const std::string root = SystemRoot();
  if (root.empty()) return {};
  std::string p = root + "/" + relative;
  const std::size_t slash = p.find_last_of('/');
  // The joined path always holds a slash, so the folder part is all before the last one: with
  // relative "logs/a.txt" the folder root/logs is made.
  if (RootTakesFolders(root)) MakePrivateDirs(p.substr(0, slash));
  return p;
}

std::string SystemFolder(const std::string& relative) {
  const std::string root = SystemRoot();
  if (root.empty()) return {};
  std::string p = root + "/" + relative;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Here the whole path is a folder, so it is made itself once its trailing slashes are gone.
  if (RootTakesFolders(root)) MakePrivateDirs(p);
  return p;
}

bool OwnedPrivately(const std::string& path, std::string* why) {
  struct stat st;
  // lstat, so a symbolic link at path is reported as such rather than followed.
  if (::lstat(path.c_str(), &st) != 0) {
    if (why) *why = path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    if (why) *why = Describe(path, "a symbolic link");
    return false;
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    if (why) *why = Describe(path, ("owned by uid " + std::to_string(st.st_uid)).c_str());
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (why) *why = Describe(path, "writable by group or others");
    return false;
  }
  return true;
}

bool SystemRootUsable(std::string* why) {
  const std::string root = SystemRoot();
  std::string message;
  bool usable = false;
  struct stat st;
  if (root.empty()) {
    message = "No folder for the system root: set VELTO_ROOT or HOME";
  } else if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    message = root + ": not a folder that can be used as the system root";
  } else if (st.st_uid != ::geteuid()) {
    // The root holds what programs are started from: only its user's own folder will do.
    message = Describe(root, ("owned by uid " + std::to_string(st.st_uid)).c_str());
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    message = Describe(root, "writable by group or others");
  } else {
    usable = true;
  }
  if (!usable) {
    // One TellOnce for the process, shared by every call and thread.
    static TellOnce reported;
    if (reported.First(root, message)) std::fprintf(stderr, "velto: %s\n", message.c_str());
  }
  if (why) *why = usable ? std::string() : message;
  return usable;
}

std::string ProgramDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink does not terminate its result, so one byte is kept back for the terminator; a failure
  // gives "./".
  if (n <= 0) return "./";
  buf[n] = 0;
  std::string dir(buf);
  const std::size_t slash = dir.find_last_of('/');
  // The folder keeps its trailing slash: "/opt/app/bin/tool" gives "/opt/app/bin/".
  return slash == std::string::npos ? "./" : dir.substr(0, slash + 1);
}

}  // namespace velto
