#include "LineSettings.h"

#include <cstring>
#include <utility>

namespace velto::driverhost {

namespace {

constexpr std::pair<speed_t, std::uint32_t> kSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},         {B150, 150},
    {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},       {B1800, 1800},
    {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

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

std::uint32_t BaudOfSpeed(speed_t speed) {
  for (auto [s, baud] : kSpeeds)
    if (s == speed) return baud;
  return 0;
}

speed_t SpeedOfBaud(std::uint32_t baud) {
  for (auto [s, b] : kSpeeds)
    if (b == baud) return s;
  return B0;
}

PtyLineView ViewOf(const termios& t) {
  return PtyLineView{cfgetospeed(&t), t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)};
}

LineSettings SettingsFromPty(const termios& t) {
  LineSettings s;
  s.baud = BaudOfSpeed(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
  }
  const bool odd = t.c_cflag & PARODD, stick = t.c_cflag & CMSPAR;
  // The pty clears PARENB, so parity shows only where an application set PARODD or CMSPAR
  // beside it: odd, mark (both) and space (CMSPAR alone). Even parity looks like none.
  if (stick)
    s.parity = odd ? 3 : 4;
  else if (odd)
    s.parity = 1;
  else if (t.c_cflag & PARENB)
    s.parity = 2;
  else
    s.parity = 0;
  s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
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
