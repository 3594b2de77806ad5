/*
 * Builds a throwaway system for the end-to-end tests and drives the real Quintaro in it. The
 * ManagerSystem constructor makes a temp folder holding a root, a copy of the bin folder and a log
 * path. It then installs the driver through the probe and sets Quintaro's Run value through reg;
 * only if every step succeeds is it Ready. Start rewrites config.ini from the public fields and
 * spawns Quintaro with stdout and stderr appended to the log, which Log and WaitLog re-read from
 * disk. Running and Stop reap that child; the destructor also ends the driver host named in
 * run/driver.pid and deletes the temp folder. PtyApp is a raw, non-blocking fd on a virtual COM
 * path whose writes and reads are bounded by time.
 */
#include "ManagerHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace bridge_e2e {

namespace {

// Signal 0 only checks that the process exists. The guard keeps 0 or a negative value from
// addressing a process group instead.
bool ProcessAlive(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Runs a program with extra environment entries; its exit code, or -1. Output goes to outFile.
long Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& outFile,
           bool wait, int* exitCode) {
  // Drops each inherited entry whose name, up to and including '=', matches an extra entry, so the
  // extras take effect. With "VELTO_ROOT=/x", the first 11 characters "VELTO_ROOT=" are compared:
  // "VELTO_ROOT=/old" is dropped, "VELTO_ROOT_B=1" is kept.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool overridden = false;
    for (const auto& x : extraEnv) {
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) overridden = true;
    }
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // These char pointers point into env and argCopy, so both vectors must outlive the posix_spawn
  // call below.
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null, and stdout is appended to outFile with stderr duplicated onto it.
  // Appending lets install and reg share install.log, and both streams keep their order.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn takes args[0] as a path and does no PATH search, so the first launcher entry must
  // be a full path.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // On a spawn failure the caller's exitCode is left untouched, so its preset value stays.
  if (rc != 0) return -1;
  // Without wait, the child stays unreaped until Running or Stop calls waitpid.
  if (wait) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1.
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return pid;
}

}  // namespace

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// MSG_NOSIGNAL makes a closed peer show up as an error instead of SIGPIPE. A zero-byte send also
// counts as failure, so the loop cannot spin.
bool SendAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string BinDir() {
  // A non-empty environment value wins over the build default. An empty result is treated by the
  // constructor as a missing build.
  if (const char* bin = std::getenv("VELTO_BIN_DIR"); bin && *bin) return bin;
#ifdef VELTO_BIN_DIR_DEFAULT
  return VELTO_BIN_DIR_DEFAULT;
#else
  return "";
#endif
}

// Binding to port 0 lets the kernel pick a port. The socket is closed before returning, so another
// process may take the port before the test uses it.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

ManagerSystem::ManagerSystem() {
  // mkdtemp replaces the X's in place, so tmpl then names the created folder.
  char tmpl[] = "/tmp/vbe-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    m_why = "mkdtemp failed";
    return;
  }
  // The folder holds root, prog and quintaro.log. The destructor removes this whole folder as the
  // parent of m_root.
  const fs::path base = tmpl;
  m_root = (base / "root").string();
  m_program = (base / "prog").string();
  m_logFile = (base / "quintaro.log").string();
  fs::create_directories(m_root);
  // The programs refuse a system root that others may write (a umask of 002 would make it so).
  std::error_code modeError;
  // owner_all replaces the mode, leaving it 0700 whatever the umask was.
  fs::permissions(m_root, fs::perms::owner_all, modeError);
  const fs::path bin = BinDir();
  // The probe is looked up in a tests folder beside the bin folder.
  const fs::path probe = bin.parent_path() / "tests" / "pivenna_install_probe";
  if (bin.empty() || !fs::exists(bin / "Quintaro") || !fs::exists(probe) || !fs::exists(bin / "reg")) {
    m_why = "Quintaro, reg or pivenna_install_probe not built";
    return;
  }
  std::error_code ec;
  // Copies, not links: the programs find their folder through their real path.
  fs::copy(bin, m_program, fs::copy_options::recursive, ec);
  // The probe goes into the program folder as "probe", and the install is spawned from there.
  fs::copy_file(probe, fs::path(m_program) / "probe", ec);
  if (ec) {
    m_why = "copy: " + ec.message();
    return;
  }
  const std::vector<std::string> env = {"VELTO_ROOT=" + m_root};
  int code = -1;
  const std::string out = (base / "install.log").string();
  // The probe's exit code is not used. Its output decides: "result=0" or "result=3" are both
  // accepted.
  Spawn({m_program + "/probe", "install"}, env, out, true, &code);
  const std::string result = FileText(out);
  if (result.find("result=0") == std::string::npos && result.find("result=3") == std::string::npos) {
    m_why = "driver installation: " + result;
    return;
  }
  // Unlike the install, reg's exit code decides success here.
  Spawn({m_program + "/reg", "add", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "VeltoManager",
         "/t", "REG_SZ", "/d", m_program + "/Quintaro", "/f"},
        env, out, true, &code);
  if (code != 0) {
    m_why = "reg add failed: " + FileText(out);
    return;
  }
  // This is only a default; a test may change localPort before calling Start.
  localPort = FreePort();
  m_ready = true;
}

