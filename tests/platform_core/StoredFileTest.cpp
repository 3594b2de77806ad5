// The one reader and writer of stored files, against what can stand where a file is expected.
#include "StoredFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/file.h>
#include <csignal>

#include <sys/xattr.h>

#include "Registry.h"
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
    EXPECT_EQ(entry.path().filename().string().find(".velto-"), std::string::npos) << entry.path();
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
// file of a writer that still lives, and every other file, stay: one of the writer's mark for
// another file, with a second link, or of another owner.
TEST(StoredFileTest, TemporaryFilesOfDeadWritersAreClearedAndNothingElse) {
  velto_test::TempSystemRoot root("velto-stored");
  const std::string path = root.File("user.reg");
  WriteWholeFile(path, "old");
  const std::string dead = velto::StoredTempName(path);
  const std::string alive = velto::StoredTempName(path);
  const std::string linked = velto::StoredTempName(path);
  const std::string foreign = velto::StoredTempName(path);
  std::vector<std::string> others = {path + ".tmp", path + ".tmpAb12Cd", velto::StoredTempName(root.File("other.reg")),
                                     path + ".damaged", linked};
  WriteWholeFile(dead, std::string(1000, 'd'));
  WriteWholeFile(alive, "alive");
  for (const std::string& other : others) WriteWholeFile(other, "other");
  ASSERT_EQ(::link(linked.c_str(), root.File("linked").c_str()), 0);
  if (::geteuid() == 0) {
    WriteWholeFile(foreign, "other");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    others.push_back(foreign);
  }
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

// ---- what stands beside and at the target when the writer writes ----

// What stands at a path, without the mode (a kept copy has its own).
std::string Stands(const std::string& path) { return velto_test::WhatStandsAt(path, false); }

// One write as a program makes it, and whether it goes through.
bool Write(const std::string& path, const std::string& data, velto::FileStamp* seen = nullptr,
           std::string* kept = nullptr, std::string* error = nullptr) {
  velto::StoredWriteOptions options;
  options.seen = seen;
  options.keptChanged = kept;
  std::string why;
  const bool written = velto::WriteStoredFile(path, data, options, error ? error : &why);
  if (!written && !error) {
    EXPECT_FALSE(why.empty());
  }
  return written;
}

// A registry value as a program sets and reads it; "<missing>" for none.
LONG SetValue(HKEY root, const char* path, const std::string& text) {
  HKEY key = nullptr;
  LONG result = RegCreateKey(root, path, &key);
  if (result != ERROR_SUCCESS) return result;
  result = RegSetValueEx(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return result;
}
std::string GetValue(HKEY root, const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
  char buffer[256] = {};
  DWORD size = sizeof buffer - 1, type = 0;
  const LONG result = RegQueryValueEx(key, "v", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? buffer : "<missing>";
}

// A POSIX ACL as system.posix_acl_access holds it: the owner rw, user 65534 rw, the group r, the
// mask rw, others nothing.
std::string AclWithAnotherUser() {
  std::string acl;
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) acl += static_cast<char>(v >> (8 * i)); };
  auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    acl += static_cast<char>(tag & 0xFF);
    acl += static_cast<char>(tag >> 8);
    acl += static_cast<char>(perm & 0xFF);
    acl += static_cast<char>(perm >> 8);
    u32(id);
  };
  u32(2);                         // the format's version
  entry(0x01, 6, 0xFFFFFFFF);     // the owner
  entry(0x02, 6, 65534);          // a named user
  entry(0x04, 4, 0xFFFFFFFF);     // the group
  entry(0x10, 6, 0xFFFFFFFF);     // the mask
  entry(0x20, 0, 0xFFFFFFFF);     // others
  return acl;
}

std::string Xattr(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(n));
}

// Makes the hive file a symbolic link to user.reg, which is not there yet.
std::function<bool(const std::string&)> LinkToUserHive(const char* hive) {
  return [hive](const std::string& d) {
    std::filesystem::create_directories(d + "/registry");
    return ::symlink("user.reg", (d + "/registry/" + hive).c_str()) == 0;
  };
}

