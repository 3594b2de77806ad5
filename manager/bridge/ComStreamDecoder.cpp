#include "ComStreamDecoder.h"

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
  bool escape = false;
  const std::size_t n = pending.size();
  std::size_t i = 0;
  while (i < n) {
    const BYTE b = pending[i];
    if (!escape) {
      if (b == kEscape) {
        if (i + 1 == n) {
          Flush(out, events);
          pending.assign(1, kEscape);
          return events;
        }
        escape = true;
      } else {
        out.push_back(b);
      }
      ++i;
      continue;
    }
    escape = false;
    if (b == kEscapedFA) {
      out.push_back(kEscape);
      ++i;
    } else if (b == kNotice) {
      const std::size_t after = i + 1;
      if (n - after < noticeLength) {
        // Keep FA 01 and the partial notice for the next pass.
        Flush(out, events);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i - 1));
        return events;
      }
      Flush(out, events);
      events.push_back({ComStreamEvent::LineSettings, {}});
      i = after + noticeLength;
    } else {
      // The byte after a malformed escape is decoded again as an ordinary byte.
      events.push_back({ComStreamEvent::ProtocolError, {}});
    }
  }
  Flush(out, events);
  pending.clear();
  return events;
}
