#include "StoredTemp.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "StoredFileIo.h"

namespace velto::stored {

namespace {

// "config.ini.velto-new-k3j9x0a8b2c1-1f3a9b7c": the file's name, the writer's word and the role,
// twelve random letters, and eight hex digits that check the rest. A user's "config.ini.tmp1",
// an editor's "config.ini~" or another program's temporary file never take this shape by habit.
constexpr const char* kNewWord = ".velto-new-";
constexpr const char* kBeforeWord = ".velto-before-";
constexpr std::size_t kRandomLetters = 12;
constexpr std::size_t kCheckDigits = 8;
constexpr std::size_t kNameMax = 255;

const char* WordOf(TempRole role) { return role == TempRole::New ? kNewWord : kBeforeWord; }

std::string RandomLetters() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string letters;
  for (std::size_t i = 0; i < kRandomLetters; ++i) letters += kLetters[pick(generator)];
  return letters;
}

std::string CheckOf(const std::string& base, TempRole role, const std::string& letters) {
  const std::uint64_t digest = DigestOf("velto stored-file temporary|" + base + WordOf(role) + letters);
  char hex[kCheckDigits + 1];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(digest >> 32));
  return hex;
}

// The part of the file's name a temporary name starts with: the whole name, or as much of it as
// leaves room for the mark within the longest name a folder holds.
std::string StemOf(const std::string& base, TempRole role) {
  const std::size_t mark = std::string(WordOf(role)).size() + kRandomLetters + 1 + kCheckDigits;
  return base.size() + mark <= kNameMax ? base : base.substr(0, kNameMax - mark);
}

std::string MarkedName(const std::string& base, TempRole role, const std::string& letters) {
  return StemOf(base, role) + WordOf(role) + letters + "-" + CheckOf(base, role, letters);
}

bool IsOwnNewTemp(const std::string& entry, const std::string& base) {
  const std::string prefix = StemOf(base, TempRole::New) + kNewWord;
  if (entry.size() != prefix.size() + kRandomLetters + 1 + kCheckDigits || entry.compare(0, prefix.size(), prefix) != 0)
    return false;
  const std::string letters = entry.substr(prefix.size(), kRandomLetters);
  return entry == MarkedName(base, TempRole::New, letters);
}

}  // namespace

std::string TempName(const std::string& file, TempRole role) {
  const std::string folder = FolderOf(file);
  return (folder == "/" ? "" : folder) + "/" + MarkedName(BaseOf(file), role, RandomLetters());
}

bool OpenTemp(const std::string& file, TempFile* temp, int* cause) {
  const std::string folder = FolderOf(file);
  temp->fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (temp->fd >= 0) {
    temp->unnamed = true;
  } else {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      *cause = errno;
      return false;
    }
    for (int attempt = 0; attempt < 100 && temp->fd < 0; ++attempt) {
      temp->name = TempName(file, TempRole::New);
      temp->fd = ::open(temp->name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (temp->fd < 0 && errno != EEXIST) break;
    }
    if (temp->fd < 0) {
      *cause = errno;
      temp->name.clear();
      return false;
    }
  }
  while (::flock(temp->fd, LOCK_EX) != 0 && errno == EINTR) {}
  return true;
}

bool LinkTempAs(const TempFile& temp, const std::string& name) {
  if (!temp.unnamed) return ::link(temp.name.c_str(), name.c_str()) == 0;
  // linkat with AT_EMPTY_PATH needs a privilege; the descriptor's /proc name does not.
  const std::string self = "/proc/self/fd/" + std::to_string(temp.fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool NameTemp(const std::string& file, TempFile* temp) {
  if (!temp->name.empty()) return true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TempName(file, TempRole::New);
    if (LinkTempAs(*temp, name)) {
      temp->name = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void DropTemp(TempFile* temp) {
  if (!temp->name.empty()) ::unlink(temp->name.c_str());
  if (temp->fd >= 0) ::close(temp->fd);
  temp->fd = -1;
  temp->name.clear();
}

void ClearStaleTemps(const std::string& file, uid_t owner) {
  const std::string folder = FolderOf(file);
  const std::string base = BaseOf(file);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir))
    if (IsOwnNewTemp(entry->d_name, base)) candidates.push_back(folder + "/" + entry->d_name);
  ::closedir(dir);
  for (const std::string& name : candidates) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // A writer locks its temporary file from before it has a name until it is renamed: one that
    // can be locked was left by a writer that died in the middle (kill -9, a crash).
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1 &&
        (held.st_uid == ::geteuid() || held.st_uid == owner) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(name.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      ::unlink(name.c_str());
    ::close(fd);
  }
}

}  // namespace velto::stored
