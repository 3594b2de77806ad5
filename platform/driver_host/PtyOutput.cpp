/*
 * Moves a packet-mode pty master's output into an OutputStream: each read is followed by a line
 * check, so a changed line's notice goes ahead of the bytes read.
 */
#include "PtyOutput.h"

#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velto::driverhost {

bool AnnounceLine(int fd, bool win9x, PtyLineView* announced, OutputStream* out) {
  PtyLineView view;
  if (!ReadPtyLine(fd, &view) || view == *announced) return false;
  *announced = view;
  std::uint8_t notice[kNoticeSizeNt];
  out->AppendNotice(notice, MakeNotice(SettingsFromPty(view), win9x, notice));
  return true;
}

PtyOutputRead ReadPtyOutput(int master, std::size_t most, bool win9x, PtyLineView* announced, OutputStream* out) {
  PtyOutputRead r;
  std::uint8_t buf[1 + kMaxPtyRead];
  // The extra byte is the packet-mode header, so a `most` of 0 asks for 2 bytes and a `most` of
  // 100000 asks for 65537.
  const std::size_t want = 1 + std::clamp<std::size_t>(most, 1, kMaxPtyRead);
  ssize_t n;
  for (;;) {
    n = ::read(master, buf, want);
    if (n < 0 && errno == EINTR) continue;
    // A lone byte other than TIOCPKT_DATA is a status packet, so the loop reads on; data, end of
    // file or an error ends it.
    if (n != 1 || buf[0] == TIOCPKT_DATA) break;
    // A status packet comes alone, ahead of the data behind it.
    if (buf[0] & TIOCPKT_STOP) r.stopped = 1;
    if (buf[0] & TIOCPKT_START) r.stopped = 0;
  }
  r.failed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  r.noticed = AnnounceLine(master, win9x, announced, out);
  if (n > 1 && buf[0] == TIOCPKT_DATA) {
    r.data = static_cast<std::size_t>(n - 1);
    out->AppendData(buf + 1, r.data);
  }
  // Only a read that used the whole buffer hints that more bytes wait.
  r.filled = n > 0 && static_cast<std::size_t>(n) == want;
  return r;
}

}  // namespace velto::driverhost
