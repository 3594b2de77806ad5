// Whole-file reads and atomic whole-file writes for the platform layer. Internal. Any thread.
#pragma once

#include <string>
#include <sys/types.h>

namespace velto::fileutil {

// False when the file cannot be read (errno tells why).
bool ReadFile(const std::string& path, std::string* text);
// Writes a temporary file beside path and renames it over path; parent folders are created.
// False on failure (errno tells why; path is untouched).
bool WriteFileAtomic(const std::string& path, const std::string& text, mode_t mode = 0600);
// mkdir -p; new folders are owner-only (0700), as everything under the system root.
bool MakeDirs(const std::string& path);
std::string ParentDir(const std::string& path);

// Holds an exclusive flock on a folder (serialises writers of files in it across processes
// and threads).
class DirLock {
 public:
  explicit DirLock(const std::string& dir);
  ~DirLock();
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int m_fd = -1;
};

}  // namespace velto::fileutil
