/*
 * Small I/O helpers for the stored-file code: the system's text for an errno, a failure return
 * that also sets errno, whole positional writes and reads that retry on EINTR, folder and base
 * names of a path, and a 64-bit digest of bytes.
 */
#include "StoredFileIo.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace velto::stored {

std::string SystemReason(int error) { return std::strerror(error); }

// The reason is stored only when error is non-null; errno is set last so it stays the given cause
// for the caller.
bool Fail(std::string* error, const std::string& why, int cause) {
  if (error) *error = why;
  errno = cause;
  return false;
}

// Writes data from offset from on, at the same file offsets, so a second call can finish what a
// first began; false leaves pwrite's errno.
bool WriteAllAt(int fd, const std::string& data, std::size_t from) {
  std::size_t done = from;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAllAt(int fd, std::size_t size, off_t from, std::string* data) {
  data->resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data->data() + done, size - done, from + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // On failure data keeps its new size, with the unread bytes left as they were.
      if (n == 0) errno = EIO;  // shorter than its length said
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uint64_t DigestOf(std::string_view bytes) {
  // Eight bytes a step: the 8 MiB of a hive cost a few milliseconds at each read.
  constexpr std::uint64_t kPrime = 0x100000001b3ULL * 0x9E3779B97F4A7C15ULL | 1;
  std::uint64_t h = 0xcbf29ce484222325ULL ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = (h ^ word) * kPrime;
    h ^= h >> 31;
  }
  for (; i < bytes.size(); ++i) {
    h = (h ^ static_cast<unsigned char>(bytes[i])) * kPrime;
    h ^= h >> 29;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace velto::stored
