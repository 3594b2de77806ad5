#include "StoredJournal.h"

#include "StoredFileIo.h"
#include "StoredJournalFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto::stored {

namespace {

constexpr const char* kJournalSuffix = ".velto-journal";
// How long a writer waits for another that holds the file or its journal.
constexpr std::chrono::seconds kLockWait{10};
// How long a read waits for a writer in place that has not named its journal yet, in steps of
// kReadStep; then the file is read as it stands, and again while a write came in the meantime (at
// most kLateReads times).
constexpr std::chrono::seconds kReadWait{2};
constexpr std::chrono::milliseconds kReadStep{1};
constexpr int kLateReads = 8;

std::atomic<InPlaceFaultHook> g_faultHook{nullptr};

bool FlushFolderOf(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

// Removes the journal that found holds locked; with flush, the removal is flushed too.
bool RemoveJournal(const std::string& journal, bool flush) {
  if (::unlink(journal.c_str()) != 0) return false;
  return !flush || FlushFolderOf(journal);
}

// The old bytes written back over what fd holds, flushed.
bool PutBack(int fd, const std::string& old, bool flush) {
  return WriteAllAt(fd, old) && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0 && (!flush || ::fsync(fd) == 0);
}

// The one take-back of a cut write, by a reader or by the next writer, with the file open at fd and
// held locked: its old version goes back. A version that no cut write leaves (written since the
// cut, in the file's own inode) is a version the program has not seen: it is kept aside first as
// changed, and the copy named in *kept; when it cannot be kept, nothing is taken back.
bool TakeBack(const std::string& target, int fd, const Found& found, StoredKind kind, std::string* kept,
              std::string* why) {
  kept->clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > StoredBound(kind)) {
    *why = "it holds more than " + StoredBoundText(kind) + " since, which no copy takes";
    errno = E2BIG;
    return false;
  }
  std::string now;
  if (!ReadAllAt(fd, static_cast<std::size_t>(st.st_size), 0, &now)) {
    *why = std::strerror(errno);
    return false;
  }
  if (!LeftByTheCut(now, found)) {
    std::string copyWhy;
    if (!CopyAside(target, ".changed", now, kept, &copyWhy)) {
      *why = "what it was written with since could not be kept aside (" + copyWhy + ")";
      return false;
    }
  }
  if (!PutBack(fd, found.old, true)) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

// What a take-back did, in the user's words.
std::string TakenBackNote(const std::string& target, const std::string& journal, const Found& found,
                          const std::string& kept) {
  if (kept.empty()) return "A write of " + target + " was cut short; its old version was taken back from " + journal + ".";
  if (!found.broughtKnown)
    return "A write of " + target + " was cut short; what " + target +
           " held (what the cut left, or a version written since: its journal cannot tell) is kept as " + kept +
           ", and the old version was taken back from " + journal + ".";
  return "A write of " + target + " was cut short, and " + target + " was written again since: that version is kept as " +
         kept + ", and the old version was taken back from " + journal + ".";
}

// A whole journal with no writer, met by a reader: its old bytes go back into the file when this
// program may write it and no writer holds it. Busy: a writer holds the file (it settles the
// journal itself); Again: the file was replaced since the look; Refused: *why tells.
enum class PutBackResult { Done, Busy, Refused, Again };
PutBackResult PutBackByReader(const std::string& target, const Found& found, StoredKind kind, std::string* kept,
                              std::string* why) {
  // The owner's own "read-only", which root's rights would otherwise pass over.
  if ((found.file.st_mode & S_IWUSR) == 0) {
    *why = "it is read-only";
    return PutBackResult::Refused;
  }
  const int fd = ::open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return PutBackResult::Refused;
  }
  Closer closer{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != found.file.st_dev || opened.st_ino != found.file.st_ino)
    return PutBackResult::Again;  // replaced since the look: the next look tells
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return PutBackResult::Busy;
  return TakeBack(target, fd, found, kind, kept, why) ? PutBackResult::Done : PutBackResult::Refused;
}

// True when no writer in place is at work on the file at target: none holds it locked, and the
// shared lock now in *lock keeps one from starting while the file is read. True as well where
// there is no regular file to lock (the read tells what stands there).
bool NoWriterAtWork(const std::string& target, Closer* lock) {
  struct stat st {};
  // stat() first: opening a FIFO or a device to lock it would be opening it.
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  lock->fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return lock->fd < 0 || ::flock(lock->fd, LOCK_SH | LOCK_NB) == 0;
}

StoredRead OldVersion(const std::string& target, const Found& found, StoredRead::Journal met, StoredKind kind) {
  StoredRead read;
  if (found.tooLarge) {
    read.status = StoredRead::Unreadable;
    read.reason = "it is larger than " + StoredBoundText(kind);
    read.lasting = true;
  } else {
    read.status = StoredRead::Read;
    read.data = found.old;
  }
  read.stamp = StampOf(target);
  read.journal = met;
  return read;
}

// The step VELTO_TEST_WRITE_FAULT names, or -1.
int StepFromEnvironment() {
  const char* named = std::getenv("VELTO_TEST_WRITE_FAULT");
  if (!named) return -1;
  const char* const names[] = {"journal", "half", "written", "flushed"};
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(named, names[i]) == 0) return i;
  return -1;
}

}  // namespace

