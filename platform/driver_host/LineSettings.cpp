#include "LineSettings.h"

#include <cstring>

namespace velto::driverhost {

namespace {

void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

void PutDcb(const LineSettings& s, std::uint8_t* dcb) {
  std::memset(dcb, 0, kNoticeSize9x);
  Put32(dcb, kNoticeSize9x);                  // DCBlength
  Put32(dcb + 4, s.baud);                     // BaudRate
  Put32(dcb + 8, 1u | (s.parity ? 2u : 0u));  // fBinary, fParity
  const std::uint16_t xonLim = 10, xoffLim = 10;
  std::memcpy(dcb + 14, &xonLim, 2);   // XonLim
  std::memcpy(dcb + 16, &xoffLim, 2);  // XoffLim
  dcb[18] = s.dataBits;                // ByteSize
  dcb[19] = s.parity;                  // Parity
  dcb[20] = s.stopBits;                // StopBits
  dcb[21] = 0x11;                      // XonChar
  dcb[22] = 0x13;                      // XoffChar
}

}  // namespace

// In PtyLine.cpp, away from <termios.h>.
bool ReadPtyTermios2(int fd, std::uint32_t* baud, unsigned* cflag);

bool ReadPtyLine(int fd, PtyLineView* view) {
  std::uint32_t baud = 0;
  unsigned cflag = 0;
  if (!ReadPtyTermios2(fd, &baud, &cflag)) return false;
  // The kernel fills c_ospeed for the classic rates as well; B0 (hang up) has none.
  view->baud = (cflag & CBAUD) == B0 ? 0 : baud;
  view->cflagBits = cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  return true;
}

LineSettings SettingsFromPty(const PtyLineView& view) {
  LineSettings s;
  // B0 (hang up) is no rate a device could take: the port reports its default.
  s.baud = view.baud != 0 ? view.baud : 9600;
  const tcflag_t c = view.cflagBits;
  switch (c & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
  }
  const bool odd = c & PARODD, stick = c & CMSPAR;
  // The pty clears PARENB, so parity shows only where an application set PARODD or CMSPAR
  // beside it: odd, mark (both) and space (CMSPAR alone). Even parity looks like none.
  if (stick)
    s.parity = odd ? 3 : 4;
  else if (odd)
    s.parity = 1;
  else if (c & PARENB)
    s.parity = 2;
  else
    s.parity = 0;
  s.stopBits = (c & CSTOPB) ? 2 : 0;
  return s;
}

std::size_t MakeNotice(const LineSettings& s, bool win9x, std::uint8_t* out) {
  if (win9x) {
    PutDcb(s, out);
    return kNoticeSize9x;
  }
  std::uint8_t block[84] = {};
  FillComGetParameter(s, block);
  std::memcpy(out, block + 4, kNoticeSizeNt);
  return kNoticeSizeNt;
}

void FillComGetParameter(const LineSettings& s, std::uint8_t block[84]) {
  std::memset(block + 4, 0, 80);
  Put32(block + 4, s.baud);
  block[32] = s.stopBits;
  block[33] = s.parity;
  block[34] = s.dataBits;
}

void FillDevParam(const LineSettings& s, std::uint8_t block[32]) { PutDcb(s, block + 4); }

void FillSetParam(const LineSettings& s, std::uint8_t block[28]) {
  std::memset(block + 4, 0, 24);
  Put32(block + 4, s.baud);
  block[8] = s.stopBits;
  block[9] = s.parity;
  block[10] = s.dataBits;
}

}  // namespace velto::driverhost
