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
#include <shared_mutex>
#include <unistd.h>
#include <vector>

#include "DriverChannel.h"
#include "WinEvent.h"
#include "LineSettings.h"
#include "OutputStream.h"

// An event registration made through a handle, kept so that it can be made again on a new
// connection: the host drops a connection's registrations when it closes.
struct Registration {
  DWORD code;  // IOCTL_VIRCOM_REG_EVENT or IOCTL_VIRCOM_REG_SET_EVENT
  std::uint32_t comNum;
  std::uint32_t tag;  // the set event's tag; 0 for the data event
  int eventFd;        // this handle's own copy of the event's descriptor
  HANDLE event;       // a reference to the event itself (ReferenceEvent), released with the registration
};

// A port's stream (IOCTL_VELTO_OPEN_STREAM): the port's pty master, read and written here
// directly; the stream socket, which brings what the host held at the open and ends when the host
// wants the port back; and the lease, whose close lets the port go. Shared by the threads using
// it, let go when the last one drops it, so a descriptor is never closed under a thread that
// still reads or writes it. Lock order: readLock or writeLock, then leaseLock; watchLock alone.
struct PortStream {
  using Clock = std::chrono::steady_clock;
  explicit PortStream(bool win9x)
      : win9x(win9x), socketUnits(win9x ? velto::driverhost::kNoticeSize9x : velto::driverhost::kNoticeSizeNt) {}
  int fd = -1;
  int lease = -1;   // held as long as the stream: closing it tells the host the stream is let go
  int master = -1;  // the pty master (packet mode, non-blocking, as the host set it)
  const bool win9x;
  // The host wants the port back (its end of the socket ended), or the lease broke: every thread
  // lets go at its next request.
  std::atomic<bool> ended{false};

  std::mutex readLock;                  // one read at a time: the members below, and the master's order
  velto::driverhost::PtyLineView view;  // the line as last announced to the reader
  bool outputStopped = false;           // as last told to the host
  // What the socket brings goes out as it is read from it, never kept here: the bytes the host
  // held at the open still in it (they go before anything else), then the test control's notices,
  // whose units are followed so that one begun goes on before anything of the master.
  std::uint32_t socketHeld = 0;
  velto::driverhost::StreamUnits socketUnits;
  Clock::time_point socketLookedAt{};
  // Read from the master and coded, not handed out yet: the rest of a notice, or of an escape,
  // that a read with less room than a notice left. It goes out before anything new.
  velto::driverhost::OutputStream coded{~std::size_t{0}};

  std::mutex writeLock;          // one write at a time: the members below
  bool hostHolds = false;        // bytes sent over the socket wait for the pty: write none directly
  std::uint64_t sentToHost = 0;  // bytes sent over the socket, all told
  Clock::time_point writeLookedAt{};
  std::vector<std::uint8_t> fromHost;  // lease bytes from the host that make no whole message yet

  std::mutex leaseLock;                    // what goes to the host over the lease, whole and in order:
  std::vector<std::uint8_t> toHost;        // messages the lease has not taken yet
  std::atomic<bool> toHostWaiting{false};  // toHost is not empty

  std::mutex watchLock;          // the events that wait on the master (see WatchWithEvent), one
  std::vector<HANDLE> watchers;  // reference each
  // Ends the watches, hands back what was not handed out and the line announced last over the
  // lease, and lets go (DriverStreams.cpp).
  ~PortStream();
};

struct DriverConnection {
  std::mutex lock;  // one request at a time on the connection; guards the members above streamLock
  int fd = -1;
  bool vxd = false;
  bool (*installed)() = nullptr;  // asked before a reconnect starts the host; null: always started
  std::vector<Registration> registrations;

  std::atomic<bool> streamsOn{false};
  std::shared_mutex streamLock;                                  // taken after lock, never before; guards the two maps
  std::map<std::uint32_t, std::shared_ptr<PortStream>> streams;  // by COM number
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> refusedUntil;

  ~DriverConnection() {
    // The streams end their watches on the registered events first.
    streams.clear();
    for (const Registration& r : registrations) {
      ::close(r.eventFd);
      CloseHandle(r.event);
    }
    if (fd >= 0) ::close(fd);
  }
};

namespace velto::channel {

constexpr DWORD kErrorSemTimeout = 121;
constexpr DWORD kErrorDeviceNotConnected = 1167;
// A host that answers nothing within this time is taken as gone; it never holds a request.
constexpr int kReplyTimeoutMs = 10000;

// DriverProcess.cpp: a connection to the running host (-1 with errno when none listens), or one
// to a host started from the installed driver file when none answers (-1 with *error; with
// ERROR_FILE_NOT_FOUND and nothing started when installed says the driver is not installed).
int ConnectSocket();
int ConnectOrStart(bool vxd, DWORD* error, bool (*installed)() = nullptr);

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
// Under c->lock: a data event registered (or taken back) for COM n waits on its stream's master
// (or no longer).
void WatchStreamWith(DriverConnection* c, const Registration& r, bool watch);

}  // namespace velto::channel
