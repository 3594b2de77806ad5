// The journal of a write in place: the old bytes of a file that the stored-file writer writes in
// its own inode (it has other hard links, or a replace could not keep its owner), kept beside it
// until the new bytes are whole, so that a write cut short anywhere (kill -9, a crash) leaves the
// old version or the new one, never a mix, and the next read takes the old one back; and the
// reader's side of it. Internal to StoredFile.cpp; any thread.
//
// "config.ini.velto-journal" beside config.ini (beside the file its links lead to) is the journal
// of config.ini. It is this writer's own by its name and by its first line, which a header
// follows naming the file it guards (device, inode and, where the file system keeps it, the time
// the inode was made), the old length, the new length and a checksum of it all; then the old
// bytes and the new ones. A file that holds neither, nor a mix of the two at each byte, was written
// since the cut by another: that version is kept aside as changed before the old one goes back.
// A journal of an earlier build ("... journal 1", the old bytes alone) is taken back as well; as
// it cannot tell what its cut left from a later edit, whatever the file holds but the old version
// is kept aside first. It has no name until it is whole where the file system allows (O_TMPFILE),
// else its checksum tells one cut off while it was written. Its writer holds it locked (flock)
// while it lives.
//
// Locks: a writer in place holds the file itself locked (flock, exclusive) from before it looks
// at the journal until the journal is gone, and waits a while for another that holds it. A reader
// never waits for a lock: it reads the file under a shared lock of it, which keeps a writer in
// place from starting meanwhile; while a writer is at work it reads the journal's old version,
// or, before that writer has named its journal, tries again every millisecond for a while. A
// reader that takes a cut write back holds the journal's lock, then the file's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "StoredFile.h"

namespace velto::stored {

// "config.ini.velto-journal" for "config.ini": where the journal of the file at target stands.
std::string JournalPathOf(const std::string& target);

// The journal of one write in place, from before its first byte until the write is whole.
class InPlaceJournal {
 public:
  // fd: the file at target, opened for reading and writing; it stays the caller's, and the lock
  // Begin takes goes when the caller closes it. data: what the write brings (the journal keeps it
  // too, so that a take-back tells what a cut write left from what was written since by another).
  // A version written since a cut write that Begin meets is kept aside as changed, and the copy
  // named in *options.keptChanged.
  InPlaceJournal(std::string target, int fd, const std::string& data, const StoredWriteOptions& options);
  ~InPlaceJournal();
  InPlaceJournal(const InPlaceJournal&) = delete;
  InPlaceJournal& operator=(const InPlaceJournal&) = delete;

  // Locks the file, takes back a write in place that a killed writer left, and keeps what the file
  // holds now in the journal, whole (with options.flush, flushed with its folder). False with
  // errno and a reason in *why, the file as it was.
  bool Begin(std::string* why);
  // What the file held when Begin kept it.
  const std::string& Old() const { return m_old; }
  // The write failed before the file changed: the journal goes. errno stays as it was.
  void Discard();
  // The write failed once the file may have changed: the old bytes go back (with options.flush,
  // flushed), then the journal goes. Where they cannot go back, the journal stays and the next
  // read takes them back. errno stays as it was.
  void Undo();
  // The new bytes are whole (with options.flush, flushed): the journal goes. False with errno and
  // *why when it cannot: the old bytes are then back, as Undo puts them.
  bool End(std::string* why);

 private:
  bool Fail(std::string* why, const std::string& what, int cause);
  bool Settle(std::string* why);
  bool Keep(std::string* why);
  void Drop();

  std::string m_target;
  std::string m_journal;
  int m_fd;
  bool m_flush;
  StoredKind m_kind;
  std::string* m_keptChanged;
  const std::string& m_new;
  std::string m_old;
  int m_journalFd = -1;
};

// The whole of ReadStoredFile. readFile reads the file at a path as it stands; around it, a
// journal beside the file is looked at and settled (StoredRead::journal tells what was met), and
// a read that a write in place overlapped is made again. *notes: what the read found and did, in
// the user's words, for ReadStoredFile to tell once no lock of the read is held (empty: nothing).
struct JournalNotes {
  std::vector<std::string> takenBack;  // each cut write taken back (a read may take back one, then meet another)
  std::string keptOld;    // the old version read from a journal that cannot be written back
};
using FileReader = StoredRead (*)(const std::string& path, StoredKind kind);
StoredRead ReadThroughJournal(const std::string& path, StoredKind kind, FileReader readFile, JournalNotes* notes);

// The steps of a write in place at which a test may stop it.
enum class InPlaceStep {
  JournalKept,  // the old bytes are kept; the file is not touched yet
  HalfWritten,  // half the new bytes are in the file
  AllWritten,   // all of them and the new length, before the time and the flush
  Flushed,      // the write is whole and flushed, before its journal goes
};

// Test seam, called at each step of every write in place: 0 goes on; an errno makes what follows
// the step fail with it (the rest of the bytes, the flush, the journal's removal), as a full or
// failing disk would; a hook may also end the process there, as a kill -9 does. Without a hook
// set, VELTO_TEST_WRITE_FAULT (read once) names a step ("journal", "half", "written",
// "flushed") at which the process kills itself, for tests that run a whole program.
using InPlaceFaultHook = int (*)(InPlaceStep step);
void SetInPlaceFaultHook(InPlaceFaultHook hook);
int InPlaceFault(InPlaceStep step);

}  // namespace velto::stored
