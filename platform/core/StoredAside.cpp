// Copies kept aside (StoredFile.h: CopyAside, MoveAside): numbered names that never replace one
// another, a version kept once, a copy whole or absent.
#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "StoredFile.h"
#include "StoredFileIo.h"
#include "StoredTemp.h"

namespace velto {

namespace {

using namespace stored;

// Kept copies looked at before giving up (config.ini.damaged.999 is already far too many).
constexpr int kMaxAsideCopies = 1000;

std::string AsideName(const std::string& path, const std::string& suffix, int n) {
  return path + suffix + (n == 0 ? std::string() : "." + std::to_string(n));
}

// The number of a kept name of path + suffix (first: its file name) in the folder, or -1 for an
// entry that is none: first itself is 0, first + ".7" is 7.
int AsideNumber(const std::string& entry, const std::string& first) {
  if (entry == first) return 0;
  if (entry.size() < first.size() + 2 || entry.compare(0, first.size(), first) != 0 || entry[first.size()] != '.')
    return -1;
  const std::string number = entry.substr(first.size() + 1);
  if (number.size() > 3 || number[0] == '0') return -1;
  for (char c : number)
    if (c < '0' || c > '9') return -1;
  return std::stoi(number);
}

// Whether the regular file name (no link followed) holds exactly data, as a copy of its own: a file
// with other names (a hard link of the file kept, say) is rewritten with them, so it keeps nothing.
bool HoldsBytes(const std::string& name, const std::string& data) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
              static_cast<std::size_t>(st.st_size) == data.size();
  std::vector<char> buffer(64 * 1024);
  for (std::size_t done = 0; same && done < data.size();) {
    const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    same = n > 0 && data.compare(done, static_cast<std::size_t>(n), buffer.data(), static_cast<std::size_t>(n)) == 0;
    if (same) done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return same;
}

// The first kept copy of path + suffix that holds data already, or empty.
std::string CopyHolding(const std::string& path, const std::string& suffix, const std::string& data) {
  const std::string first = BaseOf(path) + suffix;
  DIR* dir = ::opendir(FolderOf(path).c_str());
  if (!dir) return {};
  std::map<int, std::string> copies;
  while (const dirent* entry = ::readdir(dir))
    if (const int n = AsideNumber(entry->d_name, first); n >= 0) copies.emplace(n, AsideName(path, suffix, n));
  ::closedir(dir);
  for (const auto& [n, name] : copies)
    if (HoldsBytes(name, data)) return name;
  return {};
}

}  // namespace

bool CopyAside(const std::string& path, const std::string& suffix, const std::string& data, std::string* kept,
               std::string* error) {
  if (std::string same = CopyHolding(path, suffix, data); !same.empty()) {
    if (kept) *kept = same;
    return true;
  }
  struct stat original {};
  const bool known = ::stat(path.c_str(), &original) == 0;
  ClearStaleTemps(path, known ? original.st_uid : ::geteuid());
  TempFile temp;
  int cause = 0;
  if (!OpenTemp(path, &temp, &cause))
    return Fail(error, "cannot create a copy of " + path + ": " + SystemReason(cause), cause);
  // The copy is the file's owner's to read, also when root keeps it.
  if (known && (original.st_uid != ::geteuid() || original.st_gid != ::getegid())) {
    [[maybe_unused]] const int given = ::fchown(temp.fd, original.st_uid, original.st_gid);
  }
  // Written and flushed before it has its name: a copy cut short by a crash is never found under it.
  if (!WriteAllAt(temp.fd, data) || ::fsync(temp.fd) != 0) {
    const int saved = errno;
    DropTemp(&temp);
    return Fail(error, "cannot write a copy of " + path + ": " + SystemReason(saved), saved);
  }
  for (int n = 0; n < kMaxAsideCopies; ++n) {
    const std::string name = AsideName(path, suffix, n);
    // A name that stands already (an older copy, or one another program keeps at this moment) is
    // never written over.
    if (LinkTempAs(temp, name)) {
      DropTemp(&temp);
      if (kept) *kept = name;
      return true;
    }
    if (errno == EEXIST) continue;
    const int saved = errno;
    DropTemp(&temp);
    return Fail(error, "cannot create " + name + ": " + SystemReason(saved), saved);
  }
  DropTemp(&temp);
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
