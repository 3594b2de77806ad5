// Everything the driver host and its clients say to each other, in one codec both sides link:
// the framing of driver requests and replies on the host's local socket, the reply that lends a
// port's stream, and the messages of a stream's lease. Pure code (bytes in, values out; no
// socket, no lock) but for the one call that sends bytes with descriptors beside them.
//
// Request:  RequestHeader, then inSize bytes. With kFlagEvent an eventfd travels with the
//           request's first byte (SCM_RIGHTS).
// Reply:    ReplyHeader, then payloadSize bytes (never more than the request's outSize).
// Lease:    a one-byte kind and its body, back to back, each way on the lease socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

#include "DriverChannel.h"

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

// The most a request block or a reply payload may carry: what a request takes, and a header's
// worth more.
constexpr std::uint32_t kMaxBlock = kMaxDriverTransfer + 64;

// ERROR_REQ_NOT_ACCEP: the host serves as many clients as it can. A connection over that bound
// gets this reply header unasked (no payload), and then the host closes it.
constexpr std::uint32_t kErrorTooManyClients = 71;

// What a decoder made of the bytes it was given.
enum class Decoded {
  Complete,  // one whole value, *used bytes of the input
  NeedMore,  // a value begins but has not come whole yet
  Refused,   // no sender of ours makes these bytes (a wrong magic, a length over its bound)
};

void EncodeRequestHeader(const RequestHeader& h, std::uint8_t out[sizeof(RequestHeader)]);
// Refused: not our magic, or a block or an answer larger than kMaxBlock.
Decoded DecodeRequestHeader(const std::uint8_t* data, std::size_t size, RequestHeader* h);
void EncodeReplyHeader(const ReplyHeader& h, std::uint8_t out[sizeof(ReplyHeader)]);
// Refused: a payload larger than kMaxBlock (no working host sends one).
Decoded DecodeReplyHeader(const std::uint8_t* data, std::size_t size, ReplyHeader* h);

// ---- Port streams (IOCTL_VELTO_OPEN_STREAM) --------------------------------------------------

// A port's line as announced in its output stream: the rate and the character-format bits of
// c_cflag (what LineSettings.h PtyLineView holds).
struct StreamLine {
  std::uint32_t baud = 0;
  std::uint32_t cflagBits = 0;
  bool operator==(const StreamLine&) const = default;
};

// The reply that lends a port: the line the host announced last, and how many bytes of the output
// stream the host held at the open and put into the stream socket (they come first, as they are:
// they may begin inside a unit that a plain read handed out in part; whole notices follow them).
constexpr std::size_t kStreamReplySize = 12;
void EncodeStreamReply(const StreamLine& line, std::uint32_t held, std::uint8_t out[kStreamReplySize]);
bool DecodeStreamReply(const std::uint8_t* data, std::size_t size, StreamLine* line, std::uint32_t* held);

// The lease beside a lent stream. Its holder tells the host when the pty's output stops or
// restarts and, as it lets go, the line it announced last and the coded bytes it read and did not
// hand out; the host tells the holder once it has written to the pty every byte the holder sent
// over the stream socket (what the pty could not take at once). Closing the lease lets go.
enum class LeaseKind : std::uint8_t {
  Output = 'F',   // holder: 1 byte, 1 the pty's output is stopped, 0 it runs
  Line = 'V',     // holder: 8 bytes, the line announced last (StreamLine)
  Unread = 'D',   // holder: 4-byte length, then stream bytes read and not handed out
  Written = 'E',  // host: 8 bytes, the count of stream-socket bytes written to the pty, all told
};
enum class LeaseSender { Holder, Host };

// The most a holder can have read and not handed out: a notice and one read of the pty, escaped.
constexpr std::uint32_t kMaxLeaseUnread = 2 * 65536 + 128;

struct LeaseMessage {
  LeaseKind kind = LeaseKind::Output;
  bool outputStopped = false;          // Output
  StreamLine line;                     // Line
  std::uint64_t written = 0;           // Written
  const std::uint8_t* bytes = nullptr;  // Unread: in the decoded input, valid as long as it is
  std::size_t size = 0;
};

void AppendLeaseOutput(std::vector<std::uint8_t>* out, bool stopped);
void AppendLeaseLine(std::vector<std::uint8_t>* out, const StreamLine& line);
void AppendLeaseUnread(std::vector<std::uint8_t>* out, const std::uint8_t* bytes, std::size_t size);
void AppendLeaseWritten(std::vector<std::uint8_t>* out, std::uint64_t written);
// The first message of data, as `from` sends them. Refused: a kind that sender never sends, or
// an Unread longer than kMaxLeaseUnread (known from its first five bytes).
Decoded DecodeLease(LeaseSender from, const std::uint8_t* data, std::size_t size, LeaseMessage* m, std::size_t* used);

// Acts on the whole messages at the front of *in, as `from` sends them: take(m) for each, in
// order (m's bytes point into *in, valid during the call). What is not a whole message yet stays.
// Refused: *in went on with what no such sender says; it is emptied, since nothing after that can
// be framed. Otherwise NeedMore.
template <typename Take>
Decoded TakeLeaseMessages(LeaseSender from, std::vector<std::uint8_t>* in, Take take) {
  std::size_t at = 0, used = 0;
  LeaseMessage m;
  Decoded d;
  while ((d = DecodeLease(from, in->data() + at, in->size() - at, &m, &used)) == Decoded::Complete) {
    at += used;
    take(m);
  }
  in->erase(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(at));
  if (d == Decoded::Refused) in->clear();
  return d;
}

// Sends up to size bytes with count descriptors (at most 3) attached to the first of them
// (SCM_RIGHTS); count 0 sends the bytes alone. What sendmsg returns.
ssize_t SendWithDescriptors(int socket, const void* data, std::size_t size, const int* fds, int count, int flags);
// The same with one descriptor fd; fd < 0 sends the bytes alone.
inline ssize_t SendWithDescriptor(int socket, const void* data, std::size_t size, int fd, int flags) {
  return SendWithDescriptors(socket, data, size, &fd, fd >= 0 ? 1 : 0, flags);
}

}  // namespace velto::wire