std::string JournalPathOf(const std::string& target) { return target + kJournalSuffix; }

InPlaceJournal::InPlaceJournal(std::string target, int fd, const std::string& data, const StoredWriteOptions& options)
    : m_target(std::move(target)),
      m_journal(JournalPathOf(m_target)),
      m_fd(fd),
      m_flush(options.flush),
      m_kind(options.kind),
      m_keptChanged(options.keptChanged),
      m_new(data) {}

InPlaceJournal::~InPlaceJournal() {
  if (m_journalFd >= 0) ::close(m_journalFd);
}

bool InPlaceJournal::Fail(std::string* why, const std::string& what, int cause) {
  if (why) *why = what + ": " + std::strerror(cause);
  errno = cause;
  return false;
}

bool InPlaceJournal::Begin(std::string* why) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Fail(why, "cannot lock " + m_target, errno);
    if (std::chrono::steady_clock::now() >= deadline)
      return Fail(why, m_target + " is left as it is: another program is writing it", EBUSY);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!Settle(why)) return false;
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return Fail(why, "cannot read " + m_target, errno);
  const std::size_t bound = StoredBound(m_kind);
  if (static_cast<unsigned long long>(st.st_size) > bound) {
    if (why)
      *why = m_target + " cannot be read (it is larger than " + StoredBoundText(m_kind) + "), so it is not replaced";
    errno = EACCES;
    return false;
  }
  if (!ReadAllAt(m_fd, static_cast<std::size_t>(st.st_size), 0, &m_old))
    return Fail(why, "cannot read " + m_target, errno);
  return Keep(why);
}

// With the file locked, what a writer that died left at the journal's name is settled before a
// journal of this write takes its place: its old bytes go back, or a spent one goes.
bool InPlaceJournal::Settle(std::string* why) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    Found found;
    LookAt(m_target, m_journal, StoredBound(m_kind), &found);
    switch (found.state) {
      case Found::None: return true;
      case Found::NotOurs:
        if (why)
          *why = m_target + " is left as it is: " + m_journal +
                 ", where its old version would be kept, is not this program's";
        errno = EEXIST;
        return false;
      case Found::Busy:
      case Found::Moved:
        // A reader taking the old bytes back, or the writer of a file that stood at this name before.
        if (std::chrono::steady_clock::now() >= deadline)
          return Fail(why, m_target + " is left as it is: another program is writing it", EBUSY);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      case Found::Whole:
        if (found.tooLarge) {
          if (why)
            *why = m_target + " is left as it is: the old version in " + m_journal + " is larger than " +
                   StoredBoundText(m_kind);
          errno = E2BIG;
          return false;
        }
        {
          std::string kept, whyNot;
          if (!TakeBack(m_target, m_fd, found, m_kind, &kept, &whyNot)) {
            const int cause = errno;
            if (why) *why = "cannot take back the old version of " + m_target + ": " + whyNot;
            errno = cause;
            return false;
          }
          if (!kept.empty() && m_keptChanged) *m_keptChanged = kept;
        }
        [[fallthrough]];
      case Found::Spent:
        if (!RemoveJournal(m_journal, m_flush)) return Fail(why, "cannot remove " + m_journal, errno);
        continue;
    }
  }
}

// The journal of this write: made without a name, filled, flushed and locked, then named; where
// the file system has no unnamed files (or /proc is not there to name one by) it is made at its
// name and locked at once, and its checksum tells one cut off while it was written.
bool InPlaceJournal::Keep(std::string* why) {
  Guard guard;
  struct stat file {};
  if (!GuardOf(m_fd, "", AT_EMPTY_PATH, &guard) || ::fstat(m_fd, &file) != 0)
    return Fail(why, "cannot look at " + m_target, errno);
  const std::string text = JournalText(guard, m_old, m_new);
  for (const bool unnamed : {true, false}) {
    m_journalFd = unnamed ? ::open(FolderOf(m_journal).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
                          : ::open(m_journal.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_journalFd < 0) {
      if (unnamed && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) continue;
      return Fail(why, "cannot keep the old version of " + m_target + " in " + m_journal, errno);
    }
    bool named = !unnamed;
    auto drop = [&](const std::string& what) {
      const int cause = errno;
      if (named) ::unlink(m_journal.c_str());
      Drop();
      return Fail(why, what, cause);
    };
    while (::flock(m_journalFd, LOCK_EX) != 0)
      if (errno != EINTR) return drop("cannot lock " + m_journal);
    // The journal holds what the file holds: whoever may read the file may read it. Where the
    // file's owner cannot be given, its group still can by a member of it.
    if ((file.st_uid != ::geteuid() || file.st_gid != ::getegid()) &&
        ::fchown(m_journalFd, file.st_uid, file.st_gid) != 0) {
      [[maybe_unused]] const int grouped = ::fchown(m_journalFd, static_cast<uid_t>(-1), file.st_gid);
    }
    if (::fchmod(m_journalFd, (file.st_mode & 0666) | S_IRUSR | S_IWUSR) != 0 || !WriteAllAt(m_journalFd, text) ||
        (m_flush && ::fsync(m_journalFd) != 0))
      return drop("cannot write " + m_journal);
    if (named) {
      // A reader may have taken away a journal cut off at this name before the lock was taken.
      struct stat held {};
      struct stat there {};
      if (::fstat(m_journalFd, &held) != 0 || ::lstat(m_journal.c_str(), &there) != 0 || held.st_ino != there.st_ino) {
        named = false;
        errno = EAGAIN;
        return drop("cannot keep the old version of " + m_target + " in " + m_journal);
      }
    } else {
      // linkat with AT_EMPTY_PATH needs a privilege; the descriptor's /proc name does not.
      const std::string self = "/proc/self/fd/" + std::to_string(m_journalFd);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_journal.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == ENOENT) {
          Drop();
          continue;
        }
        return drop("cannot create " + m_journal);
      }
      named = true;
    }
    if (m_flush && !FlushFolderOf(m_journal)) return drop("cannot flush the folder of " + m_journal);
    return true;
  }
  return Fail(why, "cannot keep the old version of " + m_target + " in " + m_journal, EOPNOTSUPP);
}

