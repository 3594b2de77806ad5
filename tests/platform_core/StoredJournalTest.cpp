// A write in place (a file with other hard links, or one whose owner a replace could not keep)
// stopped at each of its steps, as a kill -9 or a failing disk stops it, and what the next read
// makes of what it left.
#include "StoredJournal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "StoredFile.h"
#include "StoredReport.h"
#include "OtherUser.h"
#include "ScopedFullDisk.h"
#include "StoredReportCapture.h"
#include "TempSystemRoot.h"

namespace {

using velto::StoredRead;
using velto::stored::InPlaceStep;
using velto_test::ReadWholeFile;
using velto_test::RunUnprivileged;
using velto_test::WriteWholeFile;

constexpr InPlaceStep kSteps[] = {InPlaceStep::JournalKept, InPlaceStep::HalfWritten, InPlaceStep::AllWritten,
                                  InPlaceStep::Flushed};

const char* StepName(InPlaceStep step) {
  switch (step) {
    case InPlaceStep::JournalKept: return "journal kept";
    case InPlaceStep::HalfWritten: return "half written";
    case InPlaceStep::AllWritten: return "all written";
    case InPlaceStep::Flushed: return "flushed";
  }
  return "?";
}

// The step a child's write stops at, and how: the hook is a plain function pointer, so what it
// does is set here before the fork.
InPlaceStep g_stopAt = InPlaceStep::HalfWritten;
int g_ready = -1;  // the pipe a held writer tells the test on

int KillAtStep(InPlaceStep step) {
  if (step == g_stopAt) ::raise(SIGKILL);
  return 0;
}

int FailAtStep(InPlaceStep step) { return step == g_stopAt ? EIO : 0; }

// A writer that lives on in the middle of its write until the test kills it.
int HoldAtStep(InPlaceStep step) {
  if (step != g_stopAt) return 0;
  [[maybe_unused]] const ssize_t said = ::write(g_ready, "r", 1);
  for (;;) ::pause();
}

// Runs work in a child process and waits for its end; true when it was killed by SIGKILL.
bool KilledInChild(const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Writes data over path in a child that is killed at step.
bool WriteKilledAt(const std::string& path, const std::string& data, InPlaceStep step) {
  g_stopAt = step;
  return KilledInChild([&] {
    velto::stored::SetInPlaceFaultHook(KillAtStep);
    velto::WriteStoredFile(path, data);
  });
}

std::string JournalOf(const std::string& path) { return path + ".velto-journal"; }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Old and new contents that a cut in the middle would mix: the new one shorter, longer, or as long.
struct Contents {
  const char* name;
  std::string before, after;
};

std::string Lines(char letter, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += std::string(1, letter) + std::to_string(i) + "=" + std::string(40, letter) + "\n";
  return text;
}

const Contents kContents[] = {
    {"new shorter", Lines('o', 4000), Lines('n', 1500)},
    {"new longer", Lines('o', 1500), Lines('n', 4000)},
    {"as long", Lines('o', 3000), Lines('n', 3000)},
};

// A write killed at any step, through a symbolic link or not, leaves what the next read takes as
// the old version, whole: the file's other names see it too, and the journal is gone.
TEST(StoredJournalTest, AWriteInPlaceKilledAtAnyStepReadsBackAsTheOldVersion) {
  velto_test::TempSystemRoot root("velto-journal");
  int n = 0;
  for (const Contents& c : kContents) {
    for (const InPlaceStep step : kSteps) {
      for (const bool viaLink : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", killed at " + StepName(step) + (viaLink ? ", through a link" : ""));
        const std::string file = root.File("config" + std::to_string(n) + ".ini");
        const std::string other = root.File("linked" + std::to_string(n) + ".ini");
        const std::string link = root.File("link" + std::to_string(n++) + ".ini");
        WriteWholeFile(file, c.before);
        ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
        ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
        const std::string path = viaLink ? link : file;
        ASSERT_TRUE(WriteKilledAt(path, c.after, step));
        EXPECT_TRUE(Exists(JournalOf(file)));

        velto_test::StoredReportCapture told;
        const StoredRead read = velto::ReadStoredFile(path);
        ASSERT_TRUE(read.ok()) << read.reason;
        EXPECT_TRUE(read.data == c.before) << "read " << read.data.size() << " bytes, neither version";
        EXPECT_EQ(read.journal, StoredRead::TakenBack);
        EXPECT_EQ(told.Count("A write of " + file + " was cut short"), 1u) << told.Text();
        EXPECT_TRUE(ReadWholeFile(other) == c.before);
        EXPECT_FALSE(Exists(JournalOf(file)));
        EXPECT_FALSE(Exists(JournalOf(link)));
        // What the cut left is no version of its own: nothing is kept aside.
        EXPECT_FALSE(Exists(file + ".changed"));
        // Taken back once: the next read finds nothing to take back, and the next write is whole.
        EXPECT_EQ(velto::ReadStoredFile(path).journal, StoredRead::NoJournal);
        ASSERT_TRUE(velto::WriteStoredFile(path, c.after));
        EXPECT_TRUE(ReadWholeFile(other) == c.after);
        EXPECT_FALSE(Exists(JournalOf(file)));
      }
    }
  }
}

// A file written again in its own inode after a write in place was cut (an editor writes a
// hard-linked file in place, and so does `>`) holds a version that no cut write leaves: the next
// read, or the next write, keeps it aside as changed before it takes the old version back, and
// says so. A mix with one byte edited is such a version too.
TEST(StoredJournalTest, AnEditAfterACutWriteIsKeptAsideBeforeTheOldVersionIsTakenBack) {
  velto_test::TempSystemRoot root("velto-journal");
  const Contents& c = kContents[0];
  const struct {
    const char* name;
    std::function<void(const std::string& path)> edit;
  } edits[] = {
      {"written anew", [](const std::string& p) { WriteWholeFile(p, "edited by hand after the cut\n"); }},
      {"one byte of what the cut left changed",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "#", 1, 10), 1);
         ::close(fd);
       }},
  };
  int n = 0;
  for (const auto& e : edits)
    for (const InPlaceStep step : kSteps)
      for (const bool byWrite : {false, true}) {
        SCOPED_TRACE(std::string(e.name) + ", killed at " + StepName(step) + (byWrite ? ", then written" : ", then read"));
        const std::string path = root.File("config" + std::to_string(n) + ".ini");
        const std::string other = root.File("linked" + std::to_string(n++) + ".ini");
        WriteWholeFile(path, c.before);
        ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
        ASSERT_TRUE(WriteKilledAt(path, c.after, step));
        e.edit(path);
        const std::string edited = ReadWholeFile(path);
        if (byWrite) {
          std::string error;
          ASSERT_TRUE(velto::WriteStoredFile(path, "third\n", &error)) << error;
          EXPECT_EQ(ReadWholeFile(other), "third\n");
        } else {
          velto_test::StoredReportCapture told;
          const StoredRead read = velto::ReadStoredFile(path);
          ASSERT_TRUE(read.ok()) << read.reason;
          EXPECT_TRUE(read.data == c.before) << "read " << read.data.size() << " bytes";
          EXPECT_EQ(read.journal, StoredRead::TakenBack);
          EXPECT_EQ(told.Count(path + ".changed"), 1u) << told.Text();
        }
        EXPECT_TRUE(ReadWholeFile(path + ".changed") == edited);
        EXPECT_FALSE(Exists(JournalOf(path)));
      }
}