// A write under root goes nowhere; user.reg takes the user's key, and nothing named rootName.
std::function<void(const std::string&)> OnlyTheUserHiveIsWritten(HKEY root, const char* key, const char* rootName) {
  return [=](const std::string& d) {
    EXPECT_NE(SetValue(root, key, "not the user's"), ERROR_SUCCESS);
    EXPECT_EQ(SetValue(HKEY_CURRENT_USER, "Software\\Mine", "user"), ERROR_SUCCESS);
    EXPECT_EQ(GetValue(HKEY_CURRENT_USER, "Software\\Mine"), "user");
    EXPECT_EQ(ReadWholeFile(d + "/registry/user.reg").find(rootName), std::string::npos);
  };
}

bool ConfigIniAsRead(const std::string& d) {
  WriteWholeFile(d + "/config.ini", "as read");
  return true;
}

// Puts text in the file's place as an editor saves it: a new file renamed over it.
void SaveAsAnEditorDoes(const std::string& path, const std::string& text) {
  WriteWholeFile(path + ".edit", text);
  ::rename((path + ".edit").c_str(), path.c_str());
}

struct Beside {
  const char* what;
  // Makes what stands in the folder (the system root of the case); false: this system cannot, and
  // the case is skipped.
  std::function<bool(const std::string& folder)> make;
  // The program's writes, with what each must give.
  std::function<void(const std::string& folder)> writes;
  // What stands at each name of the folder afterwards (Stands).
  std::vector<std::pair<const char*, const char*>> after;
};

