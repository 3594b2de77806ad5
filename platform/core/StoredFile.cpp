#include "StoredFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {

namespace {

// Links followed before the chain is taken for a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;
// Kept copies looked at before giving up (config.ini.damaged.999 is already far too many).
constexpr int kMaxAsideCopies = 1000;

std::string SystemReason(int error) { return std::strerror(error); }

// What stands at a path instead of a file, in the user's words.
std::string NotAFileReason(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  return "it is not a regular file";
}

std::string BoundReason(std::size_t bound) {
  if (bound >= (std::size_t{1} << 20) && bound % (std::size_t{1} << 20) == 0)
    return "it is larger than " + std::to_string(bound >> 20) + " MiB";
  return "it is larger than " + std::to_string(bound) + " bytes";
}

StoredRead Unreadable(std::string reason) {
  StoredRead read;
  read.status = StoredRead::Unreadable;
  read.reason = std::move(reason);
  return read;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// errno is left as the cause, for callers that map it to an error code of their own.
bool Fail(std::string* error, const std::string& why, int cause) {
  if (error) *error = why;
  errno = cause;
  return false;
}

std::string AsideName(const std::string& path, const std::string& suffix, int n) {
  return path + suffix + (n == 0 ? std::string() : "." + std::to_string(n));
}

}  // namespace

StoredRead ReadStoredFile(const std::string& path, std::size_t bound) {
  // stat() first: opening a FIFO waits for a writer, and opening a device can do anything.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return StoredRead{};
    return Unreadable(SystemReason(errno));
  }
  if (!S_ISREG(st.st_mode)) return Unreadable(NotAFileReason(st.st_mode));
  if (static_cast<unsigned long long>(st.st_size) > bound) return Unreadable(BoundReason(bound));

  // O_NONBLOCK: should a FIFO be put in the file's place since the stat, the open does not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return StoredRead{};
    return Unreadable(SystemReason(errno));
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int saved = errno;
    ::close(fd);
    return Unreadable(SystemReason(saved));
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    return Unreadable(NotAFileReason(opened.st_mode));
  }
  StoredRead read;
  read.status = StoredRead::Read;
  read.data.reserve(static_cast<std::size_t>(opened.st_size));
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return Unreadable(SystemReason(saved));
    }
    if (n == 0) break;
    read.data.append(buffer.data(), static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the bound as well.
    if (read.data.size() > bound) {
      ::close(fd);
      return Unreadable(BoundReason(bound));
    }
  }
  ::close(fd);
  return read;
}

std::string StoredWriteTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(target.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return target;
    const std::string link(buffer.data(), static_cast<std::size_t>(n));
    target = link.front() == '/' ? link : FolderOf(target) + "/" + link;
  }
  return target;
}

bool WriteStoredFile(const std::string& path, const std::string& data, std::string* error, mode_t newFileMode) {
  StoredWriteOptions options;
  options.newFileMode = newFileMode;
  return WriteStoredFile(path, data, options, error);
}

bool WriteStoredFile(const std::string& path, const std::string& data, const StoredWriteOptions& options,
                     std::string* error) {
  const std::string target = StoredWriteTarget(path);
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) return Fail(error, target + " is left as it is: " + SystemReason(errno), errno);
  if (replacing) {
    if (!S_ISREG(old.st_mode)) return Fail(error, target + " is left as it is: " + NotAFileReason(old.st_mode), EACCES);
    // What the program could not read it cannot have taken into what it writes now.
    const int probe = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0)
      return Fail(error, target + " cannot be read (" + SystemReason(errno) + "), so it is not replaced", errno);
    ::close(probe);
  }
  std::string pattern = target + ".tmpXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return Fail(error, "cannot create a file beside " + target + ": " + SystemReason(errno), errno);
  const std::string tmp(name.data());
  auto abandon = [&](const std::string& what) {
    const int saved = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(error, what + ": " + SystemReason(saved), saved);
  };
  if (::fchmod(fd, replacing ? (old.st_mode & 07777) : options.newFileMode) != 0)
    return abandon("cannot set the mode of " + tmp);
  if (!WriteAll(fd, data)) return abandon("cannot write " + tmp);
  if (options.modified) {
    const timespec times[2] = {*options.modified, *options.modified};
    if (::futimens(fd, times) != 0) return abandon("cannot set the time of " + tmp);
  }
  if (options.flush && ::fsync(fd) != 0) return abandon("cannot flush " + tmp);
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    return Fail(error, "cannot close " + tmp + ": " + SystemReason(saved), saved);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    return Fail(error, "cannot replace " + target + ": " + SystemReason(saved), saved);
  }
  return true;
}

bool CopyAside(const std::string& path, const std::string& suffix, const std::string& data, std::string* kept,
               std::string* error) {
  for (int n = 0; n < kMaxAsideCopies; ++n) {
    const std::string name = AsideName(path, suffix, n);
    // O_EXCL: an older copy, or one another program keeps at this moment, is never written over.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(error, "cannot create " + name + ": " + SystemReason(errno), errno);
    }
    const bool written = WriteAll(fd, data) && ::fsync(fd) == 0;
    int cause = errno;
    if (::close(fd) != 0 && written) {
      cause = errno;
    } else if (written) {
      if (kept) *kept = name;
      return true;
    }
    ::unlink(name.c_str());
    return Fail(error, "cannot write " + name + ": " + SystemReason(cause), cause);
  }
  return Fail(error, "every name from " + path + suffix + " to " + AsideName(path, suffix, kMaxAsideCopies - 1) +
                         " is taken", EEXIST);
}

bool MoveAside(const std::string& path, const std::string& suffix, std::string* kept, std::string* error) {
  for (int n = 0; n < kMaxAsideCopies; ++n) {
    const std::string name = AsideName(path, suffix, n);
    // RENAME_NOREPLACE: a plain rename would silently replace an older kept copy.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      if (kept) *kept = name;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS)
      return Fail(error, "cannot rename it to " + name + ": " + SystemReason(errno), errno);
    // A file system without RENAME_NOREPLACE: link() refuses an existing name just the same.
    if (::link(path.c_str(), name.c_str()) == 0) {
      ::unlink(path.c_str());
      if (kept) *kept = name;
      return true;
    }
    if (errno == EEXIST) continue;
    return Fail(error, "cannot rename it to " + name + ": " + SystemReason(errno), errno);
  }
  return Fail(error, "every name from " + path + suffix + " to " + AsideName(path, suffix, kMaxAsideCopies - 1) +
                         " is taken", EEXIST);
}

}  // namespace velto
