/*
 * Forks a child that, when root, drops its rights and exits with the check's result; the parent
 * waits and returns that status.
 */
#include "OtherUser.h"

#include <sys/wait.h>
#include <unistd.h>

namespace velto_test {

int RunUnprivileged(const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group changes before the user, because once setuid gives up root, setgid is no longer
    // allowed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace velto_test
