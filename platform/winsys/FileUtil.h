// Whole-file reads and atomic whole-file writes for the platform layer, on the stored-file reader
// and writer (StoredFile.h). Internal. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "StoredFile.h"

namespace velto::fileutil {

// False when the file cannot be read: errno ENOENT when nothing is there, EIO when something is
// that is no regular file within the bound or cannot be read.
bool ReadFile(const std::string& path, std::string* text, StoredKind kind = StoredKind::Settings);
// Writes a temporary file beside path (or the file its links lead to) and renames it over it;
// parent folders are created. A new file gets mode, a replaced one keeps its own. False on
// failure (path is untouched).
bool WriteFileAtomic(const std::string& path, const std::string& text, mode_t mode = 0600,
                     StoredKind kind = StoredKind::Settings);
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
