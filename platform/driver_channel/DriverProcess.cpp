// Where the driver host runs: its files under the system root, connecting to it, starting it from
// the installed driver file, waiting for it to end and stopping it.
#include "DriverChannel.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DriverConnection.h"
#include "DriverWire.h"
#include "StoredFile.h"
#include "SystemRoot.h"
#include "WinError.h"
#include "WinEvent.h"

extern char** environ;

std::string DriverSocketPath() { return velto::SystemPath("run/driver.sock"); }
std::string DriverPidPath() { return velto::SystemPath("run/driver.pid"); }
std::string DriverLockPath() { return velto::SystemPath("run/driver.lock"); }

std::string InstalledDriverFile(bool vxd) {
  return velto::SystemPath(vxd ? "system32/serial3.vxd" : "system32/drivers/busenum.sys");
}

namespace velto::channel {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

// LastDriverStartFailure of this thread.
thread_local std::string t_startFailure;

// The driver file runs as this user: only a file that this user (or root) owns, in folders that
// no one else may change (each one from the system root down), is started. The message names
// what was refused.
bool DriverFileTrusted(const std::string& file) {
  std::string why;
  const std::string root = velto::SystemRoot();
  bool trusted = file.compare(0, root.size() + 1, root + "/") == 0;
  if (!trusted) why = file + ": not under the system root " + root;
  for (std::size_t at = root.size() + 1; trusted && at <= file.size(); ++at) {
    if (at == file.size() || file[at] == '/') trusted = velto::OwnedPrivately(file.substr(0, at), &why);
  }
  if (trusted) return true;
  std::fprintf(stderr, "velto: not starting the driver: %s\n", why.c_str());
  t_startFailure = "not starting the driver: " + why;
  return false;
}

// What a host that failed to start wrote on its standard error, one line after the other: the
// program's own prefix is dropped, the message names what failed. Bounded: the pipe is read only
// as far as it was filled before the started process ended.
std::string HostComplaint(int fd) {
  std::string text;
  char buffer[512];
  for (ssize_t n; text.size() < 4096 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  std::string said;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    for (const char* prefix : {"velto-driver-host: ", "velto: "})
      if (line.rfind(prefix, 0) == 0) line.erase(0, std::strlen(prefix));
    if (line.empty()) continue;
    said += (said.empty() ? "" : "; ") + line;
  }
  return said;
}

// Starts the installed driver file as the host. The started process forks the host proper and
// ends once the host listens (or has found another host running), so it is reaped here. On
// failure t_startFailure says why, in the host's words when it wrote any.
bool StartHost(const std::string& file) {
  // The host's standard error is a pipe read here once the started process has ended: a host that
  // cannot start says why before it reports, so its words are in the pipe by then. The host proper
  // keeps the pipe, which is closed here: it ignores SIGPIPE, and what it writes later goes nowhere,
  // as before to /dev/null.
  int complaint[2];
  if (::pipe2(complaint, O_CLOEXEC | O_NONBLOCK) != 0) {
    t_startFailure = std::string("cannot start the driver: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The host outlives the caller: it must not hold the caller's standard streams (a test runner
  // waits for those to close).
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, complaint[1], 2);
  const std::string root = velto::SystemRoot();
  std::vector<std::string> args = {file, "--root", root, "--daemon"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(complaint[1]);
  if (rc != 0) {
    ::close(complaint[0]);
    t_startFailure = file + ": " + std::strerror(rc);
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  const bool started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!started) {
    t_startFailure = HostComplaint(complaint[0]);
    if (t_startFailure.empty())
      t_startFailure = file + (WIFEXITED(status) ? " ended with status " + std::to_string(WEXITSTATUS(status))
                                                 : " was ended by signal " + std::to_string(WTERMSIG(status)));
  }
  ::close(complaint[0]);
  return started;
}

}  // namespace

int ConnectSocket() {
  const std::string path = DriverSocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  timeval tv{kReplyTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

namespace {

// Whether the reply header waiting on the connection is the host's refusal of one client too many.
bool Refused(int fd) {
  std::uint8_t bytes[sizeof(velto::wire::ReplyHeader)];
  velto::wire::ReplyHeader refusal{};
  return ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) == sizeof bytes &&
         velto::wire::DecodeReplyHeader(bytes, sizeof bytes, &refusal) == velto::wire::Decoded::Complete &&
         refusal.error == velto::wire::kErrorTooManyClients;
}

}  // namespace

// True when the host took the connection: a host at its bound of clients answers the first request
// with kErrorTooManyClients (sent unasked) and closes; *error then says so.
bool Admitted(int fd, DWORD* error) {
  std::uint32_t ms = 0;
  bool broken = false;
  DWORD n = 0;
  if (Exchange(fd, IOCTL_VIRCOM_GET_READ_EXTEND, &ms, sizeof ms, &ms, sizeof ms, &n, -1, &broken) !=
      velto::wire::kErrorTooManyClients) {
    // The host may have closed before the request went: its refusal still waits to be read.
    if (!broken || !Refused(fd)) return true;
  }
  ::close(fd);
  *error = velto::wire::kErrorTooManyClients;
  return false;
}

// Connects to the running host, starting it from the installed driver file when none answers.
int ConnectOrStart(bool vxd, DWORD* error, bool (*installed)()) {
  t_startFailure.clear();
  if (std::string why; !velto::SystemRootUsable(&why)) {
    t_startFailure = why;
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  int fd = ConnectSocket();
  if (fd >= 0) return Admitted(fd, error) ? fd : -1;
  // An uninstallation leaves the driver file behind; what was uninstalled does not run again.
  if (installed != nullptr && !installed()) {
    t_startFailure = kDriverUninstalledReason;
    *error = ERROR_FILE_NOT_FOUND;
    return -1;
  }
  const std::string file = InstalledDriverFile(vxd);
  if (::access(file.c_str(), X_OK) != 0) {
    *error = ERROR_FILE_NOT_FOUND;
    return -1;
  }
  if (!DriverFileTrusted(file)) {
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  if (!StartHost(file)) {
    *error = ERROR_GEN_FAILURE;
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    fd = ConnectSocket();
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  t_startFailure = DriverSocketPath() + ": the driver started but does not answer there";
  *error = ERROR_GEN_FAILURE;
  return -1;
}

}  // namespace velto::channel

std::string LastDriverStartFailure() { return velto::channel::t_startFailure; }

using velto::channel::ConnectSocket;

int WaitDriverHostGone(HANDLE stopEvent, HANDLE lookEvent, int timeoutMs) try {
  const int stopFd = EventFd(stopEvent);
  const int lookFd = lookEvent != nullptr ? EventFd(lookEvent) : -1;
  const int fd = ConnectSocket();
  if (fd < 0) return 0;
  pollfd p[3] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}, {lookFd, POLLIN, 0}};
  int result = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int n = ::poll(p, 3, wait);
    if (n < 0 && errno == EINTR) continue;
    const bool hostSpoke = n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
    if (n > 0 && !hostSpoke && (p[1].revents & POLLIN)) {
      result = 1;
    } else if (n == 0 || (!hostSpoke && (p[2].revents & POLLIN))) {
      // Only a signalled look is taken: another thread may have taken it between poll and here.
      if (n != 0 && WaitForSingleObject(lookEvent, 0) != WAIT_OBJECT_0) continue;
      result = kHostWaitLook;
    } else if (velto::channel::Refused(fd)) {
      // The host speaks unasked only to refuse the connection: it goes on, this watch cannot.
      result = 2;
    }
    break;
  }
  ::close(fd);
  return result;
} catch (...) {
  return 1;  // no memory for the socket path: the watch ends rather than the caller
}

namespace {

// True when no host holds the root's lock (none runs).
bool NoHostRuns() {
  int fd = ::open(DriverLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

bool WaitNoHost(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!NoHostRuns()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// True when process pid holds the root's lock file open: it is the running host. A pid file
// alone could name a process that took over the number of a host that died.
bool HoldsLock(pid_t pid) {
  char lock[PATH_MAX];
  if (!::realpath(DriverLockPath().c_str(), lock)) return false;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(fdDir.c_str());
  if (!fds) return false;
  bool holds = false;
  while (dirent* f = ::readdir(fds)) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    buf[n] = 0;
    if (std::strcmp(buf, lock) == 0) {
      holds = true;
      break;
    }
  }
  ::closedir(fds);
  return holds;
}

}  // namespace

namespace {

// A pid file holds one number and a line end.
long ParseDriverPid(const std::string& text) {
  char* end = nullptr;
  const long pid = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && pid > 0 ? pid : -1;
}

}  // namespace

long ReadDriverPid() {
  const velto::StoredRead read = velto::ReadStoredFile(DriverPidPath(), velto::StoredKind::PidFile);
  return read.ok() ? ParseDriverPid(read.data) : -1;
}

bool WriteDriverPidFile(std::string* why) {
  velto::StoredWriteOptions options;
  options.kind = velto::StoredKind::PidFile;
  return velto::WriteStoredFile(DriverPidPath(), std::to_string(static_cast<long>(::getpid())) + "\n", options, why);
}

void RemoveDriverPidFile() {
  const std::string path = DriverPidPath();
  struct stat st {};
  // lstat: a link the user put there is not the file the host made.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const velto::StoredRead read = velto::ReadStoredFile(path, velto::StoredKind::PidFile);
  if (read.ok() && ParseDriverPid(read.data) == static_cast<long>(::getpid())) ::unlink(path.c_str());
}

bool StopDriverHost() {
  if (NoHostRuns()) return true;
  pid_t pid = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    pid = -1;
    if (const long v = ReadDriverPid(); v > 0) pid = static_cast<pid_t>(v);
    if (pid > 0 && HoldsLock(pid)) break;
    if (NoHostRuns()) return true;
    // A host that has just taken the lock writes its pid file next.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGTERM);
  if (WaitNoHost(std::chrono::milliseconds(5000))) return true;
  ::kill(pid, SIGKILL);
  return WaitNoHost(std::chrono::milliseconds(2000));
}
