/*
 * Spawns the program with standard input from /dev/null and its output on pipes, then polls both
 * pipes into the result until each reaches end of file or the deadline passes. SIGTERM for the
 * stop text lets the loop run on to end of file; passing the deadline sends SIGKILL.
 */
#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace velto_test {

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& workDir, int timeoutS, bool mergeErr,
                      const std::string& endWhenErrHas) {
  ProgramRun run;
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the unused pipe ends out of the child; dup2 clears that flag on
  // descriptors 1 and 2, which the child keeps.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, mergeErr ? outPipe[1] : errPipe[1], 2);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
  std::vector<std::string> envCopy = env;
  std::vector<char*> envp;
  for (auto& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = {program};
  argCopy.insert(argCopy.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write ends so each pipe reaches end of file once the child closes its
  // own; otherwise the loop never ends.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  bool killed = false;
  bool ended = false;
  char buf[4096];
  while (open > 0) {
    // With mergeErr, the error text arrives in out, and errPipe, which nothing writes to, closes
    // at once.
    if (!ended && !endWhenErrHas.empty() && (mergeErr ? run.out : run.err).find(endWhenErrHas) != std::string::npos) {
      kill(pid, SIGTERM);
      ended = true;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // The 100 ms poll wait lets the stop-text and deadline checks run while the program is silent.
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // Passing the deadline reports -1 even when the child exited.
  run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace velto_test
