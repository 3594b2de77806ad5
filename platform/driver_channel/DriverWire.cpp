/*
 * Encodes and decodes the values the driver host and its clients exchange, copying each 4-byte
 * field in the machine's own byte order at fixed offsets, and sends bytes with descriptors
 * attached. The header and stream-reply codecs read or write fixed-size blocks. The lease
 * appenders push a kind byte and then its body onto a growing vector. DecodeLease reads such
 * messages back one at a time and reports the bytes it used, so a caller can step through a
 * buffer. Decoders return NeedMore until a whole value is present, and Refused for a wrong magic,
 * an unsent kind or an oversized length.
 */
#include "DriverWire.h"

#include <cstring>
#include <sys/socket.h>

namespace velto::wire {

namespace {

void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Reserves room for the kind byte plus the body, so the appends that follow do not reallocate the
// vector.
void AppendKind(std::vector<std::uint8_t>* out, LeaseKind kind, std::size_t bodySize) {
  out->reserve(out->size() + 1 + bodySize);
  out->push_back(static_cast<std::uint8_t>(kind));
}

void Append32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  std::uint8_t b[4];
  Put32(b, v);
  out->insert(out->end(), b, b + 4);
}

}  // namespace

void EncodeRequestHeader(const RequestHeader& h, std::uint8_t out[sizeof(RequestHeader)]) {
  Put32(out, h.magic);
  Put32(out + 4, h.code);
  Put32(out + 8, h.inSize);
  Put32(out + 12, h.outSize);
  Put32(out + 16, h.flags);
}

Decoded DecodeRequestHeader(const std::uint8_t* data, std::size_t size, RequestHeader* h) {
  // The magic is known from the first four bytes: a stranger is refused before it sends more.
  if (size >= 4 && Get32(data) != kRequestMagic) return Decoded::Refused;
  // A correct magic, or fewer than four bytes, with less than the full 20-byte header means the
  // decoder waits for more.
  if (size < sizeof(RequestHeader)) return Decoded::NeedMore;
  *h = RequestHeader{Get32(data), Get32(data + 4), Get32(data + 8), Get32(data + 12), Get32(data + 16)};
  // The whole header is present here, but it is still refused when either size exceeds kMaxBlock.
  return h->inSize > kMaxBlock || h->outSize > kMaxBlock ? Decoded::Refused : Decoded::Complete;
}

void EncodeReplyHeader(const ReplyHeader& h, std::uint8_t out[sizeof(ReplyHeader)]) {
  Put32(out, h.error);
  Put32(out + 4, h.information);
  Put32(out + 8, h.payloadSize);
}

Decoded DecodeReplyHeader(const std::uint8_t* data, std::size_t size, ReplyHeader* h) {
  if (size < sizeof(ReplyHeader)) return Decoded::NeedMore;
  *h = ReplyHeader{Get32(data), Get32(data + 4), Get32(data + 8)};
  return h->payloadSize > kMaxBlock ? Decoded::Refused : Decoded::Complete;
}

void EncodeStreamReply(const StreamLine& line, std::uint32_t held, std::uint8_t out[kStreamReplySize]) {
  Put32(out, line.baud);
  Put32(out + 4, line.cflagBits);
  Put32(out + 8, held);
}

bool DecodeStreamReply(const std::uint8_t* data, std::size_t size, StreamLine* line, std::uint32_t* held) {
  if (size < kStreamReplySize) return false;
  *line = StreamLine{Get32(data), Get32(data + 4)};
  *held = Get32(data + 8);
  return true;
}

void AppendLeaseOutput(std::vector<std::uint8_t>* out, bool stopped) {
  AppendKind(out, LeaseKind::Output, 1);
  out->push_back(stopped ? 1 : 0);
}

void AppendLeaseLine(std::vector<std::uint8_t>* out, const StreamLine& line) {
  AppendKind(out, LeaseKind::Line, 8);
  Append32(out, line.baud);
  Append32(out, line.cflagBits);
}

void AppendLeaseUnread(std::vector<std::uint8_t>* out, const std::uint8_t* bytes, std::size_t size) {
  AppendKind(out, LeaseKind::Unread, 4 + size);
  Append32(out, static_cast<std::uint32_t>(size));
  out->insert(out->end(), bytes, bytes + size);
}

void AppendLeaseWritten(std::vector<std::uint8_t>* out, std::uint64_t written) {
  AppendKind(out, LeaseKind::Written, 8);
  std::uint8_t b[8];
  std::memcpy(b, &written, 8);
  out->insert(out->end(), b, b + 8);
}

Decoded DecodeLease(LeaseSender from, const std::uint8_t* data, std::size_t size, LeaseMessage* m,
                    std::size_t* used) {
  // Empty input asks for more rather than refusing.
  if (size == 0) return Decoded::NeedMore;
  const auto kind = static_cast<LeaseKind>(data[0]);
  const bool holders = kind == LeaseKind::Output || kind == LeaseKind::Line || kind == LeaseKind::Unread;
  // A holder sends only Output, Line or Unread, and the host sends only Written. Any other byte is
  // refused here, so the switches below only ever see these four kinds.
  if (from == LeaseSender::Holder ? !holders : kind != LeaseKind::Written) return Decoded::Refused;
  std::size_t whole = 0;
  switch (kind) {
    // whole counts the kind byte too: Output is 1+1, while Line and Written are 1+8.
    case LeaseKind::Output: whole = 2; break;
    case LeaseKind::Line: whole = 9; break;
    case LeaseKind::Written: whole = 9; break;
    case LeaseKind::Unread:
      if (size < 5) return Decoded::NeedMore;
      // The length is checked before 5 is added, so whole stays bounded. For example, a length of
      // 3 gives a whole of 8.
      if (Get32(data + 1) > kMaxLeaseUnread) return Decoded::Refused;
      whole = 5 + Get32(data + 1);
      break;
  }
  if (size < whole) return Decoded::NeedMore;
  *m = LeaseMessage{};
  m->kind = kind;
  switch (kind) {
    case LeaseKind::Output:
      // *m is already reset with its kind set, and a stop byte other than 0 or 1 is refused.
      if (data[1] > 1) return Decoded::Refused;
      m->outputStopped = data[1] == 1;
      break;
    case LeaseKind::Line: m->line = StreamLine{Get32(data + 1), Get32(data + 5)}; break;
    // The count is copied as 8 raw bytes, matching AppendLeaseWritten.
    case LeaseKind::Written: std::memcpy(&m->written, data + 1, 8); break;
    case LeaseKind::Unread:
      // The bytes are not copied; they point into data and are valid only while that input lives.
      m->bytes = data + 5;
      m->size = whole - 5;
      break;
  }
  *used = whole;
  return Decoded::Complete;
}

ssize_t SendWithDescriptors(int socket, const void* data, std::size_t size, const int* fds, int count, int flags) {
  iovec iov{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // The buffer holds at most three descriptors, so count must not exceed 3. msg_controllen uses
  // count, so only the space actually needed is sent.
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  // With count 0, msg_control stays null and no control message is sent.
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
  // Returns sendmsg's result: the bytes sent, or -1 with errno set. Any descriptors travel with
  // the first byte.
  return ::sendmsg(socket, &msg, flags);
}

}  // namespace velto::wire
