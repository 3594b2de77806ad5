#include "StoredFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LastingFailure.h"
#include "StoredAttributes.h"
#include "StoredFileIo.h"
#include "StoredJournal.h"
#include "StoredReplace.h"
#include "StoredReport.h"
#include "StoredRole.h"
#include "StoredTemp.h"
#include "TellOnce.h"

namespace velto {

namespace {

using namespace stored;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Links followed before the chain is taken for a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;

// What stands at a path instead of a file, in the user's words.
std::string NotAFileReason(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  return "it is not a regular file";
}

std::string BoundText(std::size_t bound) {
  if (bound >= kMiB && bound % kMiB == 0) return std::to_string(bound / kMiB) + " MiB";
  return std::to_string(bound) + " bytes";
}

StoredRead Unreadable(std::string reason, bool lasting = true) {
  StoredRead read;
  read.status = StoredRead::Unreadable;
  read.reason = std::move(reason);
  read.lasting = lasting;
  return read;
}

// A failed look or read by the system's cause, lasting or not as StoredRead::lasting tells.
StoredRead Unreadable(int error) { return Unreadable(SystemReason(error), LastingFailure(error)); }

FileStamp StampOfStat(const struct stat& st) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime = st.st_mtim;
  return stamp;
}

// The steps after the bytes: the time the options set, and the flush. The step that failed ("set
// the time of", "flush"), errno left as its cause; null when none did. In place the bytes have
// landed already: a time that cannot be set there (a file of another owner) leaves the one the
// write gave the file, which tells a reader that compares stamps of the change all the same.
const char* FinishWrite(int fd, const StoredWriteOptions& options, bool inPlace = false) {
  if (options.modified) {
    const timespec times[2] = {*options.modified, *options.modified};
    if (::futimens(fd, times) != 0 && !inPlace) return "set the time of";
  }
  if (options.flush && ::fsync(fd) != 0) return "flush";
  return nullptr;
}

// Writes data into the inode at target itself: its hard links, owner and mode stay. Its old bytes
// are kept in a journal beside it before the first byte changes (StoredJournal.h), so a write cut
// short anywhere leaves what the next read takes back, and a failure puts them back; room is
// reserved first, so a full disk leaves the file as it was.
bool WriteInPlace(const std::string& target, const struct stat& old, const std::string& data,
                  const StoredWriteOptions& options, std::string* error) {
  const int fd = ::open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(error, target + " is left as it is: " + SystemReason(errno), errno);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != old.st_dev || opened.st_ino != old.st_ino) {
    ::close(fd);
    return Fail(error, target + " is left as it is: it was replaced while it was written", EAGAIN);
  }
  stored::InPlaceJournal journal(target, fd, data, options);
  // Called once the journal has put back, or left for the next read, what the failure asks.
  auto fail = [&](const std::string& what) {
    const int saved = errno;
    ::close(fd);
    return Fail(error, what, saved);
  };
  auto because = [](const std::string& what) { return what + ": " + SystemReason(errno); };
  // A test's fault hook may stop the write at each step: its errno fails what follows the step.
  auto stopped = [](stored::InPlaceStep step) { return (errno = stored::InPlaceFault(step)) != 0; };
  std::string why;
  if (!journal.Begin(&why)) return fail(why);
  // Before the first byte changes, a failure only takes the journal away.
  const char* step = stopped(stored::InPlaceStep::JournalKept) ? "write" : nullptr;
  if (!step && data.size() > journal.Old().size() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(data.size())) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS)
    step = "make room for";
  if (step) {
    journal.Discard();
    return fail(because(std::string("cannot ") + step + " " + target));
  }
  if (!WriteAllAt(fd, data.substr(0, data.size() / 2)) || stopped(stored::InPlaceStep::HalfWritten) ||
      !WriteAllAt(fd, data, data.size() / 2) || ::ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    journal.Undo();
    return fail(because("cannot write " + target));
  }
  step = stopped(stored::InPlaceStep::AllWritten) ? "flush" : FinishWrite(fd, options, true);
  if (step) {
    journal.Undo();
    return fail(because(std::string("cannot ") + step + " " + target));
  }
  if (!journal.End(&why)) return fail(why);
  if (::close(fd) != 0) return Fail(error, "cannot write " + target + ": " + SystemReason(errno), errno);
  return true;
}

