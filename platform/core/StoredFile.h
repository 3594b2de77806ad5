// The files the programs keep (settings, device tables, registry hives, looks, pid files): one
// reader and one writer for all of them, so that none can block on a FIFO, swallow a device
// without end, take an unreadable file for an absent one, replace a file it could not read, write
// what its own reader then refuses, write one kept file's bytes into another's, clear a file that
// is not its own, take from the user what the user set on a file (a link, a hard link, the owner,
// the mode, the ACL and extended attributes, an edit made while the program ran), or leave a mix
// of two versions when a write is cut short. Any thread; no state but the hooks a test may set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <sys/types.h>

namespace velto {

// Every kind of file the programs keep, with the most it may hold. The reader refuses a larger
// file and the writer refuses to write one, both from this one table (StoredBound), so nothing a
// program writes is refused by the next read.
enum class StoredKind {
  Settings,        // any other .ini/.inf text: Face.ini, per-model defaults, setting.ini, INF files
  ConfigIni,       // config.ini and configbak.ini
  ImportFile,      // a configuration a user exports and imports (.ini or .rkc)
  DeviceTable,     // name.dat and model.dat
  LookFile,        // the skin sheets and colour schemes of the Styles folder
  SettingCatalog,  // SettingModels.ini
  RegistryHive,    // machine.reg, hardware.reg, user.reg
  PidFile,         // run/driver.pid
  ProgramFile,     // a program the installation copies (the driver file)
  Capture,         // a monitor's capture a user saves: no reader of ours reads it back, no bound
};
std::size_t StoredBound(StoredKind kind);
// "4 MiB", "64 bytes": the bound in the user's words.
std::string StoredBoundText(StoredKind kind);

// One version of a file. Versions are told apart by their bytes where both stamps know them (the
// reader and the writer take a digest of what they read or wrote): a touch, or a rewrite with the
// same text under a new inode, is the same version. Otherwise by what the file system says: a
// replace gives a new inode, a write in place a new time or size.
struct FileStamp {
  bool exists = false;  // false: nothing was there (or nothing was seen yet)
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool digested = false;  // digest holds the digest of the bytes (StampOf takes none)
  std::uint64_t digest = 0;
  bool operator==(const FileStamp& other) const;
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
// The version at path now, links followed, without its digest; exists false when nothing is there
// or it cannot be told (errno then says which: ENOENT for nothing there).
FileStamp StampOf(const std::string& path);

struct StoredRead {
  enum Status {
    Read,        // data holds the whole file
    Absent,      // nothing at the path (ENOENT only; a link that leads nowhere counts as nothing)
    Unreadable,  // something is there but is no regular file within the bound, or reading failed
  };
  Status status = Absent;
  std::string data;
  // Unreadable: why, for the user ("Permission denied", "it is a FIFO, not a file",
  // "it is larger than 8 MiB", "Too many levels of symbolic links").
  std::string reason;
  // Unreadable for a reason of the file's own, which stays until someone changes the file or its
  // folders (no regular file, over the bound, no rights, a loop of links), not for one that may
  // pass (no descriptor or memory left, an I/O error).
  bool lasting = false;
  // Read: the version read (taken from the opened file, with the digest of data), for a later
  // write to compare with.
  FileStamp stamp;
  // A write in place met by the read (its journal beside the file, StoredJournal.h):
  enum Journal {
    NoJournal,  // none
    TakenBack,  // one cut short (its writer ended in the middle): the old version was written
                // back, and data is that
    KeptOld,    // one cut short that this program may not take back (it may not write the file):
                // data is the old version the journal keeps, not what the file holds; the journal
                // stays for a program that may
    UnderWay,   // one that another writer is in the middle of: data is the old version, whole;
                // the file's stamp changes when that write ends, so a caller that compares stamps
                // reads again, then or later
  };
  Journal journal = NoJournal;
  // TakenBack: where the version the file held was kept aside (name.changed, ...) when it was none
  // that the cut write left (written since, by another); empty when none was.
  std::string journalKept;

