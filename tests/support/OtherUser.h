// What a user without root's rights meets, for tests that run as root (whom permission bits stop
// from nothing): a check run in a child process that gives root up first. Test thread only.
#pragma once

#include <functional>

namespace velto_test {

// Runs check in a child process as uid and gid 65534 (as this process's user when it is not
// root). The child's exit status: 0 when check returned true, 1 when false, 2 when it did not end
// by itself, 3 when root could not be given up.
int RunUnprivileged(const std::function<bool()>& check);

}  // namespace velto_test