ManagerSystem::~ManagerSystem() {
  // Quintaro is stopped before the driver host it started.
  if (Running()) Stop();
  // The driver host that Quintaro's start brought up in this root.
  long hostPid = -1;
  // A missing or unparsable pid file leaves -1, so no process is signalled.
  if (std::FILE* f = std::fopen((m_root + "/run/driver.pid").c_str(), "r")) {
    if (std::fscanf(f, "%ld", &hostPid) != 1) hostPid = -1;
    std::fclose(f);
  }
  if (ProcessAlive(hostPid)) {
    ::kill(static_cast<pid_t>(hostPid), SIGTERM);
    // The host gets up to 250 × 20 ms = 5 s to exit after SIGTERM, then SIGKILL. It is not this
    // process's child, so it is polled rather than waited for.
    for (int i = 0; i < 250 && ProcessAlive(hostPid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ProcessAlive(hostPid)) ::kill(static_cast<pid_t>(hostPid), SIGKILL);
  }
  // Any value of VELTO_KEEP_TEMP, even an empty one, keeps the folder for inspection.
  if (!m_root.empty() && std::getenv("VELTO_KEEP_TEMP") == nullptr) {
    std::error_code ec;
    fs::remove_all(fs::path(m_root).parent_path(), ec);
  }
}

bool ManagerSystem::Start() {
  if (!m_ready) return false;
  std::ofstream ini(m_program + "/config.ini", std::ios::trunc);
  ini << "[General]\nLocalPort=" << localPort << "\nMapToOneVcom=" << (mapToOne ? 1 : 0) << "\nVcomNum=" << vcomNum
      << "\nPriority=32\nDelayMethod=0\nDelayTime=0\nMonitorLimit=1000\n"
      << "ShowSendReceiveIcon=1\n[Server]\n";
  for (std::size_t i = 0; i < servers.size(); ++i) ini << i << "=" << servers[i] << "\n";
  ini << "[COM Map]\n";
  for (const auto& [key, com] : comMap) ini << key << "=" << com << "\n";
  ini.close();
  std::vector<std::string> env = {"VELTO_ROOT=" + m_root, "QT_QPA_PLATFORM=offscreen", "VELTO_LOG_ECHO=1"};
  if (reconnectMs > 0) env.push_back("QUINTARO_RECONNECT_MS=" + std::to_string(reconnectMs));
  // The test's own entries come after the fixed ones.
  env.insert(env.end(), environment.begin(), environment.end());
  // The child takes the limit along at its start; this process keeps its own.
  rlimit own{};
  // The child takes RLIMIT_NOFILE along with it at spawn. The soft limit is capped at the hard
  // one: fileLimit 64 with a hard limit of 4096 gives 64.
  const bool lowered = fileLimit > 0 && ::getrlimit(RLIMIT_NOFILE, &own) == 0;
  if (lowered) {
    rlimit tight = own;
    tight.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(fileLimit), own.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &tight);
  }
  std::vector<std::string> command = launcher;
  command.push_back(m_program + "/Quintaro");
  // The child is not waited for here; m_pid is -1 if the spawn failed.
  m_pid = Spawn(command, env, m_logFile, false, nullptr);
  // The old limit is put back right after the spawn, so only the child keeps the lower one.
  if (lowered) ::setrlimit(RLIMIT_NOFILE, &own);
  return m_pid > 0;
}

bool ManagerSystem::Running() {
  if (m_pid <= 0) return false;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs, and returns its pid once it has exited,
  // reaping it.
  if (::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG) == static_cast<pid_t>(m_pid)) {
    m_pid = -1;
    return false;
  }
  return true;
}

