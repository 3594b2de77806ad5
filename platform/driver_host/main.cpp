// velto-driver-host: the virtual serial port driver of this system, as a process. Installed as
// the driver file (busenum.sys, serial3.vxd) and started by the first program that opens the
// driver; one runs per system root.
//
//   velto-driver-host [--root DIR] [--daemon]
//
// --root sets the system root (else VELTO_ROOT). --daemon detaches: the started process ends
// with 0 once the host listens or another host already serves the root, 1 when it failed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "DriverChannel.h"
#include "DriverHost.h"
#include "HostServer.h"
#include "PlugAndPlay.h"
#include "ProgramOptions.h"
#include "SystemRoot.h"

namespace {

void OnSignal(int) { velto::driverhost::Stop(); }

void CloseInheritedFds(int keep) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  const int own = ::dirfd(d);
  std::vector<int> close;
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd <= 2 || fd == keep || fd == own) continue;
    close.push_back(fd);
  }
  ::closedir(d);
  for (int fd : close) ::close(fd);
}

void Report(int pipeFd, char status) {
  if (pipeFd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(pipeFd, &status, 1);
  ::close(pipeFd);
}

// What stands at a path: its device and inode, and whether it is a socket.
struct PathNode {
  bool exists = false;
  bool socket = false;
  dev_t dev = 0;
  ino_t ino = 0;
};
PathNode NodeAt(const std::string& path) {
  PathNode node;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return node;
  node = {true, S_ISSOCK(st.st_mode), st.st_dev, st.st_ino};
  return node;
}

// Listens at path; *bound is the socket made there, for the end to remove only that.
int Listen(const std::string& path, PathNode* bound) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "velto-driver-host: socket path too long: %s\n", path.c_str());
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket left by a host that died goes (the lock says none runs now); anything else standing
  // there is not the host's to remove.
  if (const PathNode old = NodeAt(path); old.exists) {
    if (!old.socket) {
      std::fprintf(stderr, "velto-driver-host: %s: something that is no socket stands there; it is left as it is\n",
                   path.c_str());
      return -1;
    }
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Only the owner of the system root may talk to its driver.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 64) != 0) {
    std::fprintf(stderr, "velto-driver-host: %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(fd);
    return -1;
  }
  *bound = NodeAt(path);
  return fd;
}

// Removes the socket the host made, when it still stands at path.
void Unlisten(const std::string& path, const PathNode& bound) {
  const PathNode now = NodeAt(path);
  if (now.socket && now.dev == bound.dev && now.ino == bound.ino) ::unlink(path.c_str());
}
constexpr const char* kUsage =
    "Usage: velto-driver-host [--root DIR] [--daemon] | --help | --version\n"
    "\n"
    "The virtual serial port driver as a process: serves the virtual COM ports of one system root\n"
    "as pseudo-terminals (VELTO_ROOT/dev/COMn). The first program that opens the driver starts it;\n"
    "there is no need to start it by hand.\n"
    "\n"
    "  --root DIR  the system root (else VELTO_ROOT, else ~/.local/state/velto)\n"
    "  --daemon    detach; ends with 0 once the host listens or another host serves the root\n";

}  // namespace

int main(int argc, char** argv) {
  // Under a file size limit a registry write fails with EFBIG and is reported as a full disk; the
  // signal would end the host in the middle of it instead.
  ::signal(SIGXFSZ, SIG_IGN);
  // From the start: the program that started the host reads its standard error (why a start
  // failed) and closes it once the host runs.
  ::signal(SIGPIPE, SIG_IGN);
  if (const int answered = velto::AnswerHelpOrVersion(argc, argv, "velto-driver-host", kUsage); answered >= 0)
    return answered;
  bool daemon = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--root") == 0) {
      if (i + 1 >= argc) return velto::RefuseCommandLine("velto-driver-host", "--root needs a folder", kUsage);
      // An empty VELTO_ROOT means the default root: a host asked for a root must not serve that.
      if (argv[i + 1][0] == '\0')
        return velto::RefuseCommandLine("velto-driver-host", "--root takes a folder, not an empty text", kUsage);
      ::setenv("VELTO_ROOT", argv[++i], 1);
    } else if (std::strcmp(argv[i], "--daemon") == 0) {
      daemon = true;
    } else {
      return velto::RefuseCommandLine("velto-driver-host", velto::UnknownArgument(argv[i]), kUsage);
    }
  }

  int reportFd = -1;
  if (daemon) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return 1;
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid > 0) {
      ::close(p[1]);
      pollfd w{p[0], POLLIN, 0};
      char status = 'F';
      if (::poll(&w, 1, 15000) == 1 && ::read(p[0], &status, 1) != 1) status = 'F';
      return (status == 'R' || status == 'A') ? 0 : 1;
    }
    ::close(p[0]);
    ::setsid();
    reportFd = p[1];
  }
  CloseInheritedFds(reportFd);

  const std::string root = velto::SystemRoot();
  // Another user's root, or one that others may write, could hold anything: serve none of it.
  if (std::string why; !velto::SystemRootUsable(&why)) {
    Report(reportFd, 'F');
    return 1;
  }
  const std::string lockPath = velto::SystemPath("run/driver.lock");
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    std::fprintf(stderr, "velto-driver-host: %s: %s\n", lockPath.c_str(), std::strerror(errno));
    Report(reportFd, 'F');
    return 1;
  }
  // Others take the lock for a moment to see whether a host runs: try for a while before
  // taking a held lock for a running host.
  bool locked = false;
  for (int i = 0; i < 50 && !locked; ++i) {
    locked = ::flock(lockFd, LOCK_EX | LOCK_NB) == 0;
    if (!locked) ::usleep(10000);
  }
  if (!locked) {
    Report(reportFd, 'A');  // another host serves this root
    return 0;
  }

  // The pid file names the lock holder at once, so StopDriverHost never reads an older one. A pid
  // file cut short (a full disk) would name no one: the host does not start without it.
  if (std::string why; !WriteDriverPidFile(&why)) {
    // A failed write leaves the old file whole (or none): nothing of the host's to take away.
    std::fprintf(stderr, "velto-driver-host: %s\n", why.c_str());
    Report(reportFd, 'F');
    return 1;
  }

  // Starting the driver is this system's boot.
  velto::driverhost::ResetAfterBoot();

  const std::string socketPath = DriverSocketPath();
  PathNode socketNode;
  int listenFd = Listen(socketPath, &socketNode);
  if (listenFd < 0) {
    RemoveDriverPidFile();
    Report(reportFd, 'F');
    return 1;
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // Every bound of the host together (ptys, clients, their descriptors, registered events) needs
  // more descriptors than the usual soft limit of 1024.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max < 4096 ? files.rlim_max : 4096;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  Report(reportFd, 'R');

  int rc;
  {
    velto::driverhost::DriverHost host;
    rc = velto::driverhost::ServeForever(host, listenFd, root);
    for (auto& [index, port] : host.Ports()) velto::driverhost::WithdrawPort(index, port->SlavePath());
  }
  ::close(listenFd);
  Unlisten(socketPath, socketNode);
  RemoveDriverPidFile();
  ::close(lockFd);
  return rc;
}
