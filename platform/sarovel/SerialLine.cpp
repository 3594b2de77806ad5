/*
 * Turns the test tools' settings text into a SerialLineSettings record, applies it to a terminal
 * descriptor in raw mode through termios2, reads it back, and turns the kernel's line error
 * counters into error flags. ApplySerialSettings indexes a table by dataBits without checking it,
 * so it expects a record within the ranges ParseSerialSettings enforces. LineErrorFlags compares
 * two snapshots taken by ReadLineErrorCounts at different times.
 */
#include "SerialLine.h"

// termios2 and BOTHER come from the kernel headers, which clash with <termios.h>; this file
// includes only them.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

bool ParseSerialSettings(const std::string& text, SerialLineSettings& out) {
  // getline drops a trailing empty field, so "9600,N,8,1,N," would still split into five parts;
  // counting the commas first rejects it.
  if (std::count(text.begin(), text.end(), ',') != 4) return false;
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  if (parts.size() != 5) return false;
  for (const std::string& p : parts)
    if (p.empty()) return false;
  char* end = nullptr;
  const unsigned long baud = std::strtoul(parts[0].c_str(), &end, 10);
  // The whole field must be digits: "9600x" leaves end on 'x', and "0" or "4000001" fall outside
  // the range.
  if (*end != '\0' || baud == 0 || baud > 4000000) return false;
  SerialLineSettings s;
  s.baud = static_cast<unsigned>(baud);
  if (parts[1].size() != 1 || std::string("NOEMS").find(parts[1][0]) == std::string::npos) return false;
  s.parity = parts[1][0];
  if (parts[2].size() != 1 || parts[2][0] < '5' || parts[2][0] > '8') return false;
  s.dataBits = parts[2][0] - '0';
  // Only whole stop bits are accepted, so "1.5" fails here.
  if (parts[3] != "1" && parts[3] != "2") return false;
  s.stopBits = parts[3][0] - '0';
  if (parts[4].size() != 1 || std::string("NHS").find(parts[4][0]) == std::string::npos) return false;
  s.flow = parts[4][0];
  // The record is built in a local and copied only on success, so a refused text leaves out as it
  // was.
  out = s;
  return true;
}

namespace {

// A standard rate gets its classic speed code, so that programs reading the line with termios
// (cfgetospeed) see it; any other rate is set exactly with BOTHER.
tcflag_t SpeedCode(unsigned baud) {
  // A rate missing from the table, such as 28800, gets BOTHER, and the kernel then takes the exact
  // value from c_ispeed and c_ospeed.
  static const struct {
    unsigned baud;
    tcflag_t code;
  } kRates[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};
  for (const auto& r : kRates)
    if (r.baud == baud) return r.code;
  return BOTHER;
}

}  // namespace

int ApplySerialSettings(int fd, const SerialLineSettings& s) {
  struct termios2 t {};
  // Reading the current settings first keeps the fields this function does not assign, such as
  // c_line and the other c_cc entries.
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_iflag = IGNBRK;
  t.c_oflag = 0;
  t.c_lflag = 0;
  const tcflag_t speed = SpeedCode(s.baud);
  // Shifting the code by IBSHIFT gives the input side the same speed code as the output side.
  t.c_cflag = CREAD | CLOCAL | speed | (speed << IBSHIFT);
  t.c_ispeed = s.baud;
  t.c_ospeed = s.baud;
  static const tcflag_t kSize[] = {CS5, CS6, CS7, CS8};
  // dataBits 5..8 maps to index 0..3, so 8 selects CS8.
  t.c_cflag |= kSize[s.dataBits - 5];
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  switch (s.parity) {
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'E': t.c_cflag |= PARENB; break;
    // Together with PARENB, CMSPAR makes the parity bit fixed: PARODD sets it to mark, and without
    // PARODD it is space.
    case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (s.parity != 'N') t.c_iflag |= INPCK;
  if (s.flow == 'H') t.c_cflag |= CRTSCTS;
  if (s.flow == 'S') t.c_iflag |= IXON | IXOFF;
  // With VMIN and VTIME both 0, a read returns at once with whatever has arrived, possibly
  // nothing.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

bool ReadSerialSettings(int fd, SerialLineSettings& out) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  SerialLineSettings s;
  s.baud = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
  }
  s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  if (!(t.c_cflag & PARENB))
    s.parity = 'N';
  else if (t.c_cflag & CMSPAR)
    s.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
  else
    s.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
  // When both flags are set, RTS/CTS wins; only IXON is checked for software flow.
  s.flow = (t.c_cflag & CRTSCTS) ? 'H' : (t.c_iflag & IXON) ? 'S' : 'N';
  out = s;
  return true;
}

bool ReadLineErrorCounts(int fd, LineErrorCounts& out) {
  serial_icounter_struct c{};
  if (ioctl(fd, TIOCGICOUNT, &c) != 0) return false;
  out.frame = static_cast<unsigned>(c.frame);
  out.overrun = static_cast<unsigned>(c.overrun);
  out.parity = static_cast<unsigned>(c.parity);
  out.brk = static_cast<unsigned>(c.brk);
  out.bufOverrun = static_cast<unsigned>(c.buf_overrun);
  return true;
}

// The counters are compared with != rather than >, so a counter that wrapped past zero still
// raises its flag.
unsigned LineErrorFlags(const LineErrorCounts& before, const LineErrorCounts& now) {
  unsigned flags = 0;
  if (now.bufOverrun != before.bufOverrun) flags |= kLineErrorRxOver;
  if (now.overrun != before.overrun) flags |= kLineErrorOverrun;
  if (now.parity != before.parity) flags |= kLineErrorParity;
  if (now.frame != before.frame) flags |= kLineErrorFrame;
  if (now.brk != before.brk) flags |= kLineErrorBreak;
  return flags;
}
