// The hives of the file-backed registry and the transaction that every registry, COM-port
// database and device store call runs in. Internal to the platform layer.
//
// Locks, outer first: the process mutex (threads of this process), then an flock on
// SystemRoot()/registry/.lock (other processes; shared to read, exclusive to write). A reader
// waits at most kReadLockWaitMs for another process's lock and then reads the hives as this
// process last saw them (a hive it never read is read from its file: writers replace it whole,
// or write it in place behind a journal whose old version such a read takes, and reads again at
// the next transaction). A system root that SystemRootUsable refuses fails every transaction with
// ERROR_ACCESS_DENIED. A
// transaction re-reads each hive it touches when the file changed since this process last saw it
// (every write gives the file a new modification time, strictly later where the writer may set
// it), and Commit writes each changed hive to a temporary file that is renamed over the old one
// (in place, behind a journal, for a hive with other hard links or of another owner: the stored
// writer's rules, StoredFile.h). A transaction that ends
// without Commit drops its changes. A transaction opened on a thread that already has one joins
// it (a writing transaction may not join a reading one): it answers with the status of the one it
// joined, and leaves the writing to it, so the calls of one outer transaction land together. What
// the registry tells its user (the stored files' report, StoredReport.h) waits until the outermost
// transaction has let go of its locks.
//
// Lock order: the transaction (process mutex, then flock) is always outermost; the small tables of
// this process (registry handles, COM database tickets, device lists) are leaves, taken with
// LeafLock for a few instructions and never held while a transaction starts (checked in debug
// builds).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "HiveFormat.h"
#include "Registry.h"
#include "WinError.h"

namespace velto::regstore {

using HiveId = velto::RegistryHive;

struct KeyPath {
  HiveId hive = HiveId::Machine;
  std::vector<std::string> comps;  // below the hive's root
};

// "HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE\HARDWARE", "HKEY_CURRENT_USER".
std::string HiveRootName(HiveId hive);
// Machine paths below HARDWARE belong to the Hardware hive.
KeyPath Normalize(KeyPath path);
// Appends the components of a subkey text ("A\B\", null or "" for none) to comps; false for an
// empty component, a control character or a name above 255 characters.
bool AppendSubKey(const char* subKey, std::vector<std::string>* comps);

// Guards one small table of this process; no transaction may start while it is held.
class LeafLock {
 public:
  explicit LeafLock(std::mutex& mutex);
  ~LeafLock();
  LeafLock(const LeafLock&) = delete;
  LeafLock& operator=(const LeafLock&) = delete;

 private:
  std::lock_guard<std::mutex> m_guard;
};

constexpr int kReadLockWaitMs = 200;

class Transaction {
 public:
  explicit Transaction(bool write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // ERROR_SUCCESS, or why the registry could not be locked.
  LONG Status() const { return m_status; }

  // The hive's root, or null with ERROR_BADDB (a file damaged or that cannot be read) or the
  // lock's error in *error.
  hive::Key* Root(HiveId hive, LONG* error);
  // The key, or null with ERROR_FILE_NOT_FOUND / ERROR_BADDB in *error.
  hive::Key* Find(const KeyPath& path, LONG* error);
  // The key, created with its missing parents when needed (*created tells; may be null). A key
  // deeper than hive::kMaxKeyDepth is refused with ERROR_BAD_PATHNAME.
  hive::Key* Create(const KeyPath& path, LONG* error, bool* created);
  // Deletes the key with everything below it; false when it does not exist.
  bool Remove(const KeyPath& path, LONG* error);
  void MarkDirty(HiveId hive);
  // True with *problem filled in when the hive's file is damaged or cannot be read.
  bool Problem(HiveId hive, RegistryFileProblem* problem);
  // Replaces a hive's whole content (also a broken one) with an empty root.
  void ResetHive(HiveId hive);
  // For the hive that holds only what the system makes (the volatile one): when its file is
  // damaged or cannot be read, it is kept aside (the bytes read as path.damaged, numbered .1, .2
  // when taken; what cannot be read at all is moved to that name; a link that led to it goes as
  // KeepLinkAside says) and the hive is emptied to be written anew by Commit, which is told once;
  // *renewed says so. ERROR_SUCCESS also when the file was sound; else the file is left as it is:
  // ERROR_BADDB when it cannot be read for a passing reason (no descriptor left), ERROR_CANTWRITE
  // when it cannot be kept aside. Writing transaction only.
  LONG RenewBrokenHive(HiveId hive, bool* renewed);
  // For the same hive, before it is written anew: when its name is a symbolic link (to anything,
  // or to nothing) or a file with other hard links, the write would land in a file that is not
  // this hive's own (another hive, a user's file). The name is moved aside as it stands
  // (path.link, numbered as above), which leaves the file it led to untouched, and the hive is
  // emptied to be written by Commit as a plain file of its own; told once, *kept says so.
  // ERROR_SUCCESS also when nothing was to be kept; ERROR_CANTWRITE when the name cannot be moved
  // (it is then left). Writing transaction only.
  LONG KeepLinkAside(HiveId hive, bool* kept);

  // Makes the hive's file durable on disk (fsync of the file and its folder).
  LONG Flush(HiveId hive);

  // Writes the changed hives, one file after the other; ERROR_SUCCESS, ERROR_DISK_FULL (no room,
  // or a file size limit), ERROR_NO_SYSTEM_RESOURCES (the hive's text would outgrow the bound its
  // reader holds it to) or ERROR_CANTWRITE. The first hive that is not written ends the writing:
  // it and the changed hives after it keep their files as they were and drop their changes (told
  // once per file and cause through the registry's report). A failed write leaves no temporary
  // file. A joined transaction leaves the writing to the outermost one.
  LONG Commit();

 private:
  // The outer transaction's start, once it holds g_mutex: the system root, the lock file.
  void Begin(bool write);

  bool m_outer = false;
  bool m_write = false;
  bool m_committed = false;
  bool m_stale = false;  // a reader that answers from the hives as last read
  LONG m_status = ERROR_SUCCESS;
  int m_lockFd = -1;
};

}  // namespace velto::regstore
