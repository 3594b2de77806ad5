// The one reader and writer of stored files, against what can stand where a file is expected.
#include "StoredFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "TempSystemRoot.h"

namespace {

using velto::StoredRead;
using velto_test::ReadWholeFile;
using velto_test::WriteWholeFile;

// The permission bits stop root from nothing: a check that a file its user cannot read is told
// runs in a child that gives up root first. The child's exit status is the check's result.
int RunUnprivileged(const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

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
      {"larger than the bound", [](const std::string& p) { WriteWholeFile(p, std::string(1025, 'x')); },
       StoredRead::Unreadable, "larger than 1024 bytes"},
  };
  int n = 0;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string path = root.File("stored" + std::to_string(n++) + ".ini");
    d.make(path);
    const StoredRead read = velto::ReadStoredFile(path, 1024);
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
  ASSERT_TRUE(velto::WriteStoredFile(root.File("new.ini"), "made\n", &error, 0600)) << error;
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

}  // namespace
