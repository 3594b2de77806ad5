// The system root is its user's alone: made owner-only, refused when someone else owns or may
// write it, never a shared folder when HOME is missing; and registry readers do not wait long
// for another process's lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <string>

#include "Registry.h"
#include "RegistryStore.h"
#include "SystemRoot.h"
#include "TempRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

LONG WriteValue(const char* text) {
  HKEY key = nullptr;
  LONG rc = RegCreateKey(HKEY_CURRENT_USER, "Software\\Velto", &key);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueEx(key, "Probe", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                     static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
  return rc;
}

std::string ReadValue() {
  HKEY key = nullptr;
  // Opened as an idle update does: create-or-open, for reading and writing.
  if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Velto", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                     nullptr, &key, nullptr) != ERROR_SUCCESS)
    return "<no key>";
  char buf[64] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueEx(key, "Probe", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? buf : "<missing>";
}

// Another process holding the registry's lock file in the given mode until it is ended.
pid_t HoldLock(const std::string& path, int mode) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd >= 0 && ::flock(fd, mode) == 0) {
      char c = 'L';
      [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
    }
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ::close(ready[1]);
  if (::read(ready[0], &c, 1) != 1) c = 0;
  ::close(ready[0]);
  return c == 'L' ? pid : -1;
}

void End(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

class PrivateRootTest : public TempRootTest {};

TEST_F(PrivateRootTest, FreshRootAndWhatIsMadeInItAreOwnerOnly) {
  const std::string fresh = m_root + "/a/velto";
  ::setenv("VELTO_ROOT", fresh.c_str(), 1);
  ASSERT_EQ(WriteValue("x"), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(fresh), 0700u);
  EXPECT_EQ(ModeOf(m_root + "/a"), 0700u);
  EXPECT_EQ(ModeOf(fresh + "/registry"), 0700u);
  EXPECT_EQ(ModeOf(fresh + "/registry/user.reg"), 0600u);
  EXPECT_EQ(ModeOf(fresh + "/registry/.lock"), 0600u);
}

TEST_F(PrivateRootTest, RootThatOthersControlIsRefusedWithItsPath) {
  ASSERT_EQ(WriteValue("kept"), ERROR_SUCCESS);
  struct Case {
    const char* what;
    bool needsRoot;
    mode_t mode;
    uid_t owner;
    const char* message;
  };
  const Case cases[] = {
      {"group-writable", false, 0770, ::geteuid(), "writable by group or others"},
      {"writable by others", false, 0703, ::geteuid(), "writable by group or others"},
      {"owned by nobody", true, 0700, 65534, "owned by uid 65534"},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    ASSERT_EQ(::chmod(m_root.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(m_root.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    std::string why;
    EXPECT_FALSE(velto::SystemRootUsable(&why)) << c.what;
    EXPECT_NE(why.find(m_root), std::string::npos) << why;
    EXPECT_NE(why.find(c.message), std::string::npos) << why;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Velto", 0, KEY_READ, &key), ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(WriteValue("planted"), ERROR_ACCESS_DENIED) << c.what;
    ASSERT_EQ(::chown(m_root.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(m_root.c_str(), 0700), 0);
  }
  EXPECT_TRUE(velto::SystemRootUsable());
  EXPECT_EQ(ReadValue(), "kept");
}

TEST_F(PrivateRootTest, WithoutHomeTheRootIsTheStateFolderNeverTmp) {
  const char* home = std::getenv("HOME");
  const std::string keepHome = home ? home : "";
  ::unsetenv("VELTO_ROOT");
  ::unsetenv("HOME");
  ::setenv("XDG_STATE_HOME", (m_root + "/state").c_str(), 1);
  const std::string root = velto::SystemRoot();
  ::unsetenv("XDG_STATE_HOME");
  if (!keepHome.empty()) ::setenv("HOME", keepHome.c_str(), 1);
  EXPECT_EQ(root, m_root + "/state/velto");
  EXPECT_EQ(ModeOf(root), 0700u);
}

// A reader waits only briefly for a writer of another process, then answers from what it read
// last; opening an existing key for writing takes no write lock, so a reader's shared lock held
// elsewhere does not stop it either.
TEST_F(PrivateRootTest, ReadersDoNotWaitForAnotherProcessesLock) {
  ASSERT_EQ(WriteValue("before"), ERROR_SUCCESS);
  ASSERT_EQ(ReadValue(), "before");
  const std::string lock = m_root + "/registry/.lock";
  for (int mode : {LOCK_SH, LOCK_EX}) {
    pid_t holder = HoldLock(lock, mode);
    ASSERT_GT(holder, 0);
    const auto start = Clock::now();
    EXPECT_EQ(ReadValue(), "before") << "lock mode " << mode;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    End(holder);
    EXPECT_LT(spent, 5 * velto::regstore::kReadLockWaitMs + 1000) << "lock mode " << mode;
  }
  ASSERT_EQ(WriteValue("after"), ERROR_SUCCESS);
  EXPECT_EQ(ReadValue(), "after");
}

// A process without a free descriptor cannot read a hive that changed: it answers from what it
// read last instead of failing as if the registry were broken (the driver host once withdrew a
// live port that way).
TEST_F(PrivateRootTest, ReadThatFailsForWantOfDescriptorsKeepsTheLastValue) {
  ASSERT_EQ(WriteValue("before"), ERROR_SUCCESS);
  const std::string hive = m_root + "/registry/user.reg";
  pid_t child = ::fork();
  if (child == 0) {
    if (ReadValue() != "before") ::_exit(2);
    // The file changes its stamp (not its content), so the next read must read it again.
    timespec later[2];
    ::clock_gettime(CLOCK_REALTIME, &later[0]);
    later[0].tv_sec += 5;
    later[1] = later[0];
    ::utimensat(AT_FDCWD, hive.c_str(), later, 0);
    rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    int last = -1;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) last = fd;
    ::close(last);  // one free descriptor: the lock file takes it, the hive gets none
    ::_exit(ReadValue() == "before" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the read failed; 2, 3: the set-up failed";
}

}  // namespace
