#include "ShellStart.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace pivenna {

std::intptr_t ShellOpen(const char* file, const char* directory) {
  if (::access(file, F_OK) != 0) return 2;
  if (::access(file, X_OK) != 0) return 5;
  // Everything the child needs is made before the fork: a child of a threaded process may not
  // allocate.
  std::string path = file;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The program is started from a short-lived child that ends at once, so the program is
  // re-parented and reaped by the system: the caller, which never waits for it, keeps no zombie.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    if (directory && *directory && ::chdir(directory) != 0) ::_exit(127);
    pid_t program = -1;
    ::_exit(::posix_spawn(&program, path.c_str(), &actions, nullptr, argv, environ) == 0 ? 0 : 127);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (child < 0) return 31;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 42 : 31;
}

}  // namespace pivenna