int ManagerSystem::Stop() {
  if (m_pid <= 0) return -1;
  ::kill(static_cast<pid_t>(m_pid), SIGTERM);
  // The child gets up to 500 × 20 ms = 10 s after SIGTERM. A timeout means SIGKILL, a blocking
  // reap and -1.
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG) == static_cast<pid_t>(m_pid)) {
      m_pid = -1;
      // A death by signal gives -1, the same as a timeout.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(static_cast<pid_t>(m_pid), SIGKILL);
  ::waitpid(static_cast<pid_t>(m_pid), nullptr, 0);
  m_pid = -1;
  return -1;
}

std::string ManagerSystem::LogText() { return FileText(m_logFile); }

// Each call re-reads the whole log file, so lines written since the last call are included.
std::vector<std::string> ManagerSystem::Log() {
  std::vector<std::string> lines;
  std::stringstream s(LogText());
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

bool ManagerSystem::WaitLog(const std::string& text, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    for (const auto& line : Log()) {
      // The text is matched at the end of each line because every line begins with a date. The
      // do-while checks the log once even with a time-out of 0.
      if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

long ManagerSystem::ResidentKb() const {
  if (m_pid <= 0) return -1;
  // A line such as "VmRSS:    5120 kB" gives 5120: atol skips the spaces and stops at the next
  // one.
  std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // If the process has no VmRSS line or is gone, the result is -1.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double CpuSecondsIn(const std::string& statFile) {
  std::ifstream in(statFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last ')' is searched because the process name in parentheses may itself hold ')' or
  // spaces. close + 2 skips ") ", so the first token read is field 3.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: the state is field 3; utime and stime are fields 14 and 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    // Values are in clock ticks. utime 150 plus stime 50 at 100 ticks per second gives 2.0 s.
    if (n == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (n == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // An unreadable file leaves the text empty, which returns -1 above.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ManagerSystem::CpuSeconds() const {
  return m_pid <= 0 ? -1 : CpuSecondsIn("/proc/" + std::to_string(m_pid) + "/stat");
}

std::string ManagerSystem::ComPath(int n) const { return m_root + "/dev/COM" + std::to_string(n); }

PtyApp::PtyApp(const std::string& path) {
  // O_NOCTTY keeps the port from becoming this process's controlling terminal. O_NONBLOCK is why
  // Write and Read wait through poll.
  m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) return;
  // Raw mode: no echo, line editing or byte translation, so bytes pass unchanged. Errors here are
  // not checked.
  termios t{};
  ::tcgetattr(m_fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(m_fd, TCSANOW, &t);
}

PtyApp::~PtyApp() {
  if (m_fd >= 0) ::close(m_fd);
}

bool PtyApp::SetLine(int baud, int stopBits) {
  termios t{};
  if (::tcgetattr(m_fd, &t) != 0) return false;
  // Any rate other than the three listed becomes 9600.
  speed_t speed = B9600;
  switch (baud) {
    case 19200: speed = B19200; break;
    case 38400: speed = B38400; break;
    case 115200: speed = B115200; break;
    default: break;
  }
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  // Any value other than 2 gives one stop bit.
  if (stopBits == 2)
    t.c_cflag |= CSTOPB;
  else
    t.c_cflag &= ~CSTOPB;
  return ::tcsetattr(m_fd, TCSANOW, &t) == 0;
}

bool PtyApp::Write(const Bytes& bytes) {
  std::size_t done = 0;
  // The 20 s deadline is checked only when a write makes no progress.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (done < bytes.size()) {
    const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // A zero-byte write, EAGAIN or EINTR waits up to 50 ms for room and tries again; any other
    // error fails.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd p{m_fd, POLLOUT, 0};
    ::poll(&p, 1, 50);
  }
  return true;
}

Bytes PtyApp::Read(std::size_t n, int timeoutMs) {
  Bytes out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each read asks for at most the bytes still missing, so the result never exceeds n.
  uint8_t buf[65536];
  while (out.size() < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    // Once time runs out, the bytes read so far are returned, possibly fewer than n.
    if (left <= 0) break;
    pollfd p{m_fd, POLLIN, 0};
    // A poll time-out or an interrupt goes back to recompute the time left.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t r = ::read(m_fd, buf, std::min(sizeof buf, n - out.size()));
    // A read error or a zero-length read adds nothing; the loop goes on until the deadline.
    if (r > 0) out.insert(out.end(), buf, buf + r);
  }
  return out;
}

}  // namespace bridge_e2e
