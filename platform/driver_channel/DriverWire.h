// The framing of driver requests on the host's local socket, shared by the channel (client) and
// the driver host. Pure layout: no socket, no lock.
//
// Request:  RequestHeader, then inSize bytes. With kFlagEvent an eventfd travels with the
//           request's first byte (SCM_RIGHTS).
// Reply:    ReplyHeader, then payloadSize bytes (never more than the request's outSize).
#pragma once

#include <cstdint>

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

}  // namespace velto::wire