// Writes data to a new file beside target that takes target's place (TakePlace), with the
// stamp of what it wrote in *written. Sets inPlace (and writes nothing) when the new file could
// not get the old one's owner, group and extended attributes.
bool WriteByRename(const std::string& path, const std::string& target, bool replacing, const struct stat& old,
                   const std::string& data, const StoredWriteOptions& options, std::string* error, bool* inPlace,
                   FileStamp* written) {
  TempFile temp;
  int cause = 0;
  if (!OpenTemp(target, &temp, &cause))
    return Fail(error, "cannot create a file beside " + target + ": " + SystemReason(cause), cause);
  auto abandon = [&](const std::string& what) {
    const int saved = errno;
    DropTemp(&temp);
    return Fail(error, what + ": " + SystemReason(saved), saved);
  };
  if (replacing && (((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
                     ::fchown(temp.fd, old.st_uid, old.st_gid) != 0) ||
                    !CopyAttributes(target, temp.fd))) {
    DropTemp(&temp);
    *inPlace = true;
    return false;
  }
  // After the owner: a change of owner clears the set-id bits.
  if (::fchmod(temp.fd, replacing ? (old.st_mode & 07777) : options.newFileMode) != 0)
    return abandon("cannot set the mode of a file beside " + target);
  if (!WriteAllAt(temp.fd, data)) return abandon("cannot write a file beside " + target);
  if (const char* step = FinishWrite(temp.fd, options))
    return abandon(std::string("cannot ") + step + " a file beside " + target);
  struct stat made {};
  if (::fstat(temp.fd, &made) != 0) return abandon("cannot write a file beside " + target);
  if (!NameTemp(target, &temp)) return abandon("cannot create a file beside " + target);
  if (!TakePlace(path, target, &temp, options, error)) {
    const int saved = errno;
    DropTemp(&temp);
    errno = saved;
    return false;
  }
  DropTemp(&temp);
  *written = StampOfStat(made);
  return true;
}

}  // namespace

mode_t UserFileMode() {
  mode_t mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

std::size_t StoredBound(StoredKind kind) {
  switch (kind) {
    case StoredKind::Settings: return 8 * kMiB;
    case StoredKind::ConfigIni: return 4 * kMiB;
    case StoredKind::ImportFile: return 4 * kMiB;  // an export of config.ini is imported again
    case StoredKind::DeviceTable: return 1 * kMiB;
    case StoredKind::LookFile: return 1 * kMiB;
    case StoredKind::SettingCatalog: return 1 * kMiB;
    case StoredKind::RegistryHive: return 8 * kMiB;
    case StoredKind::PidFile: return 64;
    case StoredKind::ProgramFile: return 256 * kMiB;
    case StoredKind::Capture: return std::numeric_limits<std::size_t>::max();
  }
  return 8 * kMiB;
}

std::string StoredBoundText(StoredKind kind) { return BoundText(StoredBound(kind)); }

bool FileStamp::operator==(const FileStamp& other) const {
  if (exists != other.exists) return false;
  if (!exists) return true;
  if (digested && other.digested) return size == other.size && digest == other.digest;
  return dev == other.dev && ino == other.ino && size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
         mtime.tv_nsec == other.mtime.tv_nsec;
}

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return StampOfStat(st);
}

