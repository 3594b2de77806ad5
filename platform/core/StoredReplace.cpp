#include "StoredReplace.h"

#include <cerrno>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "StoredFileIo.h"

namespace velto {

namespace {

using namespace stored;

std::mutex g_hookMutex;
std::function<void(const std::string& target)> g_hook;  // guarded by g_hookMutex

void RunHook(const std::string& target) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_hook;
  }
  if (hook) hook(target);
}

const char* ChangedSuffix(const StoredWriteOptions& options) {
  return options.changedSuffix ? options.changedSuffix : ".changed";
}

// now is what stood at target: kept aside beside path when it is a version the program has not
// seen.
bool KeepUnseen(const std::string& path, const std::string& target, const StoredRead& now,
                const StoredWriteOptions& options, std::string* error) {
  if (now.status == StoredRead::Absent) return true;
  if (!now.ok())
    return Fail(error,
                target + " was changed since it was read, and cannot be read now (" + now.reason +
                    "), so it is not replaced",
                EACCES);
  if (now.stamp == *options.seen) return true;
  std::string kept, why;
  if (!CopyAside(path, ChangedSuffix(options), now.data, &kept, &why))
    return Fail(error,
                target + " was changed since it was read and could not be kept aside (" + why +
                    "), so it is not replaced",
                errno);
  if (options.keptChanged) *options.keptChanged = kept;
  *options.seen = now.stamp;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The swap is made: the new version stands at target, and what stood there is at swapped.
bool JudgeSwapped(const std::string& path, const std::string& target, const TempFile& temp, std::string swapped,
                  const StoredWriteOptions& options, std::string* error) {
  // Out of the temporary name at once: that name is cleared when found unlocked, and what stands
  // under it now may be the user's last edit.
  const std::string before = TempName(target, TempRole::Before);
  if (::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, before.c_str(), RENAME_NOREPLACE) == 0) swapped = before;
  struct stat st {};
  StoredRead now;
  if (::lstat(swapped.c_str(), &st) != 0) {
    now.status = StoredRead::Absent;  // gone already: nothing of it to keep
  } else if (S_ISREG(st.st_mode)) {
    // Held locked by this writer (TakePlace): the reader that waits for writers in place would
    // wait for it.
    now = ReadFileAsItStands(swapped, options.kind);
  } else {
    now.status = StoredRead::Unreadable;
    now.reason = S_ISLNK(st.st_mode) ? "it is a symbolic link now" : "it is no regular file now";
  }
  if (KeepUnseen(path, target, now, options, error)) {
    ::unlink(swapped.c_str());
    return true;
  }
  const int cause = errno;
  const std::string why = error ? *error : std::string();
  // Swapped back: the version that could not be kept stays where it stood, and the new one goes
  // (unless yet another version took target's place meanwhile: that one is left as well).
  if (::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat mine {};
    struct stat back {};
    if (::fstat(temp.fd, &mine) == 0 && ::lstat(swapped.c_str(), &back) == 0 && SameFile(mine, back))
      ::unlink(swapped.c_str());
    return Fail(error, why, cause);
  }
  return Fail(error, why + "; the version found there is left as " + swapped, cause);
}

}  // namespace

namespace stored {

bool KeepIfChanged(const std::string& path, const std::string& target, const StoredWriteOptions& options,
                   std::string* error) {
  const StoredRead now = ReadStoredFile(target, options.kind);
  // A version written since a cut write, kept aside by the take-back the read made, is told as one.
  if (!now.journalKept.empty() && options.keptChanged) *options.keptChanged = now.journalKept;
  return KeepUnseen(path, target, now, options, error);
}

bool TakePlace(const std::string& path, const std::string& target, TempFile* temp, const StoredWriteOptions& options,
               std::string* error) {
  RunHook(target);
  auto renamed = [&] {
    if (::rename(temp->name.c_str(), target.c_str()) != 0)
      return Fail(error, "cannot replace " + target + ": " + SystemReason(errno), errno);
    temp->name.clear();  // it is the target now
    return true;
  };
  if (!options.seen) return renamed();
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The version at target is locked while it is swapped out, so that no other writer beside it
    // takes it for a temporary file a dead writer left. Only a regular file is opened: opening a
    // device can do anything.
    int held = -1;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      held = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (held >= 0) ::flock(held, LOCK_EX | LOCK_NB);
    }
    const bool swapped =
        ::renameat2(AT_FDCWD, temp->name.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
    const int cause = errno;
    if (swapped) {
      const std::string at = temp->name;
      temp->name.clear();  // it names what stood at target now, which is not the writer's to remove
      const bool kept = JudgeSwapped(path, target, *temp, at, options, error);
      if (held >= 0) ::close(held);
      return kept;
    }
    if (held >= 0) ::close(held);
    if (cause == ENOENT) {
      // Nothing stands at target: the new version takes the name, unless one came meanwhile.
      if (::renameat2(AT_FDCWD, temp->name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        temp->name.clear();
        return true;
      }
      if (errno == EEXIST) continue;
      if (errno != EINVAL && errno != ENOSYS)
        return Fail(error, "cannot replace " + target + ": " + SystemReason(errno), errno);
    } else if (cause != EINVAL && cause != ENOSYS && cause != EOPNOTSUPP) {
      return Fail(error, "cannot replace " + target + ": " + SystemReason(cause), cause);
    }
    // A file system that cannot swap two names: the look is the last step before the rename.
    return KeepIfChanged(path, target, options, error) && renamed();
  }
  return Fail(error, target + " is left as it is: it kept changing while it was written", EAGAIN);
}

}  // namespace stored

void SetStoredWriteHook(std::function<void(const std::string& target)> hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_hook = std::move(hook);
}

}  // namespace velto
