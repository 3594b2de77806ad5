// The journal file of a write in place (StoredJournal.h): its format, written whole by
// JournalText, and the look at what stands at its name, which tells a journal of ours that speaks
// for the file from one cut off, one of a file replaced since, and anything not ours. Internal to
// the stored-file writer and reader; any thread.
#pragma once

#include <cstddef>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace velto::stored {

// Closes a descriptor when it goes out of scope.
struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

// The file a journal speaks for: its device and inode, and the time the inode was made where the
// file system keeps one (so that a new file that got a freed inode's number is not taken for it).
struct Guard {
  unsigned long long dev = 0, ino = 0;
  long long bornSec = 0;
  unsigned bornNsec = 0;
  bool operator==(const Guard& o) const {
    return dev == o.dev && ino == o.ino && bornSec == o.bornSec && bornNsec == o.bornNsec;
  }
};

bool GuardOf(int dirfd, const char* path, int flags, Guard* guard);

// The whole journal of a write that brings brought over old in the file guard names.
std::string JournalText(const Guard& guard, const std::string& old, const std::string& brought);

// What a look at the journal's name found. The journal's descriptor stays open (and locked when
// it could be) for whoever settles it.
struct Found {
  enum State {
    None,     // nothing there (or it went while it was looked at)
    NotOurs,  // something without our mark, or made by someone who could not write the file
    Busy,     // ours, locked by a writer that lives
    Moved,    // ours, but the name led elsewhere once it was locked: look again
    Spent,    // ours, no writer: cut off while it was written, or for a file no longer at the name
    Whole,    // ours, no writer, whole, and it speaks for the file at the name
  } state = None;
  Closer journal{-1};
  bool guardsFile = false;  // whole, and it speaks for the file at the name (Busy, Whole)
  bool tooLarge = false;    // it speaks for the file, but holds more than the read may take
  std::string old;
  // The new version the cut write was bringing, when the journal tells it within the bound (an
  // earlier build's journal keeps none).
  bool broughtKnown = false;
  std::string brought;
  struct stat file {};  // the file at the name, when guardsFile
};

// Looks at the journal's name beside target. Nothing past bound is held: an old version beyond it
// is not taken (tooLarge), and a new one beyond it (written under another kind's bound) is only
// summed, as a version the journal does not tell.
void LookAt(const std::string& target, const std::string& journal, std::size_t bound, Found* found);

// Whether now is what a write in place from old to the new version it brought can leave when it
// is cut anywhere (its steps, its undo, a crash that kept some of its blocks): at every byte the
// old version's byte or the new one's, and a length between theirs. Anything else was written
// there since by another. Where the journal does not tell the new version, only the old one is
// known to be no other's.
bool LeftByTheCut(const std::string& now, const Found& found);

}  // namespace velto::stored
