#include "RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>

#include "Registry.h"
#include "StoredFile.h"
#include "StoredReport.h"
#include "SystemRoot.h"
#include "TellOnce.h"

namespace velto::regstore {

namespace {

constexpr int kHiveCount = 3;
// A hive kept aside before it is made anew: hardware.reg.damaged, then .1, .2, ...
constexpr const char* kKeptAsideSuffix = ".damaged";
// A link found at its name, moved aside as it stands: hardware.reg.link, then .1, .2, ...
constexpr const char* kLinkAsideSuffix = ".link";

// A hive file's version as the stored-file reader gives it, and whether the look failed for
// another reason than "no such file" (a loop of links, no rights on a folder): then nothing is
// known, and no stamp is ever equal to it.
struct Stamp {
  FileStamp at;
  bool unknown = false;
  bool operator==(const Stamp& o) const { return !unknown && !o.unknown && at == o.at; }
};

struct HiveState {
  bool loaded = false;  // root and stamp describe the file
  Stamp stamp;
  hive::Key root;
  bool broken = false;
  bool unreadable = false;  // broken: the file could not be read (else it was read and is damaged)
  std::string reason;       // broken: why, without the path
  bool dirty = false;
  bool touched = false;  // read or changed in the running transaction
};

// Guarded by g_mutex (held for a whole outermost transaction).
std::mutex g_mutex;
std::string g_root;  // the system root the caches belong to
HiveState g_hives[kHiveCount];
// What the registry tells its user: once per run for each file and reason, through the stored
// files' report, held until the outermost transaction has let go of its locks.
TellOnce g_once;

// Leaf locks held by this thread: a transaction must not start under one.
thread_local int t_leafLocks = 0;

// The transaction of this thread, for joining.
thread_local Transaction* t_current = nullptr;
thread_local bool t_currentWrites = false;

const char* HiveFileName(HiveId h) {
  switch (h) {
    case HiveId::Machine: return "registry/machine.reg";
    case HiveId::Hardware: return "registry/hardware.reg";
    case HiveId::User: return "registry/user.reg";
  }
  return "";
}

std::string HivePath(HiveId h) { return velto::SystemPath(HiveFileName(h)); }

Stamp StatFile(const std::string& path) {
  Stamp s;
  s.at = StampOf(path);
  // Only "no such file" is no file: a loop of links or a name too long is a file that the read
  // must name with its reason.
  s.unknown = !s.at.exists && errno != ENOENT;
  return s;
}

// Tells text once per run for the file and the reason; under g_mutex, so it waits for the
// transaction's end (HoldStoredFileReports).
void Tell(const std::string& file, const std::string& reason, const std::string& text) {
  if (g_once.First(file, reason)) TellStoredFile(text);
}

// Keys that Windows always has; added in memory when a hive lacks them.
void AddStandardKeys(HiveId h, hive::Key& root) {
  if (h == HiveId::Machine) {
    hive::Key* sw = root.FindSubkey("SOFTWARE");
    if (!sw) sw = root.AddSubkey("SOFTWARE");
    if (!sw->FindSubkey("Classes")) sw->AddSubkey("Classes");
    if (!root.FindSubkey("SYSTEM")) root.AddSubkey("SYSTEM");
    // HARDWARE lives in its own file; a hand-written copy here would be shadowed.
    root.RemoveSubkey("HARDWARE");
  } else if (h == HiveId::Hardware) {
    if (!root.FindSubkey("DEVICEMAP")) root.AddSubkey("DEVICEMAP");
  } else {
    if (!root.FindSubkey("Software")) root.AddSubkey("Software");
  }
}

// A hive found broken is told once, with what happens to it.
void Report(HiveId h) {
  const HiveState& hs = g_hives[static_cast<int>(h)];
  const RegistryFileProblem problem{h, HivePath(h), hs.unreadable, hs.reason};
  const std::string what = "The registry file " + problem.Text();
  if (h == HiveId::Hardware) {
    Tell(problem.path, problem.Text(),
         what + "; it holds only what the driver host makes, so the host keeps it aside and makes it anew.");
  } else {
    Tell(problem.path, problem.Text(),
         what + "; it is left as it is, and the keys it holds cannot be used until " +
             (hs.unreadable ? "it can be read." : "it is repaired."));
  }
}

// What a hive file holds: its tree, or why it cannot be used.
struct HiveFile {
  enum Status { Absent, Sound, Damaged, Unreadable } status = Absent;
  std::string bytes;   // Damaged: what was read
  std::string reason;  // Damaged, Unreadable: why
  bool lasting = false;  // Unreadable: for a reason of the file's own (StoredRead::lasting)
  // What was read is the version before a write in place that another process is in the middle
  // of (a reader that did not wait for the lock): the file's stamp does not describe it.
  bool beforeAWrite = false;
};

// Reads the hive's file into *root (emptied first; filled only when Sound).
HiveFile LoadHiveFile(HiveId h, hive::Key* root) {
  HiveFile file;
  root->values.clear();
  root->subkeys.clear();
  // A write cut short that the read takes back (or cannot) is told by the read itself; every
  // process reads the same old version after it, as the take-back gives the file a new stamp.
  StoredRead read = ReadStoredFile(HivePath(h), StoredKind::RegistryHive);
  file.beforeAWrite = read.journal == StoredRead::UnderWay;
  if (read.status == StoredRead::Absent) return file;
  if (read.status == StoredRead::Unreadable) {
    file.status = HiveFile::Unreadable;
    file.reason = std::move(read.reason);
    file.lasting = read.lasting;
    return file;
  }
  file.status = HiveFile::Sound;
  if (read.data.find_first_not_of(" \t\r\n") == std::string::npos) {
    // Every hive written here starts with its first line; an empty file is a cut-off write.
    file.reason = "the file is empty";
  } else if (hive::Parse(read.data, HiveRootName(h), root, &file.reason)) {
    return file;
  }
  file.status = HiveFile::Damaged;
  file.bytes = std::move(read.data);
  return file;
}

void Refresh(HiveId h) {
  HiveState& hs = g_hives[static_cast<int>(h)];
  // The stamp stays the one taken before the read: a write that lands meanwhile then shows as a
  // change at the next transaction, instead of hiding behind a stamp taken after it.
  const Stamp now = StatFile(HivePath(h));
  if (hs.loaded && now == hs.stamp) return;
  hive::Key root;
  HiveFile file = LoadHiveFile(h, &root);
  if (file.status == HiveFile::Unreadable && hs.loaded && !hs.broken && !file.lasting) {
    // A read that failed for a passing reason (no descriptor left, say) says nothing about what
    // the file holds: what was read last still answers, and the next transaction reads again.
    return;
  }
  hs.root = std::move(root);
  hs.broken = file.status == HiveFile::Damaged || file.status == HiveFile::Unreadable;
  hs.unreadable = file.status == HiveFile::Unreadable;
  hs.reason = std::move(file.reason);
  // A hive never read is as broken as a damaged one: nothing answers from it and nothing is
  // written over it; the next transaction reads it again.
  hs.loaded = !hs.unreadable;
  hs.stamp = now;
  // Read again at the next transaction, when that write has ended.
  hs.stamp.unknown = file.beforeAWrite;
  if (hs.broken) {
    Report(h);
    return;
  }
  AddStandardKeys(h, hs.root);
}

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

bool WriteHive(HiveId h) {
  HiveState& hs = g_hives[static_cast<int>(h)];
  const std::string path = HivePath(h);
  // Other processes notice a change by the file's stamp; the clock's coarse ticks and inode reuse
  // could repeat an old stamp, so each write moves the time strictly forward.
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const Stamp old = StatFile(path);
  if (old.at.exists && !Later(now, old.at.mtime)) {
    now = old.at.mtime;
    if (++now.tv_nsec >= 1000000000) {
      now.tv_nsec = 0;
      ++now.tv_sec;
    }
  }
  StoredWriteOptions options;
  // No fsync here: like Windows, the registry writes lazily (RegFlushKey makes it durable); a hive
  // cut short by a crash is refused as broken rather than read as empty.
  options.flush = false;
  options.kind = StoredKind::RegistryHive;
  options.modified = &now;
  std::string why;
  // A text over the bound is refused whole by the writer (E2BIG): no more of it is made than
  // shows that.
  if (!WriteStoredFile(path, hive::Serialize(hs.root, HiveRootName(h), StoredBound(options.kind)), options, &why)) {
    const int e = errno;
    // Told once for each file and reason, however often a change is tried again.
    Tell(path, why,
         "The registry could not be written (" + why + "); the change is dropped, and the file keeps what it held.");
    errno = e;
    return false;
  }
  hs.stamp = StatFile(path);
  // A hive of another owner is written in place, and keeps the time the kernel gave the write
  // (only its owner may set another). Should that repeat the stamp of the version before, other
  // processes would keep that version: the time is moved on, which any writer of the file may.
  for (int tries = 0; tries < 100 && hs.stamp == old; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    hs.stamp = StatFile(path);
  }
  return true;
}

// What the name path is when it is no file of its own, for the user ("a symbolic link to
// /x/user.reg"); empty when it is one, or nothing stands there.
std::string LinkAtName(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode) && st.st_nlink > 1)
    return "a hard link (the file has " + std::to_string(st.st_nlink) + " names)";
  if (!S_ISLNK(st.st_mode)) return {};
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return "a symbolic link to " + target;
}

