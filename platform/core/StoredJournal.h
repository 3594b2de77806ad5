// The steps of a write in place (a file the stored-file writer writes in its own inode: it has
// other hard links, or a replace could not keep its owner), at which a test may stop it. Internal
// to StoredFile.cpp; any thread.
#pragma once

namespace velto::stored {

// The steps of a write in place at which a test may stop it.
enum class InPlaceStep {
  JournalKept,  // the file is not touched yet
  HalfWritten,  // half the new bytes are in the file
  AllWritten,   // all of them and the new length, before the time and the flush
  Flushed,      // the write is whole and flushed
};

// Test seam, called at each step of every write in place: 0 goes on; an errno makes what follows
// the step fail with it (the rest of the bytes, the flush), as a full or failing disk would; a
// hook may also end the process there, as a kill -9 does. Without a hook set,
// VELTO_TEST_WRITE_FAULT (read once) names a step ("journal", "half", "written", "flushed") at
// which the process kills itself, for tests that run a whole program.
using InPlaceFaultHook = int (*)(InPlaceStep step);
void SetInPlaceFaultHook(InPlaceFaultHook hook);
int InPlaceFault(InPlaceStep step);

}  // namespace velto::stored
