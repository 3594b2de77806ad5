/*
 * Thin wrappers over the stored-file reader and writer, plus POSIX folder helpers. ReadFile turns
 * a stored read's status into errno. WriteFileAtomic first creates the folder its target will land
 * in. DirLock keeps an exclusive flock on a folder descriptor for its lifetime.
 */
#include "FileUtil.h"

#include "StoredFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velto::fileutil {

bool ReadFile(const std::string& path, std::string* text, StoredKind kind) {
  StoredRead read = ReadStoredFile(path, kind);
  if (!read.ok()) {
    // Absent becomes ENOENT and every other failed status becomes EIO; profile code tests for
    // ENOENT to treat a missing file as empty.
    errno = read.status == StoredRead::Absent ? ENOENT : EIO;
    return false;
  }
  *text = std::move(read.data);
  return true;
}

// Examples: "a" gives ".", "/a" gives "/", and "/a/b" gives "/a".
std::string ParentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = ParentDir(path);
  // Recursion ends at ".", at "/" or at a path that is its own parent. EEXIST below covers a
  // folder created in the meantime.
  if (parent != path && parent != "." && parent != "/" && !MakeDirs(parent)) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteFileAtomic(const std::string& path, const std::string& text, mode_t mode, StoredKind kind) {
  if (!MakeDirs(ParentDir(StoredWriteTarget(path)))) return false;
  StoredWriteOptions options;
  options.kind = kind;
  options.newFileMode = mode;
  return WriteStoredFile(path, text, options);
}

DirLock::DirLock(const std::string& dir) {
  MakeDirs(dir);
  m_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_fd >= 0)
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {}
}

DirLock::~DirLock() {
  if (m_fd >= 0) {
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
  }
}

}  // namespace velto::fileutil