  bool ok() const { return status == Read; }
};

// Reads the whole file at path (links followed) without blocking: only a regular file within the
// bound of its kind is read; a FIFO, device, socket or folder is never opened for reading. The
// bound is checked on the file that was opened, so a file swapped for a larger one after the
// look at the path is refused, never read into memory. Every failure but "no such file" is
// Unreadable with its reason (a loop of links, a name too long, no rights, an I/O error).
// A write in place is never read half done: a journal of one cut short beside the file (at the
// end of its links) is taken back first (a version written since the cut, which no cut write
// leaves, is kept aside as changed before), and during one under way the old version is read (see
// StoredRead::journal); a journal that no longer speaks for the file (cut off itself, or of a file
// replaced since) is removed, and anything else at the journal's name is left alone.
// What the user must know of a journal met is told by the read itself, through the stored-file
// report (StoredReport.h), so that no reader can drop it or tell it twice: each take-back once
// (with the version kept aside as changed), an old version read from a journal that this program
// may not write back once per run for each file and reason; a write under way, which ends by
// itself, is not told.
StoredRead ReadStoredFile(const std::string& path, StoredKind kind = StoredKind::Settings);

// The file a write to path lands in: path itself, or the file its chain of symbolic links leads
// to, so that a link the user made stays a link and its target gets the new content.
std::string StoredWriteTarget(const std::string& path);

struct StoredWriteOptions {
  StoredKind kind = StoredKind::Settings;
  mode_t newFileMode = 0600;  // for a file that is not there yet
  // False: no fsync, for a file whose owner flushes it when asked to (a file cut short by a crash
  // must then be one the owner refuses as damaged).
  bool flush = true;
  // When set, the written file gets this modification time, so that readers who compare stamps
  // never see it with another. A file written in place that the program may not set the time of
  // (another user's) keeps the time its write gave it: the write is not failed for that.
  const timespec* modified = nullptr;
  // The version of the file the program last read or wrote (seen->exists false: it saw none).
  // When another version (other bytes) stands at the target at the moment the new one takes its
  // place (edited while the program ran), its bytes are kept aside (CopyAside, changedSuffix) and
  // the copy's path is put in *keptChanged. The look is the last step: where the file system can
  // swap two names (RENAME_EXCHANGE) the new version is swapped in and whatever stood there is
  // judged in hand under a name of the writer's that is never cleared (swapped back when it can
  // be neither read nor kept); elsewhere it is looked at just before the rename, and before a
  // write in place just before the bytes change. After a write *seen is the version written; after a copy kept aside and a write
  // that then fails, the version kept (a try again keeps it no more). Null: no look.
  FileStamp* seen = nullptr;
  const char* changedSuffix = ".changed";
  std::string* keptChanged = nullptr;
};

// Writes data as the whole content of the file at path (through its links), by these rules:
// - Refused, everything left as it was, when data is larger than the bound of options.kind; when
//   the target is the file of another file the programs keep beside path that ranks above it (one
//   file, one role: StoredRole.h, which every write goes by); when something stands at the target
//   that is no regular file; when the target is a file the program cannot read (what it holds
//   would be lost unseen); when its owner made it read-only (no write permission bit set) or the
//   program may not write it.
// - A replace keeps what the user set on the file: the link (the target is written), the owner,
//   group and permission bits, and every extended attribute (the POSIX ACL among them). Usually a
//   temporary file beside the target is written, flushed and renamed over it, so a failed write
//   leaves the old file whole. A file with other hard links, or one whose owner, group or
//   attributes the new file could not be given, is written in place instead (its inode, links,
//   owner and mode stay; room is reserved first where the file system can). Its old bytes are
//   kept first in "name.velto-journal" beside it, whole (flushed with the folder when
//   options.flush), which goes once the write is whole: a write cut short anywhere leaves the old
//   version for the next read to take back, and a write that fails after the first byte changed
//   (the bytes, the flush) puts the old bytes back. One write in place of a file at a time: the
//   writer locks the file and waits a while for another. Where the journal cannot be kept, or
//   something not the writer's own stands at its name, nothing is written.
// - The temporary files are this writer's own, by a mark in their name that no one else makes
//   (StoredTemp.h), locked while their writer lives: one that a writer killed in the middle left
//   behind is removed by the next write beside it. Nothing else is ever removed.
// - A new file gets options.newFileMode.
// False with a reason in error on any failure, errno left as the cause (E2BIG: over the bound,
// EACCES: read-only, not the program's to write, or another kept file's; ENOSPC/EDQUOT/EFBIG: no
// room). EACCES and E2BIG last until someone changes the file: trying again does not mend them.
bool WriteStoredFile(const std::string& path, const std::string& data, const StoredWriteOptions& options,
                     std::string* error = nullptr);
// The mode a file the user saves is made with, as the user's other files are: 0666 less the
// process's creation mask (read without setting it, which would race other threads' files; 022
// when it cannot be read).
mode_t UserFileMode();
inline bool WriteStoredFile(const std::string& path, const std::string& data, std::string* error = nullptr,
                            StoredKind kind = StoredKind::Settings) {
  StoredWriteOptions options;
  options.kind = kind;
  return WriteStoredFile(path, data, options, error);
}

// A name the writer may give a temporary file beside the file path leads to, with its mark: for a
// test that leaves one behind as a writer killed in the middle would.
std::string StoredTempName(const std::string& path);

// Called on the writing thread with the target just before the new version takes its place, its
// bytes written and flushed: for a test that edits the file at that moment. Empty: none.
void SetStoredWriteHook(std::function<void(const std::string& target)> hook);

// Keeps a copy of a file aside before anything rewrites it: data (the bytes that were read of
// it) goes under path + suffix, or path + suffix + ".1", ".2", ... when that is taken, so a
// kept copy never replaces another, however many starts keep one. A copy that holds these bytes
// already (a file of its own: no other name of it rewrites it) is named instead, and no new one is
// made: a version is kept once. A copy is whole or
// absent: it is written and flushed before it takes its name. Nothing at path is moved or
// changed (a link stays a link, a hard link stays linked). The copy gets the owner and group of
// the file at path where the program may set them, and is readable by its owner only. True with
// the name used in kept; false with a reason in error.
bool CopyAside(const std::string& path, const std::string& suffix, const std::string& data, std::string* kept,
               std::string* error);
// Moves what stands at path (no file to copy bytes from: a FIFO, a folder, one the program may
// not read) to the first free name as CopyAside numbers them, for a file the program rebuilds
// because it holds only what the program made (the volatile registry hive). Never replaces
// anything.
bool MoveAside(const std::string& path, const std::string& suffix, std::string* kept, std::string* error);

// Removes the socket a program of ours left at path when it ended without removing it. Only a
// socket is removed: anything else standing there is left, and false comes back (as it does when
// nothing is there).
bool RemoveLeftSocket(const std::string& path);

}  // namespace velto
