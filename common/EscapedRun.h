// Data with every 0xFA sent as FA 00, as the device wire protocol and the virtual port's output
// stream both carry it: the encoding of such data, and the decoding of one stretch of it up to the
// next escape that is not FA 00. Pure code, any thread; on every byte of the data path, hence the
// care for speed.
#pragma once

#include "WinTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// Where the next escapes are. Between escapes far apart, memchr finds the next one and the plain
// bytes before it are copied whole; escapes a few bytes apart are taken one byte at a time, over
// a stretch that grows while they keep coming close together.
class EscapeScan {
 public:
  static constexpr BYTE kEscape = 0xFA;

  // Copies the plain bytes from p up to the next escape to o when they make a long run or are all
  // that is left (p and o move past them). False when p has reached end.
  bool CopyLongRun(const BYTE*& p, const BYTE* end, BYTE*& o) {
    if (p >= end) return false;
    const auto* fa = static_cast<const BYTE*>(std::memchr(p, kEscape, static_cast<std::size_t>(end - p)));
    if (fa && fa - p < kLongRun) {
      m_stretch = std::min(2 * m_stretch, kLongestStretch);
      return true;
    }
    const BYTE* runEnd = fa ? fa : end;
    std::memcpy(o, p, static_cast<std::size_t>(runEnd - p));
    o += runEnd - p;
    p = runEnd;
    m_stretch = kFirstStretch;
    return fa != nullptr;
  }
  // How many bytes to take one at a time next.
  std::ptrdiff_t Stretch() const { return m_stretch; }

 private:
  static constexpr std::ptrdiff_t kLongRun = 16;
  static constexpr std::ptrdiff_t kFirstStretch = 16;
  static constexpr std::ptrdiff_t kLongestStretch = 256;
  std::ptrdiff_t m_stretch = kFirstStretch;
};

// Decodes the data at the front of [p, end) into out, which has room for end - p bytes: plain
// bytes as they are, FA 00 as FA. Stops at an escape followed by anything but 00, at an escape
// that is the last byte, or at end; returns where it stopped and adds the bytes written to
// *written.
inline const BYTE* DecodeEscapedRun(const BYTE* p, const BYTE* end, BYTE* out, std::size_t* written) {
  constexpr BYTE kEscape = EscapeScan::kEscape;
  EscapeScan scan;
  BYTE* o = out;
  while (scan.CopyLongRun(p, end, o)) {
    // Without a branch that depends on whether the byte is an escape, so that random data does
    // not pay a mispredicted branch per escape. Every escape met here is followed by 00 (any
    // other stops the stretch), so a byte after an escape is its 00: written, but not counted.
    // The byte after each one is read, hence the stop one byte before end.
    const BYTE* stop = p + std::min<std::ptrdiff_t>(scan.Stretch(), end - 1 - p);
    const BYTE* from = p;
    unsigned previous = 0;
    while (p < stop) {
      const unsigned b = p[0];
      // Zero only for an escape followed by anything but 00: a command. The byte after an escape
      // is 00, so it never counts as one.
      if (((b ^ kEscape) | static_cast<unsigned>(p[1] == 0)) == 0) break;
      *o = static_cast<BYTE>(b);
      o += static_cast<unsigned>(previous != kEscape);
      previous = b;
      ++p;
    }
    // The stretch ended between an escape and its 00: the 00 goes with it.
    if (previous == kEscape) ++p;
    if (p == from) break;
  }
  *written += static_cast<std::size_t>(o - out);
  return p;
}

// Encodes [p, end) into out, which has room for twice as many bytes: every 0xFA as FA 00. Returns
// the end of what it wrote.
inline BYTE* EncodeEscapedRun(const BYTE* p, const BYTE* end, BYTE* out) {
  EscapeScan scan;
  BYTE* o = out;
  while (scan.CopyLongRun(p, end, o)) {
    // Without a branch that depends on the byte: the 00 is always written, and kept after an
    // escape only.
    const BYTE* stop = p + std::min(scan.Stretch(), end - p);
    while (p < stop) {
      const BYTE b = *p++;
      o[0] = b;
      o[1] = 0x00;
      o += 1 + static_cast<int>(b == EscapeScan::kEscape);
    }
  }
  return o;
}
