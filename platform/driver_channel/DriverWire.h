// The framing of driver requests on the host's local socket, shared by the channel (client) and
// the driver host: the layout, and how a descriptor travels beside the bytes. No lock.
//
// Request:  RequestHeader, then inSize bytes. With kFlagEvent an eventfd travels with the
//           request's first byte (SCM_RIGHTS).
// Reply:    ReplyHeader, then payloadSize bytes (never more than the request's outSize).
#pragma once

#include <cstdint>
#include <cstring>
#include <sys/socket.h>

namespace velto::wire {

constexpr std::uint32_t kRequestMagic = 0x56445256;  // "VRDV" little-endian
constexpr std::uint32_t kFlagEvent = 1u << 0;        // an eventfd is attached

struct RequestHeader {
  std::uint32_t magic;
  std::uint32_t code;
  std::uint32_t inSize;
  std::uint32_t outSize;
  std::uint32_t flags;
};
static_assert(sizeof(RequestHeader) == 20);

struct ReplyHeader {
  std::uint32_t error;        // 0 or a Windows error code
  std::uint32_t information;  // the count the driver reports (bytes returned, or accepted for a write)
  std::uint32_t payloadSize;  // bytes following this header
};
static_assert(sizeof(ReplyHeader) == 12);

// ERROR_REQ_NOT_ACCEP: the host serves as many clients as it can. A connection over that bound
// gets this reply header unasked (no payload), and then the host closes it.
constexpr std::uint32_t kErrorTooManyClients = 71;

// What a port stream's client tells the host over its lease, each a one-byte kind and its bytes;
// closing the lease lets go of the stream.
constexpr std::uint8_t kLeaseOutput = 'F';  // 1 byte: 1 the pty's output is stopped, 0 it runs
constexpr std::uint8_t kLeaseLine = 'V';    // 8 bytes: the line announced last (rate, c_cflag bits)
constexpr std::uint8_t kLeaseUnread = 'D';  // 4-byte length, then stream bytes read and not handed out
// And the host tells the client, once it has written to the pty every byte the client sent over
// the stream socket (what the pty could not take at once): 8 bytes, the count of all of them.
constexpr std::uint8_t kLeaseWritten = 'E';

// Sends up to size bytes with count descriptors (at most 3) attached to the first of them
// (SCM_RIGHTS); count 0 sends the bytes alone. What sendmsg returns.
inline ssize_t SendWithDescriptors(int socket, const void* data, std::size_t size, const int* fds, int count,
                                   int flags) {
  iovec iov{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  if (count > 0) {
    std::memset(control, 0, sizeof control);
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* h = CMSG_FIRSTHDR(&msg);
    h->cmsg_level = SOL_SOCKET;
    h->cmsg_type = SCM_RIGHTS;
    h->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(h), fds, count * sizeof(int));
  }
  return ::sendmsg(socket, &msg, flags);
}

// The same with one descriptor fd; fd < 0 sends the bytes alone.
inline ssize_t SendWithDescriptor(int socket, const void* data, std::size_t size, int fd, int flags) {
  return SendWithDescriptors(socket, data, size, &fd, fd >= 0 ? 1 : 0, flags);
}

}  // namespace velto::wire