bool SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void DropHive(HiveId h) {
  HiveState& hs = g_hives[static_cast<int>(h)];
  hs.loaded = false;
  hs.dirty = false;
}

}  // namespace

LeafLock::LeafLock(std::mutex& mutex) : m_guard(mutex) { ++t_leafLocks; }
LeafLock::~LeafLock() { --t_leafLocks; }

Transaction::Transaction(bool write) : m_write(write) {
  assert(t_leafLocks == 0 && "a registry transaction must not start under a leaf lock");
  if (t_current) {
    assert(!write || t_currentWrites);
    // A registry the outer transaction could not lock is not read or changed by what joins it.
    m_status = write && !t_currentWrites ? ERROR_ACCESS_DENIED : t_current->m_status;
    m_stale = t_current->m_stale;
    return;
  }
  m_outer = true;
  g_mutex.lock();
  HoldStoredFileReports();
  t_current = this;
  t_currentWrites = write;
  try {
    Begin(write);
  } catch (...) {
    // A constructor that throws (no memory left) runs no destructor: what it took goes here, or
    // the next call of this thread would join a transaction that is gone, and every other thread
    // and process would wait for locks nobody lets go.
    if (m_lockFd >= 0) ::close(m_lockFd);
    t_current = nullptr;
    t_currentWrites = false;
    g_mutex.unlock();
    ReleaseStoredFileReports();
    throw;
  }
}