TEST(StoredFileTest, WhatStandsBesideAndAtTheTargetKeepsItsOwnRules) {
  const std::string regHeader = "Velto Registry Hive 1\n";
  std::string userHive;  // user.reg as the HKCU case left it
  const Beside cases[] = {
      {"a user's files named like a temporary file, beside the file and beside a link's target",
       [](const std::string& d) {
         WriteWholeFile(d + "/config.ini", "old");
         WriteWholeFile(d + "/config.ini.tmpAbC123", "my notes");
         WriteWholeFile(d + "/config.ini.tmp000000", "another program's");
         // A mark of this writer's shape that the writer did not make (its check is wrong).
         WriteWholeFile(d + "/config.ini.velto-new-aaaaaaaaaaaa-00000000", "made by hand");
         std::filesystem::create_directory(d + "/notes");
         WriteWholeFile(d + "/notes/settings.ini", "old");
         WriteWholeFile(d + "/notes/settings.ini.tmp_draft", "draft");
         return ::symlink("notes/settings.ini", (d + "/settings.ini").c_str()) == 0;
       },
       [](const std::string& d) {
         EXPECT_TRUE(Write(d + "/config.ini", "new"));
         EXPECT_TRUE(Write(d + "/settings.ini", "new"));
       },
       {{"config.ini", "file new"},
        {"config.ini.tmpAbC123", "file my notes"},
        {"config.ini.tmp000000", "file another program's"},
        {"config.ini.velto-new-aaaaaaaaaaaa-00000000", "file made by hand"},
        {"settings.ini", "link to notes/settings.ini"},
        {"notes/settings.ini", "file new"},
        {"notes/settings.ini.tmp_draft", "file draft"}}},

      {"configbak.ini a symbolic link to config.ini",
       [](const std::string& d) {
         WriteWholeFile(d + "/config.ini", "the user's");
         return ::symlink("config.ini", (d + "/configbak.ini").c_str()) == 0;
       },
       [](const std::string& d) {
         std::string error;
         EXPECT_FALSE(Write(d + "/configbak.ini", "copy", nullptr, nullptr, &error));
         EXPECT_EQ(errno, EACCES);
         EXPECT_NE(error.find("is the same file as " + d + "/config.ini"), std::string::npos) << error;
         EXPECT_EQ(ReadWholeFile(d + "/config.ini"), "the user's");
         EXPECT_TRUE(Write(d + "/config.ini", "saved"));
       },
       {{"config.ini", "file saved"}, {"configbak.ini", "link to config.ini"}}},

      {"configbak.ini a hard link to config.ini",
       [](const std::string& d) {
         WriteWholeFile(d + "/config.ini", "the user's");
         return ::link((d + "/config.ini").c_str(), (d + "/configbak.ini").c_str()) == 0;
       },
       [](const std::string& d) {
         EXPECT_FALSE(Write(d + "/configbak.ini", "copy"));
         EXPECT_EQ(ReadWholeFile(d + "/config.ini"), "the user's");
         EXPECT_TRUE(Write(d + "/config.ini", "saved"));
         EXPECT_EQ(StatOf(d + "/config.ini").st_nlink, 2u);
       },
       {{"config.ini", "file saved"}, {"configbak.ini", "file saved"}}},

      {"config.ini a symbolic link to configbak.ini: config.ini's write goes there, the copy's does not",
       [](const std::string& d) {
         WriteWholeFile(d + "/configbak.ini", "the user's");
         return ::symlink("configbak.ini", (d + "/config.ini").c_str()) == 0;
       },
       [](const std::string& d) {
         EXPECT_TRUE(Write(d + "/config.ini", "saved"));
         EXPECT_FALSE(Write(d + "/configbak.ini", "copy"));
       },
       {{"configbak.ini", "file saved"}, {"config.ini", "link to configbak.ini"}}},

      {"hardware.reg a symbolic link to user.reg: the host's rebuild leaves the user's hive",
       [&](const std::string& d) {
         if (SetValue(HKEY_CURRENT_USER, "Software\\Mine", "kept") != ERROR_SUCCESS) return false;
         userHive = ReadWholeFile(d + "/registry/user.reg");
         return ::symlink("user.reg", (d + "/registry/hardware.reg").c_str()) == 0;
       },
       [&](const std::string& d) {
         velto::ClearVolatileRegistry();
         EXPECT_EQ(ReadWholeFile(d + "/registry/user.reg"), userHive);
         EXPECT_EQ(GetValue(HKEY_CURRENT_USER, "Software\\Mine"), "kept");
       },
       {}},

      {"hardware.reg a symbolic link to user.reg, not there yet: no hardware key lands in it",
       LinkToUserHive("hardware.reg"), OnlyTheUserHiveIsWritten(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\X", "HARDWARE"),
       {{"registry/hardware.reg", "link to user.reg"}}},

      {"machine.reg a symbolic link to user.reg, not there yet: the hive that is the file is written",
       LinkToUserHive("machine.reg"), OnlyTheUserHiveIsWritten(HKEY_LOCAL_MACHINE, "SOFTWARE\\Theirs", "HKEY_LOCAL_MACHINE"),
       {{"registry/machine.reg", "link to user.reg"}}},

      {"machine.reg and user.reg hard links to one file: neither hive is written",
       [&](const std::string& d) {
         std::filesystem::create_directories(d + "/registry");
         WriteWholeFile(d + "/registry/user.reg", regHeader);
         return ::link((d + "/registry/user.reg").c_str(), (d + "/registry/machine.reg").c_str()) == 0;
       },
       [](const std::string&) {
         EXPECT_NE(SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Theirs", "machine"), ERROR_SUCCESS);
         EXPECT_NE(SetValue(HKEY_CURRENT_USER, "Software\\Mine", "user"), ERROR_SUCCESS);
       },
       {{"registry/user.reg", "file Velto Registry Hive 1\n"}, {"registry/machine.reg", "file Velto Registry Hive 1\n"}}},

      {"an ACL and an extended attribute on the file",
       [](const std::string& d) {
         const std::string path = d + "/config.ini";
         WriteWholeFile(path, "old");
         const std::string acl = AclWithAnotherUser();
         return ::setxattr(path.c_str(), "user.velto.note", "the user's", 10, 0) == 0 &&
                ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
       },
       [](const std::string& d) {
         const std::string path = d + "/config.ini";
         const std::string acl = Xattr(path, "system.posix_acl_access");
         const mode_t mode = StatOf(path).st_mode & 07777;
         EXPECT_TRUE(Write(path, "new"));
         EXPECT_EQ(Xattr(path, "user.velto.note"), "the user's");
         EXPECT_EQ(Xattr(path, "system.posix_acl_access"), acl);
         EXPECT_EQ(StatOf(path).st_mode & 07777, mode);
         EXPECT_EQ(StatOf(path).st_nlink, 1u);  // replaced, not written in place
       },
       {{"config.ini", "file new"}}},

      {"the same bytes under a new inode and a new time (a rewrite, a touch): no version changed",
       ConfigIniAsRead,
       [](const std::string& d) {
         const std::string path = d + "/config.ini";
         velto::FileStamp seen = velto::ReadStoredFile(path).stamp;
         SaveAsAnEditorDoes(path, "as read");
         std::string kept;
         EXPECT_TRUE(Write(path, "saved", &seen, &kept));
         EXPECT_EQ(kept, "");
         SaveAsAnEditorDoes(path, "saved");
         const timespec later[2] = {{0, UTIME_NOW}, {::time(nullptr) + 100, 0}};
         ::utimensat(AT_FDCWD, path.c_str(), later, 0);
         EXPECT_TRUE(Write(path, "saved again", &seen, &kept));
         EXPECT_EQ(kept, "");
       },
       {{"config.ini", "file saved again"}, {"config.ini.changed", "nothing"}}},

      {"an edit that lands while the save is under way, by a rename and in place",
       ConfigIniAsRead,
       [](const std::string& d) {
         const std::string path = d + "/config.ini";
         velto::FileStamp seen = velto::ReadStoredFile(path).stamp;
         std::string kept;
         velto::SetStoredWriteHook([&](const std::string&) { SaveAsAnEditorDoes(path, "edited during the save"); });
         EXPECT_TRUE(Write(path, "saved", &seen, &kept));
         EXPECT_EQ(kept, path + ".changed");
         velto::SetStoredWriteHook([&](const std::string&) { WriteWholeFile(path, "edited in place"); });
         EXPECT_TRUE(Write(path, "saved again", &seen, &kept));
         EXPECT_EQ(kept, path + ".changed.1");
         velto::SetStoredWriteHook(nullptr);
       },
       {{"config.ini", "file saved again"},
        {"config.ini.changed", "file edited during the save"},
        {"config.ini.changed.1", "file edited in place"}}},
  };
  for (const Beside& c : cases) {
    SCOPED_TRACE(c.what);
    velto_test::TempSystemRoot root("velto-stored");
    if (!c.make(root.Path())) {
      std::printf("skipped, this system cannot make it: %s\n", c.what);
      continue;
    }
    c.writes(root.Path());
    for (const auto& [name, stands] : c.after) EXPECT_EQ(Stands(root.File(name)), stands) << name;
    // No temporary file of the writer's is left, nor is the version it had in hand.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path())) {
      const std::string name = entry.path().lexically_relative(root.Path()).string();
      const bool listed = std::any_of(c.after.begin(), c.after.end(), [&](const auto& a) { return name == a.first; });
      EXPECT_TRUE(listed || name.find(".velto-") == std::string::npos) << name;
    }
  }
}

// Every two files the programs keep side by side, made one file in every way a user can (a
// symbolic link from one to the other, a hard link, both links to a third file; the other's name in
// other letter case), by every writer: a write lands only where no file of a higher rank is, and
// of two of one rank only under the name that is the file itself. Nothing else decides: no writer
// names the others.
TEST(StoredFileTest, TwoKeptFilesThatAreOneFileEachKeepTheirRank) {
  struct Kept {
    const char* name;
    int rank;  // 0 outranks 1, 1 outranks 2
  };
  const std::vector<std::vector<Kept>> families = {
      {{"config.ini", 0}, {"name.dat", 1}, {"model.dat", 1}, {"Face.ini", 1}, {"configbak.ini", 2}},
      {{"machine.reg", 0}, {"user.reg", 0}, {"hardware.reg", 1}},
  };
  enum Shape { LinkToOther, HardLink, BothLinkToAThird, LinkToOtherInOtherCase };
  int cases = 0;
  for (const auto& family : families)
    for (const Kept& writer : family)
      for (const Kept& other : family) {
        if (&writer == &other) continue;
        for (const Shape shape : {LinkToOther, HardLink, BothLinkToAThird, LinkToOtherInOtherCase}) {
          const bool caseBlind = family.front().name == std::string("config.ini");
          if (shape == LinkToOtherInOtherCase && !caseBlind) continue;
          SCOPED_TRACE(std::string(writer.name) + " and " + other.name + ", shape " + std::to_string(shape));
          velto_test::TempSystemRoot root("velto-role");
          std::string otherName = other.name;
          if (shape == LinkToOtherInOtherCase) otherName[0] = static_cast<char>(std::toupper(otherName[0]) ^ 0x20);
          const std::string w = root.File(writer.name), o = root.File(otherName);
          bool writerNamed = true, otherNamed = true;
          switch (shape) {
            case LinkToOther:
            case LinkToOtherInOtherCase:
              WriteWholeFile(o, "the other's");
              ASSERT_EQ(::symlink(otherName.c_str(), w.c_str()), 0);
              writerNamed = false;
              break;
            case HardLink:
              WriteWholeFile(o, "the other's");
              ASSERT_EQ(::link(o.c_str(), w.c_str()), 0);
              break;
            case BothLinkToAThird:
              WriteWholeFile(root.File("third"), "the other's");
              ASSERT_EQ(::symlink("third", w.c_str()), 0);
              ASSERT_EQ(::symlink("third", o.c_str()), 0);
              writerNamed = otherNamed = false;
              break;
          }
          const bool lands =
              other.rank > writer.rank || (other.rank == writer.rank && writerNamed && !otherNamed);
          std::string error;
          velto::StoredWriteOptions options;
          const bool written = velto::WriteStoredFile(w, "the writer's", options, &error);
          const int cause = errno;
          EXPECT_EQ(written, lands) << error;
          EXPECT_EQ(ReadWholeFile(o), lands ? "the writer's" : "the other's");
          if (!lands) {
            EXPECT_EQ(cause, EACCES);
            EXPECT_NE(error.find("is the same file as"), std::string::npos) << error;
          }
          ++cases;
        }
      }
  EXPECT_EQ(cases, 20 * 4 + 6 * 3);
}

// A version kept once is named again, not copied again, and a copy is whole or not there.
TEST(StoredFileTest, AVersionIsKeptOnceAndACopyIsWholeOrAbsent) {
  velto_test::TempSystemRoot root("velto-stored");
  const std::string path = root.File("Face.ini");
  std::string kept, error;
  ASSERT_TRUE(velto::CopyAside(path, ".damaged", "first", &kept, &error)) << error;
  ASSERT_TRUE(velto::CopyAside(path, ".damaged", "second", &kept, &error)) << error;
  for (const char* again : {"first", "second", "first"}) {
    ASSERT_TRUE(velto::CopyAside(path, ".damaged", again, &kept, &error)) << error;
    EXPECT_EQ(ReadWholeFile(kept), again);
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".damaged.2"));

  // A name of a copy's form that is another name of a file (of the file kept, say) is no copy: the
  // next write of that file would take the version with it.
  const std::string linked = root.File("config.ini");
  WriteWholeFile(linked, "as the user left it");
  ASSERT_EQ(::link(linked.c_str(), (linked + ".damaged").c_str()), 0);
  ASSERT_TRUE(velto::CopyAside(linked, ".damaged", "as the user left it", &kept, &error)) << error;
  EXPECT_EQ(kept, linked + ".damaged.1");
  WriteWholeFile(linked, "saved over it");
  EXPECT_EQ(ReadWholeFile(kept), "as the user left it");

  // A copy of 64 MiB, cut by a kill at some point of its making, never stands cut under its name.
  const std::string big(64 << 20, 'x');
  for (int delayMs : {5, 40}) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (int i = 0;; ++i) velto::CopyAside(path, ".big" + std::to_string(i), big, nullptr, nullptr);
    }
    ::usleep(static_cast<useconds_t>(delayMs) * 1000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const auto& entry : std::filesystem::directory_iterator(root.Path()))
      if (entry.path().filename().string().find(".big") != std::string::npos) {
        EXPECT_EQ(std::filesystem::file_size(entry.path()), big.size()) << entry.path();
        std::filesystem::remove(entry.path());
      }
  }
}
