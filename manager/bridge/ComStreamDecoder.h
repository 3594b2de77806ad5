// Decoder of a virtual port's output stream as the driver delivers it: data bytes with 0xFA sent
// as FA 00, and FA 01 followed by a fixed-length parameter notice when the application changed its
// line settings. Pure code: bytes in, events out; no driver, no lock. Any thread.
#pragma once

#include "WinTypes.h"

#include <cstddef>
#include <vector>

// Length of the notice that follows FA 01 (the NT family's; the 9x family's is 28).
constexpr std::size_t kParameterNoticeLength = 80;

struct ComStreamEvent {
  enum Kind {
    Payload,        // decoded data gathered since the previous flush (never empty)
    LineSettings,   // a complete notice: push the port's line settings now
    ProtocolError,  // 0xFA followed by something other than 00 or 01
  };
  Kind kind;
  std::vector<BYTE> data;  // Payload only
};

// Decodes `pending` (bytes read from the stream that were not yet decoded) and leaves in it only
// an unfinished escape: a trailing 0xFA, or FA 01 with less than the whole notice behind it. The
// events come out in stream order; payload before a notice is flushed before the notice, so the
// device sees the data written under the old settings before the new settings arrive.
std::vector<ComStreamEvent> DecodeComStream(std::vector<BYTE>& pending,
                                            std::size_t noticeLength = kParameterNoticeLength);
