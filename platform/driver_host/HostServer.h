// The driver host's one thread: a poll loop over its local socket, the client connections and
// the masters of every port, with a one-second tick for housekeeping. Requests are answered in
// the order they arrive, each at once.
#pragma once

#include <cstddef>
#include <string>

#include "DriverChannel.h"

namespace velto::driverhost {

// What the host holds for its clients is bounded, per client and in total. A client that goes
// over a bound is ended (its connection closed, its pending requests and descriptors dropped);
// no port is touched, and the other clients go on.
constexpr std::size_t kMaxClients = 64;
// Request bytes received and not yet answered: one largest request and one receive more.
constexpr std::size_t kClientQueuedBytes = kMaxDriverTransfer + 64 * 1024 + 128;
constexpr std::size_t kTotalQueuedBytes = 64u * 1024 * 1024;
// Complete requests waiting behind the one being answered.
constexpr std::size_t kClientPendingRequests = 64;
// Descriptors received and not yet taken by a request.
constexpr std::size_t kClientPassedFds = 16;
// Event registrations a client holds, and all ports together.
constexpr std::size_t kClientEvents = 512;
constexpr std::size_t kTotalEvents = 1024;

class DriverHost;

// Serves until Stop() is called (from a signal handler too) or the system root is deleted.
// listenFd: a bound, listening unix socket. Returns the process exit code.
int ServeForever(DriverHost& host, int listenFd, const std::string& rootPath);
void Stop();

}  // namespace velto::driverhost