StoredRead stored::ReadFileAsItStands(const std::string& path, StoredKind kind) {
  const std::size_t bound = StoredBound(kind);
  const std::string tooLarge = "it is larger than " + BoundText(bound);
  // stat() first: opening a FIFO waits for a writer, and opening a device can do anything.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return StoredRead{};
    return Unreadable(errno);
  }
  if (!S_ISREG(st.st_mode)) return Unreadable(NotAFileReason(st.st_mode));
  if (static_cast<unsigned long long>(st.st_size) > bound) return Unreadable(tooLarge);

  // O_NONBLOCK: should a FIFO be put in the file's place since the stat, the open does not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return StoredRead{};
    return Unreadable(errno);
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int saved = errno;
    ::close(fd);
    return Unreadable(saved);
  }
  // What was opened is what counts: the path may lead elsewhere since the look at it.
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    return Unreadable(NotAFileReason(opened.st_mode));
  }
  if (static_cast<unsigned long long>(opened.st_size) > bound) {
    ::close(fd);
    return Unreadable(tooLarge);
  }
  StoredRead read;
  read.status = StoredRead::Read;
  read.stamp = StampOfStat(opened);
  read.data.reserve(static_cast<std::size_t>(opened.st_size));
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return Unreadable(saved);
    }
    if (n == 0) break;
    read.data.append(buffer.data(), static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the bound as well.
    if (read.data.size() > bound) {
      ::close(fd);
      return Unreadable(tooLarge);
    }
  }
  ::close(fd);
  read.stamp.digested = true;
  read.stamp.digest = DigestOf(read.data);
  return read;
}

StoredRead ReadStoredFile(const std::string& path, StoredKind kind) {
  stored::JournalNotes notes;
  StoredRead read = stored::ReadThroughJournal(path, kind, stored::ReadFileAsItStands, &notes);
  // Told here, by every read of every kept file, so that no reader can leave it out or tell it
  // again. A journal that cannot be written back stays, and every read meets it again.
  for (const std::string& note : notes.takenBack) TellStoredFile(note);
  static TellOnce keptOldTold;
  if (!notes.keptOld.empty() && keptOldTold.First(StoredWriteTarget(path), notes.keptOld)) TellStoredFile(notes.keptOld);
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

std::string StoredTempName(const std::string& path) { return TempName(StoredWriteTarget(path), TempRole::New); }

bool WriteStoredFile(const std::string& path, const std::string& data, const StoredWriteOptions& options,
                     std::string* error) {
  const std::string target = StoredWriteTarget(path);
  if (data.size() > StoredBound(options.kind))
    return Fail(error,
                target + " is left as it is: what would be written is larger than " +
                    StoredBoundText(options.kind) + ", which the file may hold",
                E2BIG);
  if (std::string why = RoleRefusal(path); !why.empty()) return Fail(error, why, EACCES);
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
    // The owner's own "read-only", which root's rights would otherwise pass over.
    if ((old.st_mode & S_IWUSR) == 0)
      return Fail(error, target + " is left as it is: it is read-only (its owner may not write it)", EACCES);
    if (::access(target.c_str(), W_OK) != 0)
      return Fail(error, target + " is left as it is: " + SystemReason(errno), errno);
  }
  ClearStaleTemps(target, replacing ? old.st_uid : ::geteuid());
  bool inPlace = replacing && old.st_nlink > 1;
  FileStamp written;
  if (!inPlace && !WriteByRename(path, target, replacing, old, data, options, error, &inPlace, &written) && !inPlace)
    return false;
  if (inPlace) {
    // The look at what stands there is the last step before the bytes change.
    if (options.seen && !KeepIfChanged(path, target, options, error)) return false;
    if (!WriteInPlace(target, old, data, options, error)) return false;
    written = StampOf(target);
  }
  if (options.seen) {
    *options.seen = written;
    options.seen->digested = true;
    options.seen->digest = DigestOf(data);
  }
  return true;
}

bool RemoveLeftSocket(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && ::unlink(path.c_str()) == 0;
}

}  // namespace velto
