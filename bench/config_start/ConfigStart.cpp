// The start of the real Quintaro on the largest config.ini it reads (4 MiB), made of lines it names
// in the log: one character each, keys it does not read, [COM Map] rows it refuses. Measures what a
// user waits for:
//   window   from the start to the main window being up (its first log line, which the start
//            holds until the window exists, on standard error with VELTO_LOG_ECHO=1)
//   SIGTERM  sent a second after the start, as by hand: how long until the program has ended
//            (the exit steps and the save included)
//   peak     the memory peak of the process (its largest resident set)
// Each program runs from a program folder of its own (a copy of Quintaro, the libraries taken from
// bin/), on a system root of its own with the driver installed by Drevlin.
// Usage: bench_config_start [rounds]   (default 3, the median printed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 4u << 20;  // the most config.ini may hold
constexpr int kTermAfterMs = 1000;
constexpr int kGiveUpMs = 120000;

// A config.ini of exactly kFileSize bytes: head, then line(0), line(1), ... as many as fit, then a
// comment that fills the rest.
std::string FillFile(const std::string& head, const std::function<std::string(int)>& line) {
  std::string text = head;
  for (int i = 0;; ++i) {
    const std::string next = line(i);
    if (text.size() + next.size() + 2 > kFileSize) break;
    text += next;
  }
  const std::size_t rest = kFileSize - text.size();
  text += rest >= 2 ? ";" + std::string(rest - 2, 'p') + "\n" : std::string(rest, '\n');
  return text;
}

struct Shape {
  const char* name;
  std::function<std::string()> make;
};

struct Run {
  double windowMs = -1;  // -1: no window before the end
  double answeredMs = -1;  // after SIGTERM; -1: not ended before kGiveUpMs
  long peakKiB = 0;
  std::size_t logLines = 0;
};

std::string g_bin;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool RunQuiet(const std::string& program, const std::vector<std::string>& args) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Run StartOnce(const std::string& prog, const std::string& config) {
  std::ofstream(prog + "/config.ini", std::ios::binary | std::ios::trunc) << config;
  for (const auto& entry : fs::directory_iterator(prog)) {
    const std::string name = entry.path().filename().string();
    if (name != "config.ini" && name.rfind("config", 0) == 0) fs::remove_all(entry.path());
  }
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return {};
  const std::string program = prog + "/Quintaro";
  std::fflush(stdout);  // the child must not print what this process has not yet
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFd[1], 2);
    ::close(pipeFd[0]);
    ::close(pipeFd[1]);
    ::freopen("/dev/null", "w", stdout);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFd[1]);
  Run run;
  bool termSent = false;
  Clock::time_point termAt{};
  std::string pending;
  for (bool open = true; open;) {
    const double now = MsSince(start);
    if (!termSent && now >= kTermAfterMs) {
      ::kill(pid, SIGTERM);
      termSent = true;
      termAt = Clock::now();
    }
    if (now > kTermAfterMs + kGiveUpMs) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{pipeFd[0], POLLIN, 0};
    const int wait = termSent ? 100 : std::max(1, static_cast<int>(kTermAfterMs - now));
    if (::poll(&p, 1, wait) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(pipeFd[0], buffer, sizeof buffer);
    if (n <= 0) {
      open = false;  // the program has ended (or closed standard error)
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      // The log's lines carry "config.ini"; Qt's own warnings do not.
      if (pending.find("config.ini") < end) {
        if (run.windowMs < 0) run.windowMs = MsSince(start);
        ++run.logLines;
      }
    }
  }
  ::close(pipeFd[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (termSent && WIFEXITED(status)) run.answeredMs = MsSince(termAt);
  run.peakKiB = usage.ru_maxrss;
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::error_code ec;
  g_bin = fs::canonical("/proc/self/exe").parent_path().parent_path().string() + "/bin";
  if (!fs::exists(g_bin + "/Quintaro") || !fs::exists(g_bin + "/Drevlin")) {
    std::fprintf(stderr, "Quintaro and Drevlin are not in %s\n", g_bin.c_str());
    return 1;
  }
  std::string pattern = "/tmp/velto-config-start-XXXXXX";
  if (!::mkdtemp(pattern.data())) return 1;
  const std::string root = pattern + "/root";
  const std::string prog = pattern + "/prog";
  fs::create_directories(root);
  fs::create_directories(prog);
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(g_bin + "/Quintaro", prog + "/Quintaro");
  ::setenv("VELTO_ROOT", root.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("VELTO_LOG_ECHO", "1", 1);
  ::setenv("LD_LIBRARY_PATH", g_bin.c_str(), 1);
  if (!RunQuiet(g_bin + "/Drevlin", {"--install"})) {
    std::fprintf(stderr, "Drevlin --install failed\n");
    return 1;
  }

  const Shape shapes[] = {
      {"one-character lines", [] { return FillFile("", [](int) { return std::string("x\n"); }); }},
      {"keys it does not read",
       [] { return FillFile("[General]\n", [](int i) { return "Colour" + std::to_string(i) + "=blue\n"; }); }},
      {"[COM Map] rows refused",
       [] {
         return FillFile("[COM Map]\n",
                         [](int i) { return "00.11.22.33.44.55+" + std::to_string(1000 + i) + "=1\n"; });
       }},
      {"[COM Map] rows taken",
       [] {
         return FillFile("[COM Map]\n", [](int i) {
           char mac[32];
           std::snprintf(mac, sizeof mac, "00.11.%02X.%02X.%02X.55", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
           return std::string(mac) + "+1=0\n";
         });
       }},
      {"[Server] entries taken",
       [] {
         return FillFile("[Server]\n", [](int i) {
           return std::to_string(i) + "=10." + std::to_string((i >> 16) & 0xFF) + "." + std::to_string((i >> 8) & 0xFF) +
                  "." + std::to_string(i & 0xFF) + ":4001\n";
         });
       }},
  };
  std::printf("config.ini of 4 MiB of named lines, SIGTERM %d ms after the start, median of %d rounds\n", kTermAfterMs,
              rounds);
  std::printf("%-24s %12s %16s %10s %10s\n", "shape", "window (ms)", "SIGTERM (ms)", "peak MiB", "log lines");
  for (const Shape& shape : shapes) {
    const std::string config = shape.make();
    std::vector<double> window, answered, peak;
    std::size_t lines = 0;
    for (int r = 0; r < rounds; ++r) {
      const Run run = StartOnce(prog, config);
      window.push_back(run.windowMs);
      answered.push_back(run.answeredMs);
      peak.push_back(static_cast<double>(run.peakKiB) / 1024.0);
      lines = run.logLines;
    }
    std::printf("%-24s %12.0f %16.0f %10.0f %10zu\n", shape.name, Median(window), Median(answered), Median(peak),
                lines);
  }

  std::ifstream pidFile(root + "/run/driver.pid");
  long hostPid = 0;
  if (pidFile >> hostPid && hostPid > 0) ::kill(static_cast<pid_t>(hostPid), SIGTERM);
  fs::remove_all(pattern, ec);
  return 0;
}
