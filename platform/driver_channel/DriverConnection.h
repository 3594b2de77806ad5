// What the parts of the driver channel share: the state behind a driver handle, and the calls
// one part makes on another (the request exchange, the connection to the host, the port streams).
// Internal to velto_driver_channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "DriverChannel.h"

// An event registration made through a handle, kept so that it can be made again on a new
// connection: the host drops a connection's registrations when it closes.
struct Registration {
  DWORD code;  // IOCTL_VIRCOM_REG_EVENT or IOCTL_VIRCOM_REG_SET_EVENT
  std::uint32_t comNum;
  std::uint32_t tag;  // the set event's tag; 0 for the data event
  int eventFd;        // this handle's own copy of the event's descriptor
};

// A port's stream socket (IOCTL_VELTO_OPEN_STREAM). Shared by the threads using it, closed when the
// last one lets go, so a descriptor is never closed under a thread that still reads or writes it.
struct PortStream {
  int fd = -1;
  int lease = -1;  // held as long as the stream: closing it tells the host the stream is let go
  ~PortStream() {
    if (fd >= 0) ::close(fd);
    if (lease >= 0) ::close(lease);
  }
};

struct DriverConnection {
  std::mutex lock;  // one request at a time on the connection; guards the members above streamLock
  int fd = -1;
  bool vxd = false;
  std::vector<Registration> registrations;

  std::atomic<bool> streamsOn{false};
  std::mutex streamLock;                                         // taken after lock, never before; guards the two maps
  std::map<std::uint32_t, std::shared_ptr<PortStream>> streams;  // by COM number
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> refusedUntil;

  ~DriverConnection() {
    for (const Registration& r : registrations) ::close(r.eventFd);
    if (fd >= 0) ::close(fd);
  }
};

namespace velto::channel {

constexpr DWORD kErrorSemTimeout = 121;
constexpr DWORD kErrorDeviceNotConnected = 1167;
// A host that answers nothing within this time is taken as gone; it never holds a request.
constexpr int kReplyTimeoutMs = 10000;

// DriverProcess.cpp: a connection to the running host (-1 with errno when none listens), or one
// to a host started from the installed driver file when none answers (-1 with *error).
int ConnectSocket();
int ConnectOrStart(bool vxd, DWORD* error);

// DriverChannel.cpp: one request and its reply on a connection. *broken tells that the
// connection's state is unknown afterwards (a partial exchange): it must not be used again.
// passedFds (may be null) gets the two descriptors that may come with the reply, -1 where none
// came.
DWORD Exchange(int fd, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned,
               int eventFd, bool* broken, int* passedFds = nullptr);
// Under c->lock: a working connection, reconnecting (and starting the host) when the last one
// broke.
bool EnsureConnected(DriverConnection* c);
// The 32-bit word at byte `at` of a request block; 0 when the block is shorter.
std::uint32_t Word(const void* in, DWORD inSize, DWORD at);

// DriverStreams.cpp: a data request answered from the port's stream, with the reply a host would
// give. False when it is the host's to answer.
bool StreamRequest(DriverConnection* c, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* bytesReturned, DWORD* result);

}  // namespace velto::channel
