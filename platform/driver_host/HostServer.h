// The driver host's one thread: a poll loop over its local socket, the client connections and
// the masters of every port, with a one-second tick for housekeeping. Requests are answered in
// the order they arrive, each at once.
#pragma once

#include <string>

namespace velto::driverhost {

class DriverHost;

// Serves until Stop() is called (from a signal handler too) or the system root is deleted.
// listenFd: a bound, listening unix socket. Returns the process exit code.
int ServeForever(DriverHost& host, int listenFd, const std::string& rootPath);
void Stop();

}  // namespace velto::driverhost
