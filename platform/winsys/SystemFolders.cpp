/*
 * Windows-path helpers over the system root. The folder getters copy a SystemFolder path into a
 * caller buffer by the Win32 size rules. CopyFile maps both paths with NativePath, then reads and
 * atomically writes the whole file, translating failures into Win32 codes.
 */
#include "SystemFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileUtil.h"
#include "SystemRoot.h"
#include "WinError.h"

namespace {

UINT CopyPath(const std::string& path, char* buffer, UINT size) {
  // Example: a 20-character path with size 20 returns 21 and stores nothing; with size 21 it
  // stores 21 bytes and returns 20.
  if (!buffer || size < path.size() + 1) return static_cast<UINT>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<UINT>(path.size());
}

}  // namespace

UINT GetSystemDirectory(char* buffer, UINT size) {
  velto::SystemFolder("system32/drivers");
  return CopyPath(velto::SystemFolder("system32"), buffer, size);
}

UINT GetWindowsDirectory(char* buffer, UINT size) { return CopyPath(velto::SystemFolder("windows"), buffer, size); }

BOOL CopyFile(const char* existingFileName, const char* newFileName, BOOL failIfExists) {
  if (!existingFileName || !newFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from = velto::NativePath(existingFileName);
  std::string to = velto::NativePath(newFileName);
  struct stat st;
  // Folders and other non-regular sources also count as not found.
  if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // failIfExists only tests existence; without it, an existing target is replaced by the atomic
  // write.
  if (failIfExists && ::access(to.c_str(), F_OK) == 0) {
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  std::string data;
  if (!velto::fileutil::ReadFile(from, &data, velto::StoredKind::ProgramFile)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The owner's bits are kept (a copied driver file may be the program that runs the driver);
  // what lies under the system root is its user's alone.
  if (!velto::fileutil::WriteFileAtomic(to, data, st.st_mode & 0700, velto::StoredKind::ProgramFile)) {
    // errno is saved across SetLastError, so the caller still sees the system's reason after the
    // mapping.
    const int error = errno;
    SetLastError(error == ENOENT                                        ? ERROR_PATH_NOT_FOUND
                 : error == ENOSPC || error == EFBIG || error == EDQUOT ? ERROR_DISK_FULL
                                                                        : ERROR_ACCESS_DENIED);
    errno = error;
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace velto {

std::string NativePath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

}  // namespace velto
