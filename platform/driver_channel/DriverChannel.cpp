#include "DriverChannel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <csignal>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DriverWire.h"
#include "PortContract.h"
#include "SystemRoot.h"
#include "CaseInsensitive.h"
#include "WinError.h"
#include "WinEvent.h"

extern char** environ;

namespace {

constexpr DWORD kErrorSemTimeout = 121;
constexpr DWORD kErrorDeviceNotConnected = 1167;
// A host that answers nothing within this time is taken as gone; it never holds a request.
constexpr int kReplyTimeoutMs = 10000;
constexpr auto kStartTimeout = std::chrono::seconds(10);

}  // namespace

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
  ~PortStream() {
    if (fd >= 0) ::close(fd);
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

std::string DriverSocketPath() { return velto::SystemPath("run/driver.sock"); }
std::string DriverPidPath() { return velto::SystemPath("run/driver.pid"); }
std::string DriverLockPath() { return velto::SystemPath("run/driver.lock"); }

std::string InstalledDriverFile(bool vxd) {
  return velto::SystemPath(vxd ? "system32/serial3.vxd" : "system32/drivers/busenum.sys");
}

void MakePlugInBlock(std::uint32_t index, BYTE block[kPlugInBlockSize]) {
  std::memset(block, 0, kPlugInBlockSize);
  const std::uint32_t headerSize = 12;
  std::memcpy(block, &headerSize, 4);
  std::memcpy(block + 4, &index, 4);
  // UTF-16LE hardware id followed by two zero characters (a multi-string of one entry).
  std::size_t at = 8;
  for (const char* p = velto::ports::kHardwareId; *p && at + 2 <= 48; ++p, at += 2) block[at] = static_cast<BYTE>(*p);
}

namespace {

int ConnectSocket() {
  const std::string path = DriverSocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  timeval tv{kReplyTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// The driver file runs as this user: only a file that this user (or root) owns, in folders that
// no one else may change (each one from the system root down), is started. The message names
// what was refused.
bool DriverFileTrusted(const std::string& file) {
  std::string why;
  const std::string root = velto::SystemRoot();
  bool trusted = file.compare(0, root.size() + 1, root + "/") == 0;
  if (!trusted) why = file + ": not under the system root " + root;
  for (std::size_t at = root.size() + 1; trusted && at <= file.size(); ++at) {
    if (at == file.size() || file[at] == '/') trusted = velto::OwnedPrivately(file.substr(0, at), &why);
  }
  if (trusted) return true;
  std::fprintf(stderr, "velto: not starting the driver: %s\n", why.c_str());
  return false;
}

// Starts the installed driver file as the host. The started process forks the host proper and
// ends once the host listens (or has found another host running), so it is reaped here.
bool StartHost(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The host outlives the caller: it must not hold the caller's standard streams (a test runner
  // waits for those to close).
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string root = velto::SystemRoot();
  std::vector<std::string> args = {file, "--root", root, "--daemon"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True when the host took the connection: a host at its bound of clients answers the first request
// with kErrorTooManyClients (sent unasked) and closes; *error then says so.
bool Admitted(int fd, DWORD* error);

// Connects to the running host, starting it from the installed driver file when none answers.
int ConnectOrStart(bool vxd, DWORD* error) {
  if (!velto::SystemRootUsable()) {
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  int fd = ConnectSocket();
  if (fd >= 0) return Admitted(fd, error) ? fd : -1;
  const std::string file = InstalledDriverFile(vxd);
  if (::access(file.c_str(), X_OK) != 0) {
    *error = ERROR_FILE_NOT_FOUND;
    return -1;
  }
  if (!DriverFileTrusted(file)) {
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  if (!StartHost(file)) {
    *error = ERROR_GEN_FAILURE;
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    fd = ConnectSocket();
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = ERROR_GEN_FAILURE;
  return -1;
}

// An idle connection is readable only when the host closed it (it never speaks unasked).
bool ConnectionBroken(int fd) {
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

bool SendAll(int fd, const void* data, std::size_t size, int eventFd) {
  const auto* p = static_cast<const char*>(data);
  bool first = true;
  while (size > 0) {
    ssize_t n = velto::wire::SendWithDescriptor(fd, p, size, first ? eventFd : -1, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    first = false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// 0, or the error that ended the read.
DWORD ReceiveAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n == 0) return kErrorDeviceNotConnected;
    if (n < 0) {
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? kErrorSemTimeout : kErrorDeviceNotConnected;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The reply header, with the descriptor that may travel with its first byte (*passedFd, -1 when
// none came; any further ones are closed).
DWORD ReceiveHeader(int fd, velto::wire::ReplyHeader* reply, int* passedFd) {
  *passedFd = -1;
  auto* p = reinterpret_cast<char*>(reply);
  std::size_t size = sizeof *reply;
  for (bool first = true; size > 0;) {
    iovec iov{p, size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    if (first) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
    }
    ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n == 0) return kErrorDeviceNotConnected;
    if (n < 0) {
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? kErrorSemTimeout : kErrorDeviceNotConnected;
    }
    for (cmsghdr* h = first ? CMSG_FIRSTHDR(&msg) : nullptr; h; h = CMSG_NXTHDR(&msg, h)) {
      if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int f;
        std::memcpy(&f, CMSG_DATA(h) + i * sizeof(int), sizeof f);
        if (*passedFd < 0)
          *passedFd = f;
        else
          ::close(f);
      }
    }
    first = false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// One request and its reply on a connection. *broken tells that the connection's state is
// unknown afterwards (a partial exchange): it must not be used again. passedFd (may be null)
// gets the descriptor that came with the reply, or -1.
DWORD Exchange(int fd, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned,
               int eventFd, bool* broken, int* passedFd = nullptr) {
  *broken = false;
  velto::wire::RequestHeader header{velto::wire::kRequestMagic, code, inSize, outSize,
                                    eventFd >= 0 ? velto::wire::kFlagEvent : 0u};
  std::vector<char> request;
  try {
    request.resize(sizeof header + inSize);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::memcpy(request.data(), &header, sizeof header);
  if (inSize) std::memcpy(request.data() + sizeof header, in, inSize);
  auto fail = [broken](DWORD error) {
    *broken = true;
    return error;
  };
  if (!SendAll(fd, request.data(), request.size(), eventFd)) return fail(kErrorDeviceNotConnected);

  velto::wire::ReplyHeader reply{};
  int received = -1;
  if (DWORD e = ReceiveHeader(fd, &reply, &received)) return fail(e);
  if (passedFd)
    *passedFd = received;
  else if (received >= 0)
    ::close(received);
  if (reply.payloadSize > outSize) {
    // A reply larger than the caller's buffer is refused whole; nothing is copied. One larger
    // than any request may carry is no reply of a working host: the connection goes instead of
    // waiting for (or making room for) what its length field claims.
    if (reply.payloadSize > kMaxDriverTransfer + 64) return fail(ERROR_INVALID_DATA);
    char discard[4096];
    for (std::size_t left = reply.payloadSize; left > 0;) {
      const std::size_t n = left < sizeof discard ? left : sizeof discard;
      if (DWORD e = ReceiveAll(fd, discard, n)) return fail(e);
      left -= n;
    }
    return ERROR_INVALID_DATA;
  }
  if (reply.payloadSize) {
    if (DWORD e = ReceiveAll(fd, out, reply.payloadSize)) return fail(e);
  }
  if (bytesReturned) *bytesReturned = reply.information;
  return reply.error;
}

bool Admitted(int fd, DWORD* error) {
  std::uint32_t ms = 0;
  bool broken = false;
  DWORD n = 0;
  if (Exchange(fd, IOCTL_VIRCOM_GET_READ_EXTEND, &ms, sizeof ms, &ms, sizeof ms, &n, -1, &broken) !=
      velto::wire::kErrorTooManyClients) {
    // The host may have closed before the request went: its refusal still waits to be read.
    velto::wire::ReplyHeader refusal{};
    if (!broken || ::recv(fd, &refusal, sizeof refusal, MSG_DONTWAIT) != sizeof refusal ||
        refusal.error != velto::wire::kErrorTooManyClients)
      return true;
  }
  ::close(fd);
  *error = velto::wire::kErrorTooManyClients;
  return false;
}

std::uint32_t Word(const void* in, DWORD inSize, DWORD at) {
  std::uint32_t v = 0;
  if (in && inSize >= at + 4) std::memcpy(&v, static_cast<const char*>(in) + at, 4);
  return v;
}

// Keeps the handle's registrations in step with a request the host accepted.
void Remember(DriverConnection* c, DWORD code, const void* in, DWORD inSize, int eventFd) {
  const std::uint32_t comNum = Word(in, inSize, 0);
  const bool set = code == IOCTL_VIRCOM_REG_SET_EVENT || code == IOCTL_VIRCOM_UNREG_SET_EVENT;
  const std::uint32_t tag = set ? Word(in, inSize, 4) : 0;
  const DWORD regCode = set ? IOCTL_VIRCOM_REG_SET_EVENT : IOCTL_VIRCOM_REG_EVENT;
  for (auto it = c->registrations.begin(); it != c->registrations.end(); ++it) {
    if (it->code == regCode && it->comNum == comNum && it->tag == tag) {
      ::close(it->eventFd);
      c->registrations.erase(it);
      break;
    }
  }
  if (code != IOCTL_VIRCOM_REG_EVENT && code != IOCTL_VIRCOM_REG_SET_EVENT) return;
  const int copy = ::fcntl(eventFd, F_DUPFD_CLOEXEC, 3);
  if (copy >= 0) c->registrations.push_back({code, comNum, tag, copy});
}

// A new connection has none of the handle's registrations: make them again. On a host that was
// started anew the ports are not plugged in yet and these fail; they are kept for the next
// connection, and the program registers again once it has its ports back.
void Replay(DriverConnection* c) {
  for (const Registration& r : c->registrations) {
    std::uint32_t block[2] = {r.comNum, r.tag};
    bool broken = false;
    DWORD n = 0;
    Exchange(c->fd, r.code, block, sizeof block, nullptr, 0, &n, r.eventFd, &broken);
    if (broken) {
      ::close(c->fd);
      c->fd = -1;
      return;
    }
  }
}

// Under c->lock: a working connection, reconnecting (and starting the host) when the last one
// broke. A new connection holds none of the old one's registrations (made again here) nor its
// streams (dropped: they belonged to the connection, or to a host that is gone).
bool EnsureConnected(DriverConnection* c) {
  if (!ConnectionBroken(c->fd)) return true;
  if (c->fd >= 0) ::close(c->fd);
  {
    std::lock_guard<std::mutex> streams(c->streamLock);
    c->streams.clear();
    c->refusedUntil.clear();
  }
  DWORD error = 0;
  c->fd = ConnectOrStart(c->vxd, &error);
  if (c->fd >= 0) Replay(c);
  return c->fd >= 0;
}

bool IsDataRequest(DWORD code) {
  return code == IOCTL_VIRCOM_READ || code == IOCTL_VIRCOM_WRITE || code == IOCTL_VIRCOM_WRITTEN_COUNT;
}

// The port's stream, asked for on first use; nullptr when the host refused it lately.
std::shared_ptr<PortStream> StreamOf(DriverConnection* c, std::uint32_t comNum) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> streams(c->streamLock);
    if (auto it = c->streams.find(comNum); it != c->streams.end()) return it->second;
    if (auto it = c->refusedUntil.find(comNum); it != c->refusedUntil.end() && now < it->second) return nullptr;
  }
  std::lock_guard<std::mutex> guard(c->lock);
  {
    // Another thread may have opened it while this one waited for the connection.
    std::lock_guard<std::mutex> streams(c->streamLock);
    if (auto it = c->streams.find(comNum); it != c->streams.end()) return it->second;
  }
  if (!EnsureConnected(c)) return nullptr;
  bool broken = false;
  int passed = -1;
  DWORD n = 0;
  const DWORD error = Exchange(c->fd, IOCTL_VELTO_OPEN_STREAM, &comNum, 4, nullptr, 0, &n, -1, &broken, &passed);
  if (broken) {
    ::close(c->fd);
    c->fd = -1;
  }
  std::lock_guard<std::mutex> streams(c->streamLock);
  if (error != 0 || passed < 0) {
    if (passed >= 0) ::close(passed);
    c->refusedUntil[comNum] = now + std::chrono::seconds(1);
    return nullptr;
  }
  auto stream = std::make_shared<PortStream>();
  stream->fd = passed;
  c->streams[comNum] = stream;
  c->refusedUntil.erase(comNum);
  return stream;
}

// A stream that ended (the host closed it, or went) is let go; the request goes to the host.
void DropStream(DriverConnection* c, std::uint32_t comNum, const std::shared_ptr<PortStream>& stream) {
  std::lock_guard<std::mutex> streams(c->streamLock);
  if (auto it = c->streams.find(comNum); it != c->streams.end() && it->second == stream) c->streams.erase(it);
}

// Wakes whoever waits on COM n's data event (its registration through this handle).
void SignalDataEvent(DriverConnection* c, std::uint32_t comNum) {
  std::lock_guard<std::mutex> guard(c->lock);
  for (const Registration& r : c->registrations) {
    if (r.code != IOCTL_VIRCOM_REG_EVENT || r.comNum != comNum) continue;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(r.eventFd, &one, sizeof one);
  }
}

// Bytes waiting in the stream; -1 when the stream ended.
long StreamBytes(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
  if (n > 0) return n;
  // An ended stream reads as empty too: a peek tells the two apart.
  char b;
  const ssize_t r = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
  return r > 0 ? 1 : 0;
}

// A data request answered from the port's stream, with the reply a host would give. False when it
// is the host's to answer (streams off, no stream, a malformed request, or the stream ended).
bool StreamRequest(DriverConnection* c, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* bytesReturned, DWORD* result) {
  if (!c->streamsOn.load(std::memory_order_relaxed) || !IsDataRequest(code) || inSize < 8) return false;
  const std::uint32_t comNum = Word(in, inSize, 0);
  const std::uint32_t second = Word(in, inSize, 4);
  if (comNum == 0) return false;
  if (code == IOCTL_VIRCOM_WRITE && second > inSize - 8) return false;
  if ((code == IOCTL_VIRCOM_READ || code == IOCTL_VIRCOM_WRITTEN_COUNT) && outSize < 8) return false;
  std::shared_ptr<PortStream> stream = StreamOf(c, comNum);
  if (!stream) return false;
  auto* reply = static_cast<unsigned char*>(out);
  switch (code) {
    case IOCTL_VIRCOM_WRITTEN_COUNT: {
      const long waiting = StreamBytes(stream->fd);
      if (waiting < 0) break;
      const std::uint32_t count = static_cast<std::uint32_t>(waiting);
      std::memcpy(reply, &comNum, 4);
      std::memcpy(reply + 4, &count, 4);
      if (bytesReturned) *bytesReturned = 8;
      *result = 0;
      return true;
    }
    case IOCTL_VIRCOM_READ: {
      const std::uint32_t room = std::min<std::uint32_t>(second, outSize - 8);
      ssize_t n = 0;
      if (room > 0) {
        do n = ::recv(stream->fd, reply + 8, room, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        if (n < 0) n = 0;
      }
      const auto got = static_cast<std::uint32_t>(n);
      std::memcpy(reply, &comNum, 4);
      std::memcpy(reply + 4, &got, 4);
      // The NT driver counts the header in; the 9x one counts the data alone.
      if (bytesReturned) *bytesReturned = c->vxd ? got : 8 + got;
      // What a read leaves behind is announced again, as the host does for its own reads.
      if (room > 0 && got == room && StreamBytes(stream->fd) > 0) SignalDataEvent(c, comNum);
      *result = 0;
      return true;
    }
    case IOCTL_VIRCOM_WRITE: {
      ssize_t n = 0;
      if (second > 0) {
        do n = ::send(stream->fd, static_cast<const char*>(in) + 8, second, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (n < 0) n = 0;
      }
      if (bytesReturned) *bytesReturned = static_cast<DWORD>(n);
      *result = 0;
      return true;
    }
    default: return false;
  }
  DropStream(c, comNum, stream);
  return false;
}

DWORD Transact(DriverConnection* c, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD* bytesReturned, HANDLE event) {
  if (bytesReturned) *bytesReturned = 0;
  if (!c) return ERROR_INVALID_HANDLE;
  if (inSize > kMaxDriverTransfer + 64 || outSize > kMaxDriverTransfer + 64) return ERROR_INVALID_PARAMETER;
  if ((inSize && !in) || (outSize && !out)) return ERROR_INVALID_PARAMETER;
  int eventFd = -1;
  if (event) {
    eventFd = EventFd(event);
    if (eventFd < 0) return ERROR_INVALID_HANDLE;
  } else if (DWORD result = 0; StreamRequest(c, code, in, inSize, out, outSize, bytesReturned, &result)) {
    return result;
  }

  std::lock_guard<std::mutex> guard(c->lock);
  if (!EnsureConnected(c)) return kErrorDeviceNotConnected;

  bool broken = false;
  const DWORD result = Exchange(c->fd, code, in, inSize, out, outSize, bytesReturned, eventFd, &broken);
  if (broken) {
    // The connection's state is unknown after a partial exchange: start afresh next time.
    ::close(c->fd);
    c->fd = -1;
    return result;
  }
  const bool registration = code == IOCTL_VIRCOM_REG_EVENT || code == IOCTL_VIRCOM_REG_SET_EVENT ||
                            code == IOCTL_VIRCOM_UNREG_EVENT || code == IOCTL_VIRCOM_UNREG_SET_EVENT;
  if (registration && result == 0) Remember(c, code, in, inSize, eventFd);
  return result;
}

}  // namespace

DRIVER_HANDLE OpenDriver(const char* devicePath, DWORD* error) {
  DWORD dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  if (!devicePath || !*devicePath) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  const bool vxd = velto::EqualNoCase(devicePath, kVxdPath);
  int fd = ConnectOrStart(vxd, error);
  if (fd < 0) return nullptr;
  auto* c = new DriverConnection;
  c->fd = fd;
  c->vxd = vxd;
  return c;
}

void CloseDriver(DRIVER_HANDLE handle) { delete handle; }

void EnablePortStreams(DRIVER_HANDLE handle, bool on) {
  if (!handle) return;
  handle->streamsOn.store(on);
  if (on) return;
  std::lock_guard<std::mutex> streams(handle->streamLock);
  handle->streams.clear();
}

void ForgetPortStream(DRIVER_HANDLE handle, std::uint32_t comNum) {
  if (!handle) return;
  std::lock_guard<std::mutex> streams(handle->streamLock);
  handle->streams.erase(comNum);
  handle->refusedUntil.erase(comNum);
}

DWORD DeviceIoControl(DRIVER_HANDLE handle, DWORD code, const void* inBuffer, DWORD inSize, void* outBuffer,
                      DWORD outSize, DWORD* bytesReturned) try {
  return Transact(handle, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, nullptr);
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;  // a reconnect without memory for the socket path
}

DWORD DeviceIoControlWithEvent(DRIVER_HANDLE handle, DWORD code, const void* inBuffer, DWORD inSize, void* outBuffer,
                               DWORD outSize, DWORD* bytesReturned, HANDLE event) {
  if (!event) return ERROR_INVALID_HANDLE;
  try {
    return Transact(handle, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, event);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

int WaitDriverHostGone(HANDLE stopEvent) try {
  const int stopFd = EventFd(stopEvent);
  const int fd = ConnectSocket();
  if (fd < 0) return 0;
  pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  int result = 0;
  for (;;) {
    const int n = ::poll(p, stopFd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && (p[1].revents & POLLIN) && !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) result = 1;
    // The host speaks unasked only to refuse the connection: it goes on, this watch cannot.
    velto::wire::ReplyHeader refusal{};
    if (result == 0 && ::recv(fd, &refusal, sizeof refusal, MSG_DONTWAIT) == sizeof refusal &&
        refusal.error == velto::wire::kErrorTooManyClients)
      result = 2;
    break;
  }
  ::close(fd);
  return result;
} catch (...) {
  return 1;  // no memory for the socket path: the watch ends rather than the caller
}

namespace {

// The target a port name stands for (its DOS device under the root, resolved); empty when there
// is no such device.
std::string ComDeviceTarget(const char* port) {
  if (!port) return {};
  std::string name = port;
  if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
  if (!name.empty() && name.back() == ':') name.pop_back();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  const std::string link = velto::SystemPath("dev/" + name);
  char target[PATH_MAX];
  if (!::realpath(link.c_str(), target)) return {};
  return target;
}

}  // namespace

DWORD TryOpenComExclusive(const char* port) { return TryOpenComsExclusive({port ? port : ""})[0]; }

std::vector<DWORD> TryOpenComsExclusive(const std::vector<std::string>& ports) {
  std::vector<DWORD> results(ports.size(), ERROR_FILE_NOT_FOUND);
  // Target path -> the indexes of the ports that name it.
  std::vector<std::pair<std::string, std::size_t>> targets;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    std::string target = ComDeviceTarget(ports[i].c_str());
    if (target.empty()) continue;
    results[i] = ERROR_SUCCESS;
    targets.emplace_back(std::move(target), i);
  }
  if (targets.empty()) return results;
  std::sort(targets.begin(), targets.end());
  std::size_t left = targets.size();

  pid_t hostPid = -1;
  if (FILE* f = std::fopen(DriverPidPath().c_str(), "r")) {
    long v = 0;
    if (std::fscanf(f, "%ld", &v) == 1) hostPid = static_cast<pid_t>(v);
    std::fclose(f);
  }
  // Every descriptor of every process is looked at once, whatever the number of ports asked
  // about: the walk is the whole cost, so a caller with many ports asks for all of them at once.
  DIR* proc = ::opendir("/proc");
  if (!proc) return results;
  while (left > 0) {
    dirent* e = ::readdir(proc);
    if (!e) break;
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0 || pid == hostPid) continue;
    const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    const int dirFd = ::dirfd(fds);
    while (dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char buf[PATH_MAX];
      ssize_t n = ::readlinkat(dirFd, f->d_name, buf, sizeof buf - 1);
      if (n <= 0) continue;
      buf[n] = 0;
      const std::string held(buf, static_cast<std::size_t>(n));
      auto it = std::lower_bound(targets.begin(), targets.end(), std::make_pair(held, std::size_t{0}));
      for (; it != targets.end() && it->first == held; ++it) {
        if (results[it->second] == ERROR_SUCCESS) {
          results[it->second] = ERROR_ACCESS_DENIED;
          --left;
        }
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return results;
}

namespace {

// True when no host holds the root's lock (none runs).
bool NoHostRuns() {
  int fd = ::open(DriverLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

bool WaitNoHost(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!NoHostRuns()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// True when process pid holds the root's lock file open: it is the running host. A pid file
// alone could name a process that took over the number of a host that died.
bool HoldsLock(pid_t pid) {
  char lock[PATH_MAX];
  if (!::realpath(DriverLockPath().c_str(), lock)) return false;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(fdDir.c_str());
  if (!fds) return false;
  bool holds = false;
  while (dirent* f = ::readdir(fds)) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    buf[n] = 0;
    if (std::strcmp(buf, lock) == 0) {
      holds = true;
      break;
    }
  }
  ::closedir(fds);
  return holds;
}

}  // namespace

bool StopDriverHost() {
  if (NoHostRuns()) return true;
  pid_t pid = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    pid = -1;
    if (FILE* f = std::fopen(DriverPidPath().c_str(), "r")) {
      long v = 0;
      if (std::fscanf(f, "%ld", &v) == 1) pid = static_cast<pid_t>(v);
      std::fclose(f);
    }
    if (pid > 0 && HoldsLock(pid)) break;
    if (NoHostRuns()) return true;
    // A host that has just taken the lock writes its pid file next.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGTERM);
  if (WaitNoHost(std::chrono::milliseconds(5000))) return true;
  ::kill(pid, SIGKILL);
  return WaitNoHost(std::chrono::milliseconds(2000));
}
