#include "ComStreamDecoder.h"

#include "EscapedRun.h"

namespace {

constexpr BYTE kEscape = 0xFA;
constexpr BYTE kNotice = 0x01;

// The payload decoded since the previous flush: its first `used` bytes; the rest is room that the
// decoder writes into.
struct PayloadBuffer {
  std::vector<BYTE> bytes;
  std::size_t used = 0;

  BYTE* Room(std::size_t n) {
    if (bytes.size() < used + n) bytes.resize(used + n);
    return bytes.data() + used;
  }
  void Flush(std::vector<ComStreamEvent>& events) {
    if (used == 0) return;
    bytes.resize(used);
    events.push_back({ComStreamEvent::Payload, std::move(bytes)});
    bytes = {};
    used = 0;
  }
};

}  // namespace

std::vector<ComStreamEvent> DecodeComStream(std::vector<BYTE>& pending, std::size_t noticeLength) {
  std::vector<ComStreamEvent> events;
  PayloadBuffer out;
  const BYTE* const data = pending.data();
  const std::size_t n = pending.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain bytes and FA 00 pairs, up to the next other escape.
    BYTE* room = out.Room(n - i);
    i = static_cast<std::size_t>(DecodeEscapedRun(data + i, data + n, room, &out.used) - data);
    if (i == n) break;

    if (i + 1 == n) {
      out.Flush(events);
      pending.assign(1, kEscape);
      return events;
    }
    if (data[i + 1] == kNotice) {
      const std::size_t after = i + 2;
      if (n - after < noticeLength) {
        // Keep FA 01 and the partial notice for the next pass.
        out.Flush(events);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i));
        return events;
      }
      out.Flush(events);
      events.push_back({ComStreamEvent::LineSettings, {}});
      i = after + noticeLength;
    } else {
      // The byte after a malformed escape is decoded again as an ordinary byte.
      events.push_back({ComStreamEvent::ProtocolError, {}});
      i += 1;
    }
  }
  out.Flush(events);
  pending.clear();
  return events;
}
