// How a port's output is taken from its pty master: the one rule the driver host and the reader
// of a lent port both apply. A read in packet mode, the line looked at after it, a notice ahead of
// the bytes when the line changed, 0xFA escaped (OutputStream). Pure of locks and timers; the
// caller owns the master and the stream it codes into, and calls from one thread at a time.
#pragma once

#include <cstddef>

#include "LineSettings.h"
#include "OutputStream.h"

namespace velto::driverhost {

// The most application bytes one read takes.
constexpr std::size_t kMaxPtyRead = 65536;

// The room a notice takes in the stream, with its FA 01 mark.
constexpr std::size_t NoticeRoom(bool win9x) { return 2 + (win9x ? kNoticeSize9x : kNoticeSizeNt); }

// What one ReadPtyOutput did.
struct PtyOutputRead {
  std::size_t data = 0;  // application bytes taken, coded into the stream
  bool noticed = false;  // a notice went into the stream ahead of them
  int stopped = -1;      // the last status packet read past: 1 output stopped, 0 restarted, -1 none
  bool filled = false;   // the read took all it asked for: more may wait
  bool failed = false;   // the master could not be read (an error other than "nothing yet")
};

// The line of the pty (fd: its master or its slave) against the one announced last: when it
// changed, *announced takes it and its notice goes into out. True when it did.
bool AnnounceLine(int fd, bool win9x, PtyLineView* announced, OutputStream* out);

// Takes at most `most` (1 to kMaxPtyRead) application bytes from the master into out, behind a
// notice when the line changed. The line is looked at after the read, so a change made before
// any of these bytes was written goes first; bytes written just before it that were not taken
// yet follow it too, as bytes still in a UART's transmit buffer go out at the new settings (a pty
// gives no exact place for them). Status packets (flow control, flushes) carry no data: they are
// read past, and the last one is told.
PtyOutputRead ReadPtyOutput(int master, std::size_t most, bool win9x, PtyLineView* announced, OutputStream* out);

}  // namespace velto::driverhost
