// The one reader and writer of stored files, against what can stand where a file is expected.
#include "StoredFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/file.h>
#include <csignal>

#include "OtherUser.h"
#include "ScopedFullDisk.h"
#include "TempSystemRoot.h"

namespace {

using velto::StoredRead;
using velto_test::ReadWholeFile;
using velto_test::RunUnprivileged;
using velto_test::WriteWholeFile;

struct Damage {
  const char* name;
  std::function<void(const std::string& path)> make;
  StoredRead::Status status;
  const char* reason;  // a part of the reason the read gives
};

TEST(StoredFileTest, WhatStandsInAFilesPlaceIsToldAndNeverBlocks) {
  velto_test::TempSystemRoot root("velto-stored");
  ::chmod(root.Path().c_str(), 0755);
  const Damage damages[] = {
      {"plain file", [](const std::string& p) { WriteWholeFile(p, "[General]\nLocalPort=9000\n"); }, StoredRead::Read, ""},
      {"empty file", [](const std::string& p) { WriteWholeFile(p, ""); }, StoredRead::Read, ""},
      {"nothing", [](const std::string&) {}, StoredRead::Absent, ""},
      {"link to nothing", [](const std::string& p) { ::symlink("/nonexistent/velto", p.c_str()); }, StoredRead::Absent, ""},
      {"link to a file",
       [&](const std::string& p) {
         WriteWholeFile(p + ".target", "x=1\n");
         ::symlink((p + ".target").c_str(), p.c_str());
       },
       StoredRead::Read, ""},
      {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, StoredRead::Unreadable, "folder"},
      {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, StoredRead::Unreadable, "FIFO"},
      {"link to a FIFO",
       [](const std::string& p) {
         ::mkfifo((p + ".fifo").c_str(), 0600);
         ::symlink((p + ".fifo").c_str(), p.c_str());
       },
       StoredRead::Unreadable, "FIFO"},
      {"link to /dev/zero", [](const std::string& p) { ::symlink("/dev/zero", p.c_str()); }, StoredRead::Unreadable,
       "device"},
      {"socket",
       [](const std::string& p) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
         ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
         ::close(s);
       },
       StoredRead::Unreadable, "socket"},
      {"link loop", [](const std::string& p) { ::symlink(p.c_str(), p.c_str()); }, StoredRead::Unreadable, "symbolic links"},
      {"larger than the bound", [](const std::string& p) { WriteWholeFile(p, std::string(65, 'x')); },
       StoredRead::Unreadable, "larger than 64 bytes"},
  };
  int n = 0;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string path = root.File("stored" + std::to_string(n++) + ".ini");
    d.make(path);
    const StoredRead read = velto::ReadStoredFile(path, velto::StoredKind::PidFile);
    EXPECT_EQ(read.status, d.status);
    EXPECT_NE(read.reason.find(d.reason), std::string::npos) << read.reason;
    if (read.ok()) {
      EXPECT_EQ(read.data, ReadWholeFile(path));
    }
    // Whatever stands there that is no file is left as it was (a file too large to read is the
    // reader's caller's to keep: it knows its read failed).
    if (d.status == StoredRead::Unreadable && std::string(d.reason).find("larger") == std::string::npos) {
      std::string error;
      EXPECT_FALSE(velto::WriteStoredFile(path, "replaced\n", &error));
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(StoredFileTest, AFileItsUserCannotReadIsToldAndNotReplaced) {
  velto_test::TempSystemRoot root("velto-stored");
  ::chmod(root.Path().c_str(), 0777);
  const std::string path = root.File("model.dat");
  WriteWholeFile(path, "kept");
  ::chmod(path.c_str(), 0200);
  EXPECT_EQ(RunUnprivileged([&] {
              const StoredRead read = velto::ReadStoredFile(path);
              std::string error;
              return read.status == StoredRead::Unreadable && read.reason == "Permission denied" &&
                     !velto::WriteStoredFile(path, "new", &error) && error.find("Permission denied") != std::string::npos;
            }),
            0);
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(ReadWholeFile(path), "kept");
}

TEST(StoredFileTest, AWriteThroughALinkReplacesItsTargetAndKeepsTheLinkAndTheMode) {
  velto_test::TempSystemRoot root("velto-stored");
  std::filesystem::create_directories(root.File("kept/deeper"));
  const std::string target = root.File("kept/deeper/config.ini");
  WriteWholeFile(target, "old\n");
  ::chmod(target.c_str(), 0640);
  ::symlink("deeper/config.ini", root.File("kept/middle.ini").c_str());  // relative to its own folder
  ::symlink(root.File("kept/middle.ini").c_str(), root.File("config.ini").c_str());

  std::string error;
  ASSERT_TRUE(velto::WriteStoredFile(root.File("config.ini"), "new\n", &error)) << error;
  EXPECT_EQ(ReadWholeFile(target), "new\n");
  struct stat st {};
  ASSERT_EQ(::lstat(root.File("config.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(root.File("kept/middle.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A new file gets the mode asked for; a link to nothing yet makes its target.
  ::symlink("made.ini", root.File("new.ini").c_str());
  ASSERT_TRUE(velto::WriteStoredFile(root.File("new.ini"), "made\n", &error)) << error;
  EXPECT_EQ(ReadWholeFile(root.File("made.ini")), "made\n");
}

TEST(StoredFileTest, KeptCopiesNeverReplaceOneAnother) {
  velto_test::TempSystemRoot root("velto-stored");
  const std::string path = root.File("config.ini");
  std::string kept, error;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(velto::CopyAside(path, ".damaged", "copy " + std::to_string(i), &kept, &error)) << error;
    EXPECT_EQ(kept, path + ".damaged" + (i == 0 ? "" : "." + std::to_string(i)));
  }
  for (int i = 0; i < 2; ++i) {
    WriteWholeFile(path, "moved " + std::to_string(i));
    ASSERT_TRUE(velto::MoveAside(path, ".damaged", &kept, &error)) << error;
    EXPECT_EQ(kept, path + ".damaged." + std::to_string(3 + i));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_EQ(ReadWholeFile(path + ".damaged"), "copy 0");
  EXPECT_EQ(ReadWholeFile(path + ".damaged.2"), "copy 2");
  EXPECT_EQ(ReadWholeFile(path + ".damaged.4"), "moved 1");
}

// ---- the writer keeps what the user set on the file ----

struct Target {
  const char* name;
  // Makes what stands at path (with "old" in it where it is a file); true when the row applies.
  std::function<bool(const std::string& path)> make;
  bool written;         // the write goes through
  const char* refusal;  // a part of the reason when it does not
  // What must hold afterwards (the write's result already checked).
  std::function<void(const std::string& path)> check;
};

struct stat StatOf(const std::string& path, bool follow = true) {
  struct stat st {};
  EXPECT_EQ(follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(StoredFileTest, AWriteKeepsLinksOwnerAndModeAndLeavesWhatItMayNotReplace) {
  velto_test::TempSystemRoot root("velto-stored");
  ::chmod(root.Path().c_str(), 0755);
  const bool asRoot = ::geteuid() == 0;
  const std::string bigData(velto::StoredBound(velto::StoredKind::DeviceTable) + 1, 'x');
  const Target targets[] = {
      {"plain file of mode 0640",
       [](const std::string& p) {
         WriteWholeFile(p, "old");
         return ::chmod(p.c_str(), 0640) == 0;
       },
       true, "", [](const std::string& p) { EXPECT_EQ(StatOf(p).st_mode & 07777, 0640u); }},
      {"hard link",
       [](const std::string& p) {
         WriteWholeFile(p + ".other", "old");
         return ::link((p + ".other").c_str(), p.c_str()) == 0;
       },
       true, "",
       [](const std::string& p) {
         EXPECT_EQ(ReadWholeFile(p + ".other"), "new");
         EXPECT_EQ(StatOf(p).st_ino, StatOf(p + ".other").st_ino);
         EXPECT_EQ(StatOf(p).st_nlink, 2u);
       }},
      {"link to a file",
       [](const std::string& p) {
         WriteWholeFile(p + ".target", "old");
         return ::symlink((p + ".target").c_str(), p.c_str()) == 0;
       },
       true, "",
       [](const std::string& p) {
         EXPECT_TRUE(S_ISLNK(StatOf(p, false).st_mode));
         EXPECT_EQ(ReadWholeFile(p + ".target"), "new");
       }},
      {"another user's file, written by root",
       [&](const std::string& p) {
         WriteWholeFile(p, "old");
         return asRoot && ::chown(p.c_str(), 65534, 65534) == 0 && ::chmod(p.c_str(), 0600) == 0;
       },
       true, "",
       [](const std::string& p) {
         EXPECT_EQ(StatOf(p).st_uid, 65534u);
         EXPECT_EQ(StatOf(p).st_gid, 65534u);
         EXPECT_EQ(StatOf(p).st_mode & 07777, 0600u);
       }},
      {"read-only file",
       [](const std::string& p) {
         WriteWholeFile(p, "old");
         return ::chmod(p.c_str(), 0444) == 0;
       },
       false, "read-only", [](const std::string&) {}},
      {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, false, "FIFO",
       [](const std::string& p) { EXPECT_TRUE(S_ISFIFO(StatOf(p).st_mode)); }},
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, false, "folder",
       [](const std::string& p) { EXPECT_TRUE(S_ISDIR(StatOf(p).st_mode)); }},
      {"link loop", [](const std::string& p) { return ::symlink(p.c_str(), p.c_str()) == 0; }, false,
       "symbolic links", [](const std::string& p) { EXPECT_TRUE(S_ISLNK(StatOf(p, false).st_mode)); }},
  };
  int n = 0;
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    const std::string path = root.File("model" + std::to_string(n++) + ".dat");
    if (!t.make(path)) continue;
    // Only a file is read here: opening a FIFO would wait for a writer.
    auto content = [&] { return velto::ReadStoredFile(path, velto::StoredKind::DeviceTable).data; };
    const std::string before = content();
    std::string error;
    EXPECT_EQ(velto::WriteStoredFile(path, "new", &error, velto::StoredKind::DeviceTable), t.written) << error;
    EXPECT_NE(error.find(t.refusal), std::string::npos) << error;
    EXPECT_EQ(content(), t.written ? "new" : before);
    t.check(path);
    // Past the bound of its kind nothing is written, whatever stands there.
    if (t.written) {
      EXPECT_FALSE(velto::WriteStoredFile(path, bigData, &error, velto::StoredKind::DeviceTable));
      EXPECT_EQ(errno, E2BIG);
      EXPECT_NE(error.find("larger than 1 MiB"), std::string::npos) << error;
      EXPECT_EQ(content(), "new");
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(root.Path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// A user who is not root writes a file that belongs to another user but that the user may write:
// a replace would make it the writer's own, so it is written in place.
TEST(StoredFileTest, AFileOfAnotherOwnerThatTheUserMayWriteKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the other owner";
  velto_test::TempSystemRoot root("velto-stored");
  ::chmod(root.Path().c_str(), 0777);
  const std::string path = root.File("config.ini");
  WriteWholeFile(path, "old old old\n");
  ASSERT_EQ(::chown(path.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  EXPECT_EQ(RunUnprivileged([&] { return velto::WriteStoredFile(path, "new\n"); }), 0);
  EXPECT_EQ(ReadWholeFile(path), "new\n");
  EXPECT_EQ(StatOf(path).st_uid, 0u);
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0664u);
}

// A kept copy is the file's owner's, also when root keeps it.
TEST(StoredFileTest, AKeptCopyBelongsToTheOwnerOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the other owner";
  velto_test::TempSystemRoot root("velto-stored");
  const std::string path = root.File("config.ini");
  WriteWholeFile(path, "user's");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  std::string kept, error;
  ASSERT_TRUE(velto::CopyAside(path, ".damaged", "user's", &kept, &error)) << error;
  EXPECT_EQ(StatOf(kept).st_uid, 65534u);
  EXPECT_EQ(StatOf(kept).st_mode & 07777, 0600u);
}

// What a writer killed in the middle leaves is cleared by the next write beside it; the temporary
// file of a writer that still lives, and every other file, stay.
TEST(StoredFileTest, TemporaryFilesOfDeadWritersAreClearedAndNothingElse) {
  velto_test::TempSystemRoot root("velto-stored");
  const std::string path = root.File("user.reg");
  WriteWholeFile(path, "old");
  const std::string dead = path + ".tmpAb12Cd";
  const std::string alive = path + ".tmpXy34Zw";
  const std::vector<std::string> others = {path + ".tmp", path + ".tmpToolong7", root.File("other.reg.tmpAb12Cd"),
                                           path + ".damaged"};
  WriteWholeFile(dead, std::string(1000, 'd'));
  WriteWholeFile(alive, "alive");
  for (const std::string& other : others) WriteWholeFile(other, "other");
  // The living writer is another process that holds its lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open(alive.c_str(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    [[maybe_unused]] const ssize_t said = ::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  std::string error;
  EXPECT_TRUE(velto::WriteStoredFile(path, "new", &error)) << error;
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_EQ(ReadWholeFile(alive), "alive");
  for (const std::string& other : others) EXPECT_EQ(ReadWholeFile(other), "other") << other;
  EXPECT_EQ(ReadWholeFile(path), "new");
  // Once its writer is gone, the next write clears it too.
  EXPECT_TRUE(velto::WriteStoredFile(path, "newer", &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(alive));
}

// A version put in the file's place since the program read it (the user edited it meanwhile) is
// kept aside before the write replaces it; the program's own writes are no such version.
TEST(StoredFileTest, AVersionChangedSinceTheReadIsKeptAsideBeforeTheWrite) {
  velto_test::TempSystemRoot root("velto-stored");
  const std::string path = root.File("config.ini");
  WriteWholeFile(path, "as read\n");
  velto::StoredRead read = velto::ReadStoredFile(path, velto::StoredKind::ConfigIni);
  ASSERT_TRUE(read.ok());
  velto::FileStamp seen = read.stamp;
  std::string kept, error;
  velto::StoredWriteOptions options;
  options.kind = velto::StoredKind::ConfigIni;
  options.seen = &seen;
  options.keptChanged = &kept;
  // Unchanged: no copy.
  ASSERT_TRUE(velto::WriteStoredFile(path, "first save\n", options, &error)) << error;
  EXPECT_TRUE(kept.empty());
  // The program's own write is what it saw last.
  ASSERT_TRUE(velto::WriteStoredFile(path, "second save\n", options, &error)) << error;
  EXPECT_TRUE(kept.empty());
  // An edit of the same size in the same second still shows (the time has nanoseconds, an editor
  // replaces the file).
  WriteWholeFile(path, "user edit!!\n");
  ASSERT_TRUE(velto::WriteStoredFile(path, "third save\n", options, &error)) << error;
  EXPECT_EQ(kept, path + ".changed");
  EXPECT_EQ(ReadWholeFile(kept), "user edit!!\n");
  EXPECT_EQ(ReadWholeFile(path), "third save\n");
  // A file made where there was none when the program looked is kept as well.
  const std::string fresh = root.File("fresh.ini");
  velto::FileStamp none;
  kept.clear();
  options.seen = &none;
  WriteWholeFile(fresh, "made by hand\n");
  ASSERT_TRUE(velto::WriteStoredFile(fresh, "saved\n", options, &error)) << error;
  EXPECT_EQ(ReadWholeFile(kept), "made by hand\n");
}

// A write that fails after the changed version was kept aside has that version kept: the tries
// that follow (a save queued again every second on a full disk) keep no copy of it again.
TEST(StoredFileTest, AChangedVersionIsKeptOnceHoweverOftenTheWriteAfterItFails) {
  velto_test::TempSystemRoot root("velto-stored");
  const std::string path = root.File("config.ini");
  WriteWholeFile(path, "as read\n");
  velto::FileStamp seen = velto::StampOf(path);
  WriteWholeFile(path, "edited\n");
  velto::StoredWriteOptions options;
  options.kind = velto::StoredKind::ConfigIni;
  options.seen = &seen;
  const std::string save(64, 'x');
  {
    velto_test::ScopedFullDisk full(16);  // the copy of the edit fits, the save does not
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(velto::WriteStoredFile(path, save, options));
  }
  ASSERT_TRUE(velto::WriteStoredFile(path, save, options));
  EXPECT_EQ(ReadWholeFile(path + ".changed"), "edited\n");
  for (const char* again : {".changed.1", ".changed.2", ".changed.3"})
    EXPECT_FALSE(std::filesystem::exists(path + again)) << again;
}

// A file that is swapped for a larger one between the look at its path and the open is refused by
// what was opened, never read into memory whole.
TEST(StoredFileTest, AFileSwappedForALargerOneAfterTheLookIsRefusedNotRead) {
  velto_test::TempSystemRoot root("velto-stored");
  const std::string small = root.File("small.dat");
  const std::string huge = root.File("huge.dat");
  WriteWholeFile(small, "small");
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 42), 0);  // 4 TiB, sparse
    ::close(fd);
  }
  const std::string path = root.File("name.dat");
  ::symlink(small.c_str(), path.c_str());
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string next = path + ".next";
    for (bool big = false; !stop; big = !big) {
      ::unlink(next.c_str());
      [[maybe_unused]] const int made = ::symlink((big ? huge : small).c_str(), next.c_str());
      ::rename(next.c_str(), path.c_str());
    }
  });
  int read = 0, refused = 0;
  for (int i = 0; i < 200000 && (read < 100 || refused < 100); ++i) {
    const StoredRead got = velto::ReadStoredFile(path, velto::StoredKind::DeviceTable);
    if (got.ok()) {
      EXPECT_EQ(got.data, "small");
      ++read;
    } else {
      EXPECT_EQ(got.status, StoredRead::Unreadable);
      EXPECT_EQ(got.reason, "it is larger than 1 MiB");
      ++refused;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