void Transaction::Begin(bool write) {
  std::string root = velto::SystemRoot();
  if (root != g_root) {
    g_root = root;
    for (int i = 0; i < kHiveCount; ++i) g_hives[i] = HiveState();
  }
  if (!velto::SystemRootUsable()) {
    m_status = ERROR_ACCESS_DENIED;
    return;
  }
  std::string lockPath = velto::SystemPath("registry/.lock");
  m_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A reader of a registry it may not write still gets its shared lock.
  if (m_lockFd < 0 && !write) m_lockFd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_lockFd < 0) {
    if (!write) {
      // No descriptor to lock with (none left, say): what was read last still answers a reader.
      m_stale = true;
      return;
    }
    const std::string reason = std::strerror(errno);
    Tell(lockPath, reason, "The registry cannot be changed: " + lockPath + " cannot be opened (" + reason + ").");
    m_status = ERROR_ACCESS_DENIED;
    return;
  }
  if (write) {
    while (::flock(m_lockFd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        m_status = ERROR_ACCESS_DENIED;
        return;
      }
    }
    return;
  }
  // A reader (a window's idle update among them) waits only briefly for a writer of another
  // process; then it answers from the hives as it last read them. Writers replace a hive file by
  // a rename or write it behind a journal, so a hive read without the lock is still whole.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadLockWaitMs);
  while (::flock(m_lockFd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(m_lockFd);
      m_lockFd = -1;
      m_stale = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Transaction::~Transaction() {
  if (!m_outer) return;
  for (int i = 0; i < kHiveCount; ++i) {
    HiveState& hs = g_hives[i];
    // Changes never committed are dropped: the hive is read again next time.
    if (hs.dirty) DropHive(static_cast<HiveId>(i));
    hs.touched = false;
  }
  if (m_lockFd >= 0) {
    ::flock(m_lockFd, LOCK_UN);
    ::close(m_lockFd);
  }
  t_current = nullptr;
  t_currentWrites = false;
  g_mutex.unlock();
  // Told with no lock held: the sink may post to a window, or even read the registry.
  ReleaseStoredFileReports();
}

bool Transaction::Problem(HiveId hive, RegistryFileProblem* problem) {
  LONG error = ERROR_SUCCESS;
  if (Root(hive, &error) != nullptr || error != ERROR_BADDB) return false;
  const HiveState& hs = g_hives[static_cast<int>(hive)];
  *problem = RegistryFileProblem{hive, HivePath(hive), hs.unreadable, hs.reason};
  return true;
}

LONG Transaction::RenewBrokenHive(HiveId hive, bool* renewed) {
  *renewed = false;
  if (m_status != ERROR_SUCCESS) return m_status;
  assert(t_currentWrites);
  const std::string path = HivePath(hive);
  // Read afresh under the write lock: what is kept aside is what the file holds now.
  hive::Key root;
  HiveFile file = LoadHiveFile(hive, &root);
  if (file.status == HiveFile::Absent || file.status == HiveFile::Sound) return ERROR_SUCCESS;
  if (file.status == HiveFile::Unreadable && !file.lasting) {
    // No descriptor or memory left says nothing about the file: it is left for a later look.
    return ERROR_BADDB;
  }
  // What a link leads to is not this hive's to keep or to change: the link itself goes aside.
  if (LONG err = KeepLinkAside(hive, renewed); err != ERROR_SUCCESS || *renewed) return err;
  std::string kept, why;
  const bool aside = file.status == HiveFile::Damaged ? CopyAside(path, kKeptAsideSuffix, file.bytes, &kept, &why)
                                                      : MoveAside(path, kKeptAsideSuffix, &kept, &why);
  const std::string what =
      RegistryFileProblem{hive, path, file.status == HiveFile::Unreadable, std::move(file.reason)}.Text();
  if (!aside) {
    Tell(path, why,
         "The registry file " + what + " and cannot be kept aside (" + why +
             "); it is left as it is, and is made anew once it can be.");
    return ERROR_CANTWRITE;
  }
  Tell(kept, what,
       "The registry file " + what + "; it holds only what the driver host makes, so it is kept as " + kept +
           " and made anew.");
  ResetHive(hive);
  *renewed = true;
  return ERROR_SUCCESS;
}

LONG Transaction::KeepLinkAside(HiveId hive, bool* kept) {
  *kept = false;
  if (m_status != ERROR_SUCCESS) return m_status;
  assert(t_currentWrites);
  const std::string path = HivePath(hive);
  const std::string link = LinkAtName(path);
  if (link.empty()) return ERROR_SUCCESS;
  std::string keptAs, why;
  if (!MoveAside(path, kLinkAsideSuffix, &keptAs, &why)) {
    Tell(path, why,
         "The registry file " + path + " is " + link + " and cannot be kept aside (" + why +
             "); it is left as it is, and is made anew once it can be.");
    return ERROR_CANTWRITE;
  }
  Tell(keptAs, link,
       "The registry file " + path + " is " + link +
           "; it holds only what the driver host makes, so the link is kept as " + keptAs +
           " and a file of its own is made anew.");
  ResetHive(hive);
  *kept = true;
  return ERROR_SUCCESS;
}

hive::Key* Transaction::Root(HiveId hive, LONG* error) {
  if (m_status != ERROR_SUCCESS) {
    *error = m_status;
    return nullptr;
  }
  HiveState& hs = g_hives[static_cast<int>(hive)];
  if (!hs.touched) {
    // A hive changed in this transaction must not be re-read before it is written; a reader
    // that could not lock answers from the hive as last read.
    if (!hs.dirty && !(m_stale && hs.loaded)) Refresh(hive);
    hs.touched = true;
  }
  if (hs.broken) {
    *error = ERROR_BADDB;
    return nullptr;
  }
  return &hs.root;
}

hive::Key* Transaction::Find(const KeyPath& path, LONG* error) {
  KeyPath p = Normalize(path);
  hive::Key* k = Root(p.hive, error);
  for (size_t i = 0; k && i < p.comps.size(); ++i) {
    k = k->FindSubkey(p.comps[i]);
    if (!k) *error = ERROR_FILE_NOT_FOUND;
  }
  return k;
}

hive::Key* Transaction::Create(const KeyPath& path, LONG* error, bool* created) {
  if (created) *created = false;
  KeyPath p = Normalize(path);
  // The reader refuses a hive with a deeper key: none is made.
  if (p.comps.size() > hive::kMaxKeyDepth) {
    *error = ERROR_BAD_PATHNAME;
    return nullptr;
  }
  hive::Key* k = Root(p.hive, error);
  if (!k) return nullptr;
  for (const std::string& comp : p.comps) {
    hive::Key* sub = k->FindSubkey(comp);
    if (!sub) {
      sub = k->AddSubkey(comp);
      if (created) *created = true;
      MarkDirty(p.hive);
    }
    k = sub;
  }
  return k;
}

bool Transaction::Remove(const KeyPath& path, LONG* error) {
  KeyPath p = Normalize(path);
  if (p.comps.empty()) {
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  KeyPath parentPath = p;
  parentPath.comps.pop_back();
  hive::Key* parent = Find(parentPath, error);
  if (!parent) return false;
  if (!parent->RemoveSubkey(p.comps.back())) {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  MarkDirty(p.hive);
  return true;
}

void Transaction::MarkDirty(HiveId hive) {
  assert(t_currentWrites);
  g_hives[static_cast<int>(hive)].dirty = true;
}

void Transaction::ResetHive(HiveId hive) {
  HiveState& hs = g_hives[static_cast<int>(hive)];
  hs.loaded = true;
  hs.broken = false;
  hs.unreadable = false;
  hs.reason.clear();
  hs.root.values.clear();
  hs.root.subkeys.clear();
  hs.touched = true;
  AddStandardKeys(hive, hs.root);
  MarkDirty(hive);
}

LONG Transaction::Flush(HiveId hive) {
  if (m_status != ERROR_SUCCESS) return m_status;
  std::string path = HivePath(hive);
  bool ok = SyncFile(path) && SyncFile(velto::SystemPath("registry"));
  return ok ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG Transaction::Commit() {
  if (m_status != ERROR_SUCCESS) return m_status;
  if (!m_outer) return ERROR_SUCCESS;
  LONG result = ERROR_SUCCESS;
  for (int i = 0; i < kHiveCount; ++i) {
    HiveState& hs = g_hives[i];
    if (!hs.dirty) continue;
    if (result != ERROR_SUCCESS) {
      // A change that failed in one file writes no more of itself.
      DropHive(static_cast<HiveId>(i));
    } else if (WriteHive(static_cast<HiveId>(i))) {
      hs.dirty = false;
    } else {
      // A full disk is told as such: the user can do something about it. A hive that would
      // outgrow its bound is one no program could read again: the change is refused as a quota.
      const int e = errno;
      DropHive(static_cast<HiveId>(i));
      if (e == E2BIG)
        result = ERROR_NO_SYSTEM_RESOURCES;
      else
        result = e == ENOSPC || e == EFBIG || e == EDQUOT ? ERROR_DISK_FULL : ERROR_CANTWRITE;
    }
  }
  m_committed = true;
  return result;
}

}  // namespace velto::regstore