// On a full disk, an edit made after a cut write can be kept aside by no one: the read gets the
// old version from the journal and leaves the edit and the journal; once there is room, the next
// read keeps the edit aside and takes the old version back.
TEST(StoredJournalTest, AnEditAfterACutWriteOnAFullDiskIsLeftUntilItCanBeKept) {
  velto_test::TempSystemRoot root("velto-journal");
  const std::string path = root.File("machine.reg");
  const std::string before = Lines('o', 3000);
  WriteWholeFile(path, before);
  ASSERT_EQ(::link(path.c_str(), root.File("other.reg").c_str()), 0);
  ASSERT_TRUE(WriteKilledAt(path, Lines('n', 1000), InPlaceStep::HalfWritten));
  WriteWholeFile(path, "edited by hand\n");
  {
    velto_test::ScopedFullDisk full(0);
    velto_test::StoredReportCapture told;
    const StoredRead read = velto::ReadStoredFile(path);
    ASSERT_TRUE(read.ok()) << read.reason;
    EXPECT_TRUE(read.data == before);
    EXPECT_EQ(read.journal, StoredRead::KeptOld);
    EXPECT_EQ(told.Count("could not be kept aside"), 1u) << told.Text();
    std::string error;
    EXPECT_FALSE(velto::WriteStoredFile(path, "third\n", &error));
    EXPECT_NE(error.find("could not be kept aside"), std::string::npos) << error;
  }
  EXPECT_EQ(ReadWholeFile(path), "edited by hand\n");
  EXPECT_TRUE(Exists(JournalOf(path)));
  EXPECT_FALSE(Exists(path + ".changed"));
  const StoredRead read = velto::ReadStoredFile(path);
  EXPECT_EQ(read.journal, StoredRead::TakenBack);
  EXPECT_TRUE(read.data == before);
  EXPECT_EQ(ReadWholeFile(path + ".changed"), "edited by hand\n");
  EXPECT_FALSE(Exists(JournalOf(path)));
}

