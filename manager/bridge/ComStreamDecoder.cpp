#include "ComStreamDecoder.h"

#include <cstring>

namespace {

constexpr BYTE kEscape = 0xFA;
constexpr BYTE kEscapedFA = 0x00;
constexpr BYTE kNotice = 0x01;

void Flush(std::vector<BYTE>& out, std::vector<ComStreamEvent>& events) {
  if (out.empty()) return;
  events.push_back({ComStreamEvent::Payload, std::move(out)});
  out.clear();
}

}  // namespace

std::vector<ComStreamEvent> DecodeComStream(std::vector<BYTE>& pending, std::size_t noticeLength) {
  std::vector<ComStreamEvent> events;
  std::vector<BYTE> out;
  out.reserve(pending.size());
  const BYTE* const data = pending.data();
  const std::size_t n = pending.size();
  std::size_t i = 0;
  while (i < n) {
    // The plain bytes up to the next escape go in one piece.
    const auto* fa = static_cast<const BYTE*>(std::memchr(data + i, kEscape, n - i));
    const std::size_t runEnd = fa ? static_cast<std::size_t>(fa - data) : n;
    out.insert(out.end(), data + i, data + runEnd);
    i = runEnd;
    if (i == n) break;

    if (i + 1 == n) {
      Flush(out, events);
      pending.assign(1, kEscape);
      return events;
    }
    const BYTE b = data[i + 1];
    if (b == kEscapedFA) {
      out.push_back(kEscape);
      i += 2;
    } else if (b == kNotice) {
      const std::size_t after = i + 2;
      if (n - after < noticeLength) {
        // Keep FA 01 and the partial notice for the next pass.
        Flush(out, events);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i));
        return events;
      }
      Flush(out, events);
      events.push_back({ComStreamEvent::LineSettings, {}});
      i = after + noticeLength;
    } else {
      // The byte after a malformed escape is decoded again as an ordinary byte.
      events.push_back({ComStreamEvent::ProtocolError, {}});
      i += 1;
    }
  }
  Flush(out, events);
  pending.clear();
  return events;
}