void InPlaceJournal::Drop() {
  if (m_journalFd < 0) return;
  ::close(m_journalFd);
  m_journalFd = -1;
}

void InPlaceJournal::Discard() {
  const int cause = errno;
  if (m_journalFd >= 0 && RemoveJournal(m_journal, m_flush)) Drop();
  errno = cause;
}

void InPlaceJournal::Undo() {
  const int cause = errno;
  if (m_journalFd >= 0 && PutBack(m_fd, m_old, m_flush) && RemoveJournal(m_journal, m_flush)) Drop();
  errno = cause;
}

bool InPlaceJournal::End(std::string* why) {
  if (const int fault = InPlaceFault(InPlaceStep::Flushed)) {
    errno = fault;
  } else if (RemoveJournal(m_journal, m_flush)) {
    Drop();
    return true;
  }
  const int cause = errno;
  Undo();
  return Fail(why, "cannot remove " + m_journal, cause);
}

StoredRead ReadThroughJournal(const std::string& path, StoredKind kind, FileReader readFile, JournalNotes* notes) {
  const std::string target = StoredWriteTarget(path);
  const std::string journal = JournalPathOf(target);
  StoredRead::Journal met = StoredRead::NoJournal;
  std::string keptChanged;
  *notes = JournalNotes{};
  const auto deadline = std::chrono::steady_clock::now() + kReadWait;
  for (int lateReads = 0;;) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    const bool last = late && ++lateReads >= kLateReads;
    const FileStamp before = StampOf(journal);
    {
      Found found;
      LookAt(target, journal, StoredBound(kind), &found);
      // A writer in the middle, or an old version too large to take back: the journal answers.
      if (found.guardsFile && (found.state == Found::Busy || (found.state == Found::Whole && found.tooLarge)))
        return OldVersion(target, found, found.state == Found::Busy ? StoredRead::UnderWay : StoredRead::KeptOld,
                          kind);
      if (found.state == Found::Moved && !last) continue;
      if (found.state == Found::Spent) RemoveJournal(journal, true);
      if (found.state == Found::Whole) {
        std::string why, kept;
        const PutBackResult put = PutBackByReader(target, found, kind, &kept, &why);
        if (put == PutBackResult::Again && !last) continue;
        if (put == PutBackResult::Busy) return OldVersion(target, found, StoredRead::UnderWay, kind);
        if (put == PutBackResult::Refused) {
          notes->keptOld = "A write of " + target + " was cut short, and its old version cannot be written back (" +
                           why + "): it is read from " + journal + ", which stays, and " + target +
                           " is left as it is.";
          return OldVersion(target, found, StoredRead::KeptOld, kind);
        }
        if (put == PutBackResult::Done) {
          RemoveJournal(journal, true);
          met = StoredRead::TakenBack;
          notes->takenBack.push_back(TakenBackNote(target, journal, found, kept));
          keptChanged = kept;
        }
      }
    }
    // A writer in place that has not named its journal yet is at work only a moment.
    Closer lock{-1};
    const bool quiet = NoWriterAtWork(target, &lock);
    if (!quiet && !late) {
      std::this_thread::sleep_for(kReadStep);
      continue;
    }
    StoredRead read = readFile(path, kind);
    // Read without the lock, what a write in place that began or ended meanwhile mixed is read again.
    if (quiet || last || (StampOf(journal) == before && (!read.ok() || StampOf(path) == read.stamp))) {
      read.journal = met;
      read.journalKept = std::move(keptChanged);
      return read;
    }
  }
}

void SetInPlaceFaultHook(InPlaceFaultHook hook) { g_faultHook = hook; }

int InPlaceFault(InPlaceStep step) {
  if (const InPlaceFaultHook hook = g_faultHook.load()) return hook(step);
  static const int killedAt = StepFromEnvironment();
  if (killedAt == static_cast<int>(step)) ::raise(SIGKILL);
  return 0;
}

}  // namespace velto::stored