// Rewrites the journal beside path as an earlier build wrote it: its header without the new
// length, the old bytes alone, and the checksum of those.
bool AsAnEarlierBuildsJournal(const std::string& path) {
  const std::string journal = ReadWholeFile(JournalOf(path));
  const std::size_t newLine = journal.find("\nnew ");
  const std::size_t dataAt = journal.find("\n\n");
  if (journal.rfind("Velto in-place journal 2\n", 0) != 0 || newLine == std::string::npos || dataAt == std::string::npos)
    return false;
  std::size_t length = 0;
  if (std::sscanf(journal.c_str() + journal.find("\nlength ") + 1, "length %zu", &length) != 1) return false;
  const std::string header = "Velto in-place journal 1\n" + journal.substr(25, newLine + 1 - 25);
  const std::string old = journal.substr(dataAt + 2, length);
  std::uint64_t sum = 14695981039346656037ull;
  for (const unsigned char c : header + old) sum = (sum ^ c) * 1099511628211ull;
  char line[40];
  std::snprintf(line, sizeof line, "checksum %016llx\n\n", static_cast<unsigned long long>(sum));
  WriteWholeFile(JournalOf(path), header + line + old);
  return true;
}

// A journal that an earlier build left (the old bytes alone) is still taken back, by a read or by
// the next write: never is the file's mix read as settings. As it cannot tell what its cut left
// from a later edit, whatever the file holds but the old version is kept aside first. Bounds: an
// old version beyond the reader's bound is not taken (the journal stays for a reader of a larger
// bound), while a new one beyond it is not needed to take the old one back.
TEST(StoredJournalTest, AJournalOfAnEarlierBuildOrBeyondTheBoundIsTakenBackWithinIt) {
  velto_test::TempSystemRoot root("velto-journal");
  using velto::StoredKind;
  const std::string small = Lines('o', 3000);                          // ~150 KB
  const std::string large = std::string(5 * 1024 * 1024, 'L') + "\n";  // over 4 MiB, within 8 MiB
  struct Case {
    const char* name;
    std::string before, after;
    InPlaceStep step;
    bool earlierBuild;
    StoredKind readAs;
    bool byWrite;
    bool mixKept;  // what the cut left is kept aside as changed
    bool takenBack;
  };
  const Case cases[] = {
      {"an earlier build's journal, the file untouched", small, Lines('n', 1000), InPlaceStep::JournalKept, true,
       StoredKind::Settings, false, false, true},
      {"an earlier build's journal, cut in the middle", small, Lines('n', 1000), InPlaceStep::HalfWritten, true,
       StoredKind::Settings, false, true, true},
      {"an earlier build's journal, all written", small, Lines('n', 1000), InPlaceStep::AllWritten, true,
       StoredKind::Settings, false, true, true},
      {"an earlier build's journal, cut in the middle, then written", small, Lines('n', 1000),
       InPlaceStep::HalfWritten, true, StoredKind::Settings, true, true, true},
      {"a new version beyond the reader's bound, the file untouched", small, large, InPlaceStep::JournalKept, false,
       StoredKind::ConfigIni, false, false, true},
      {"a new version beyond the reader's bound, cut in the middle", small, large, InPlaceStep::HalfWritten, false,
       StoredKind::ConfigIni, false, true, true},
      {"an old version beyond the reader's bound", large, small, InPlaceStep::HalfWritten, false,
       StoredKind::ConfigIni, false, false, false},
      {"an old version beyond the writer's bound", large, small, InPlaceStep::HalfWritten, false,
       StoredKind::ConfigIni, true, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root.File("config" + std::to_string(n) + ".ini");
    const std::string other = root.File("linked" + std::to_string(n++) + ".ini");
    WriteWholeFile(path, c.before);
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    g_stopAt = c.step;
    // Written under the larger bound (as a file of another kind), read under the smaller one.
    ASSERT_TRUE(KilledInChild([&] {
      velto::stored::SetInPlaceFaultHook(KillAtStep);
      velto::WriteStoredFile(path, c.after, nullptr, StoredKind::Settings);
    }));
    if (c.earlierBuild) {
      ASSERT_TRUE(AsAnEarlierBuildsJournal(path));
    }
    const std::string left = ReadWholeFile(path);
    if (c.byWrite) {
      std::string error;
      const bool written = velto::WriteStoredFile(path, "third\n", &error, c.readAs);
      EXPECT_EQ(written, c.takenBack) << error;
      EXPECT_TRUE(ReadWholeFile(other) == (c.takenBack ? "third\n" : left));
      if (!c.takenBack) {
        EXPECT_NE(error.find("larger than 4 MiB"), std::string::npos) << error;
      }
    } else {
      velto_test::StoredReportCapture told;
      const StoredRead read = velto::ReadStoredFile(path, c.readAs);
      if (c.takenBack) {
        ASSERT_TRUE(read.ok()) << read.reason;
        EXPECT_TRUE(read.data == c.before) << "read " << read.data.size() << " bytes";
        EXPECT_EQ(read.journal, StoredRead::TakenBack);
        EXPECT_TRUE(ReadWholeFile(path) == c.before);
      } else {
        // Not the mix either: the read fails as the file too large would, and both stay.
        EXPECT_EQ(read.status, StoredRead::Unreadable);
        EXPECT_TRUE(read.lasting);
        EXPECT_NE(read.reason.find("larger than 4 MiB"), std::string::npos) << read.reason;
        EXPECT_TRUE(ReadWholeFile(path) == left);
      }
      if (c.mixKept) {
        EXPECT_EQ(told.Count(path + ".changed"), 1u) << told.Text();
      }
    }
    EXPECT_EQ(Exists(JournalOf(path)), !c.takenBack);
    EXPECT_EQ(Exists(path + ".changed"), c.mixKept);
    if (c.mixKept) {
      EXPECT_TRUE(ReadWholeFile(path + ".changed") == left);
    }
    if (!c.takenBack) {
      // A reader of a larger bound takes it back.
      const StoredRead read = velto::ReadStoredFile(path, StoredKind::Settings);
      EXPECT_EQ(read.journal, StoredRead::TakenBack);
      EXPECT_TRUE(read.data == c.before);
      EXPECT_FALSE(Exists(JournalOf(path)));
    }
  }
}

// What a read finds at the journal's name beside a file, and what it does with it: a journal that
// no longer speaks for the file (cut off itself, or of a file replaced or removed since) goes and
// the file is read as it stands; what is not a journal of ours, or one made by a user who could
// not write the file, is left alone.
TEST(StoredJournalTest, AReadTakesOnlyItsOwnJournalsAndTheFileAsTheyTell) {
  velto_test::TempSystemRoot root("velto-journal");
  ::chmod(root.Path().c_str(), 0755);
  const std::string before = Lines('o', 3000);
  const std::string after = Lines('n', 1000);
  struct Case {
    const char* name;
    // Makes what stands beside path (a file holding before, hard-linked), and returns false when
    // the case cannot be made here.
    std::function<bool(const std::string& path)> make;
    std::string read;             // what the read gives
    StoredRead::Journal journal;  // and says of it
    bool journalStays;
    std::function<void(const std::string& path)> check;
  };
  const Case cases[] = {
      {"a journal cut off while it was written: the file was not touched yet",
       [&](const std::string& p) {
         if (!WriteKilledAt(p, after, InPlaceStep::JournalKept)) return false;
         return ::truncate(JournalOf(p).c_str(), static_cast<off_t>(before.size() / 2)) == 0;
       },
       before, StoredRead::NoJournal, false, [](const std::string&) {}},
      {"a journal whose last byte differs",
       [&](const std::string& p) {
         if (!WriteKilledAt(p, after, InPlaceStep::JournalKept)) return false;
         const int fd = ::open(JournalOf(p).c_str(), O_WRONLY);
         const off_t end = ::lseek(fd, 0, SEEK_END);
         const bool changed = ::pwrite(fd, "x", 1, end - 1) == 1;
         ::close(fd);
         return changed;
       },
       before, StoredRead::NoJournal, false, [](const std::string&) {}},
      {"a journal of a file replaced since (by a new inode)",
       [&](const std::string& p) {
         if (!WriteKilledAt(p, after, InPlaceStep::HalfWritten)) return false;
         WriteWholeFile(p + ".new", "replaced\n");
         return ::rename((p + ".new").c_str(), p.c_str()) == 0;
       },
       "replaced\n", StoredRead::NoJournal, false, [](const std::string&) {}},
      {"a journal of a file removed since",
       [&](const std::string& p) {
         return WriteKilledAt(p, after, InPlaceStep::HalfWritten) && ::unlink(p.c_str()) == 0;
       },
       "", StoredRead::NoJournal, false, [](const std::string&) {}},
      {"a user's file at the journal's name",
       [&](const std::string& p) {
         WriteWholeFile(JournalOf(p), "my notes on the journal\n");
         return true;
       },
       before, StoredRead::NoJournal, true,
       [&](const std::string& p) {
         // Nor does a write in place take the name: it is refused, and both files stay.
         std::string error;
         EXPECT_FALSE(velto::WriteStoredFile(p, after, &error));
         EXPECT_NE(error.find(JournalOf(p) + ", where its old version would be kept, is not this program's"),
                   std::string::npos)
             << error;
         EXPECT_TRUE(ReadWholeFile(p) == before);
         EXPECT_EQ(ReadWholeFile(JournalOf(p)), "my notes on the journal\n");
       }},
      {"a link at the journal's name",
       [&](const std::string& p) { return ::symlink(p.c_str(), JournalOf(p).c_str()) == 0; }, before,
       StoredRead::NoJournal, true,
       [](const std::string& p) {
         struct stat st {};
         EXPECT_EQ(::lstat(JournalOf(p).c_str(), &st), 0);
         EXPECT_TRUE(S_ISLNK(st.st_mode));
       }},
      {"a journal of ours made by a user who could not write the file",
       [&](const std::string& p) {
         return ::geteuid() == 0 && WriteKilledAt(p, after, InPlaceStep::HalfWritten) &&
                ::chown(JournalOf(p).c_str(), 65534, 65534) == 0 && ::chmod(p.c_str(), 0644) == 0;
       },
       "", StoredRead::NoJournal, true, [](const std::string&) {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root.File("user" + std::to_string(n) + ".reg");
    WriteWholeFile(path, before);
    ASSERT_EQ(::link(path.c_str(), root.File("other" + std::to_string(n++) + ".reg").c_str()), 0);
    if (!c.make(path)) continue;
    const std::string held = ReadWholeFile(path);
    const StoredRead read = velto::ReadStoredFile(path);
    if (c.read.empty() && !Exists(path)) {
      EXPECT_EQ(read.status, StoredRead::Absent);
    } else if (c.read.empty()) {
      // The planted journal is not taken: the file is read as it stands.
      EXPECT_TRUE(read.ok());
      EXPECT_TRUE(read.data == held);
    } else {
      ASSERT_TRUE(read.ok()) << read.reason;
      EXPECT_TRUE(read.data == c.read) << "read " << read.data.size() << " bytes";
    }
    EXPECT_EQ(read.journal, c.journal);
    EXPECT_EQ(Exists(JournalOf(path)), c.journalStays);
    c.check(path);
  }
}

// A reader that may not write the file reads the old version the journal keeps, says so, and
// leaves the file and the journal for one that may; that one takes the old version back.
TEST(StoredJournalTest, AReaderThatMayNotWriteTheFileReadsTheOldVersionAndLeavesBoth) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  velto_test::TempSystemRoot root("velto-journal");
  ::chmod(root.Path().c_str(), 0755);
  const std::string path = root.File("machine.reg");
  const std::string before = Lines('o', 3000);
  WriteWholeFile(path, before);
  ::chmod(path.c_str(), 0644);
  ASSERT_EQ(::link(path.c_str(), root.File("other.reg").c_str()), 0);
  ASSERT_TRUE(WriteKilledAt(path, Lines('n', 1000), InPlaceStep::HalfWritten));
  const std::string mix = ReadWholeFile(path);
  ASSERT_TRUE(mix != before);
  EXPECT_EQ(RunUnprivileged([&] {
              velto_test::StoredReportCapture told;
              const StoredRead read = velto::ReadStoredFile(path);
              return read.ok() && read.data == before && read.journal == StoredRead::KeptOld &&
                     told.Count("A write of " + path + " was cut short") == 1;
            }),
            0);
  EXPECT_TRUE(ReadWholeFile(path) == mix);
  EXPECT_TRUE(Exists(JournalOf(path)));
  const StoredRead read = velto::ReadStoredFile(path);
  EXPECT_EQ(read.journal, StoredRead::TakenBack);
  EXPECT_TRUE(ReadWholeFile(path) == before);
  EXPECT_FALSE(Exists(JournalOf(path)));
}

// While another process is in the middle of a write in place, a reader gets the old version whole,
// not the half-written file, and another write waits for it rather than mixing with it; once that
// writer is gone, the waiting write takes the old version back and then writes its own, whole.
TEST(StoredJournalTest, AWriteInPlaceUnderWayIsReadAsTheOldVersionAndWaitedFor) {
  velto_test::TempSystemRoot root("velto-journal");
  const std::string before = Lines('o', 3000);
  const std::string second = Lines('s', 2000);
  int n = 0;
  for (const InPlaceStep step : kSteps) {
    SCOPED_TRACE(StepName(step));
    const std::string path = root.File("config" + std::to_string(n) + ".ini");
    const std::string other = root.File("linked" + std::to_string(n++) + ".ini");
    WriteWholeFile(path, before);
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    g_ready = ready[1];
    g_stopAt = step;
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::alarm(30);
      velto::stored::SetInPlaceFaultHook(HoldAtStep);
      velto::WriteStoredFile(path, Lines('n', 1000));
      ::_exit(0);
    }
    char r;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    {
      // A write under way ends by itself: nothing is told of it.
      velto_test::StoredReportCapture told;
      for (int i = 0; i < 2; ++i) {
        const StoredRead read = velto::ReadStoredFile(path);
        ASSERT_TRUE(read.ok());
        EXPECT_TRUE(read.data == before) << "read " << read.data.size() << " bytes";
        EXPECT_EQ(read.journal, StoredRead::UnderWay);
        EXPECT_TRUE(Exists(JournalOf(path)));
      }
      EXPECT_EQ(told.Text(), "");
    }
    std::atomic<bool> written{false};
    std::string error;
    std::thread waiting([&] { written = velto::WriteStoredFile(path, second, &error); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(written);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    waiting.join();
    EXPECT_TRUE(written) << error;
    EXPECT_TRUE(ReadWholeFile(other) == second);
    EXPECT_FALSE(Exists(JournalOf(path)));
  }
}

// Readers that come at any moment of writes in place that follow one another without end (two
// versions of other lengths, in another process) read one version or the other, never a mix.
TEST(StoredJournalTest, ReadsAmongWritesInPlaceGetOneVersionOrTheOther) {
  velto_test::TempSystemRoot root("velto-journal");
  const std::string path = root.File("user.reg");
  const std::string a = Lines('a', 6000);
  const std::string b = Lines('b', 4500);
  WriteWholeFile(path, a);
  ASSERT_EQ(::link(path.c_str(), root.File("other.reg").c_str()), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::alarm(30);
    velto::StoredWriteOptions options;
    options.flush = false;  // as the registry writes: many writes a second
    for (int i = 0;; ++i)
      if (!velto::WriteStoredFile(path, i % 2 ? a : b, options)) ::_exit(1);
  }
  int mixed = 0, read = 0;
  for (int i = 0; i < 1500; ++i) {
    const StoredRead got = velto::ReadStoredFile(path);
    ASSERT_TRUE(got.ok()) << got.reason;
    if (got.data != a && got.data != b) ++mixed;
    ++read;
  }
  int status = 0;
  EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer ended early";
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_EQ(mixed, 0) << "of " << read << " reads";
}

// A write that fails at any step changes nothing and says why; a write whose bytes landed is told
// as landed, also when its time could not be set (a file of another owner, written in place by a
// user who may write it but not set its time).
TEST(StoredJournalTest, AFailedWriteInPlaceChangesNothingAndALandedOneIsToldAsLanded) {
  velto_test::TempSystemRoot root("velto-journal");
  const std::string path = root.File("name.dat");
  const std::string before = Lines('o', 2000);
  WriteWholeFile(path, before);
  ASSERT_EQ(::link(path.c_str(), root.File("other.dat").c_str()), 0);
  const struct {
    InPlaceStep step;
    const char* said;
  } failures[] = {
      {InPlaceStep::JournalKept, "cannot write"},
      {InPlaceStep::HalfWritten, "cannot write"},
      {InPlaceStep::AllWritten, "cannot flush"},
      {InPlaceStep::Flushed, "cannot"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(StepName(f.step));
    g_stopAt = f.step;
    velto::stored::SetInPlaceFaultHook(FailAtStep);
    std::string error;
    const bool written = velto::WriteStoredFile(path, Lines('n', 700), &error);
    const int cause = errno;
    velto::stored::SetInPlaceFaultHook(nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(cause, EIO);
    EXPECT_NE(error.find(f.said), std::string::npos) << error;
    EXPECT_TRUE(ReadWholeFile(path) == before);
    EXPECT_FALSE(Exists(JournalOf(path)));
    EXPECT_EQ(velto::ReadStoredFile(path).journal, StoredRead::NoJournal);
  }

  if (::geteuid() != 0) return;
  const std::string shared = root.File("shared.reg");
  WriteWholeFile(shared, before);
  ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
  ::chmod(root.Path().c_str(), 0777);
  const timespec when{1700000000, 123456789};
  EXPECT_EQ(RunUnprivileged([&] {
              velto::StoredWriteOptions options;
              options.modified = &when;
              std::string error;
              const bool written = velto::WriteStoredFile(shared, "landed\n", options, &error);
              if (!written) std::fprintf(stderr, "%s\n", error.c_str());
              return written;
            }),
            0);
  EXPECT_EQ(ReadWholeFile(shared), "landed\n");
  struct stat st {};
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_FALSE(Exists(JournalOf(shared)));
}

}  // namespace

// Whatever reads a kept file of any kind, on whichever thread, the read itself tells a cut write
// it takes back: once, through the one report, on the reading thread, naming the file (and the
// version written since, kept aside). One whose old version it may not write back is told once
// per run, however often it is read; a thread that holds back its reports tells them when it lets
// go. Sizes, contents and the step of the cut are generated anew each run.
TEST(StoredJournalTest, EveryReadTellsEachTakeBackOnceThroughTheReport) {
  using velto::StoredBound;
  using velto::StoredKind;
  velto_test::TempSystemRoot root("velto-journal");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> told;
  velto::SetStoredFileReport([&](const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex);
    told.emplace_back(text, std::this_thread::get_id());
  });
  const auto text = [&](std::size_t most) {
    std::string t(std::uniform_int_distribution<std::size_t>(8, most)(rng), 'x');
    for (char& c : t) c = static_cast<char>('a' + rng() % 26);
    return t;
  };
  const StoredKind kinds[] = {StoredKind::Settings,       StoredKind::ConfigIni,    StoredKind::ImportFile,
                              StoredKind::DeviceTable,    StoredKind::LookFile,     StoredKind::SettingCatalog,
                              StoredKind::RegistryHive,   StoredKind::PidFile,      StoredKind::ProgramFile};
  int n = 0;
  for (const StoredKind kind : kinds) {
    for (const bool onAThread : {false, true}) {
      for (const bool edited : {false, true}) {
        const std::size_t most = std::min<std::size_t>(StoredBound(kind), 50000);
        const InPlaceStep step = kSteps[rng() % 4];
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + ", killed at " + StepName(step) +
                     (onAThread ? ", read on another thread" : "") + (edited ? ", written since" : ""));
        const std::string path = root.File("kept" + std::to_string(n) + ".ini");
        const std::string before = text(most);
        WriteWholeFile(path, before);
        ASSERT_EQ(::link(path.c_str(), root.File("other" + std::to_string(n++)).c_str()), 0);
        g_stopAt = step;
        ASSERT_TRUE(KilledInChild([&] {
          velto::stored::SetInPlaceFaultHook(KillAtStep);
          velto::WriteStoredFile(path, text(most), nullptr, kind);
        }));
        if (edited) WriteWholeFile(path, "written since\n");
        told.clear();
        std::thread::id reader = std::this_thread::get_id();
        const auto read = [&] { EXPECT_TRUE(velto::ReadStoredFile(path, kind).data == before); };
        if (onAThread) {
          std::thread thread(read);
          reader = thread.get_id();
          thread.join();
        } else {
          read();
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].first.find("A write of " + path + " was cut short"), 0u) << told[0].first;
        EXPECT_EQ(told[0].second, reader);
        EXPECT_EQ(told[0].first.find(path + ".changed") != std::string::npos, edited) << told[0].first;
        read();
        EXPECT_EQ(told.size(), 1u) << "told again";
      }
    }
  }

  // Held: told when the thread lets go, in order, once.
  const std::string held = root.File("held.reg");
  WriteWholeFile(held, text(5000));
  ASSERT_EQ(::link(held.c_str(), root.File("held-other").c_str()), 0);
  ASSERT_TRUE(WriteKilledAt(held, text(5000), InPlaceStep::HalfWritten));
  told.clear();
  velto::HoldStoredFileReports();
  velto::HoldStoredFileReports();
  velto::ReadStoredFile(held, StoredKind::RegistryHive);
  velto::TellStoredFile("after it");
  velto::ReleaseStoredFileReports();
  EXPECT_TRUE(told.empty());
  velto::ReleaseStoredFileReports();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].first.find("A write of " + held), 0u) << told[0].first;
  EXPECT_EQ(told[1].first, "after it");

  // Not to be written back (its owner made it read-only): read from the journal, told once.
  const std::string kept = root.File("readonly.ini");
  WriteWholeFile(kept, text(5000));
  ASSERT_EQ(::link(kept.c_str(), root.File("readonly-other").c_str()), 0);
  ASSERT_TRUE(WriteKilledAt(kept, text(5000), InPlaceStep::HalfWritten));
  ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
  told.clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(velto::ReadStoredFile(kept).journal, StoredRead::KeptOld);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].first.find("cannot be written back (it is read-only)"), std::string::npos) << told[0].first;
  velto::SetStoredFileReport(nullptr);
}
