// A virtual port's line settings as the driver reports them, what a pty can show of them, and
// the byte layouts they travel in (parameter notice, _COM_GET_PARAMETER, _DEV_PARAM / DCB,
// _Set_Param). Pure code; the driver host thread only.
//
// Linux ptys force 8 data bits and clear the parity-enable flag on every settings change, so an
// application's data bits and even parity never reach the host; baud rate, stop bits and odd,
// mark and space parity do (PARODD and CMSPAR survive). Full settings can be set with the test
// control request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <termios.h>

namespace velto::driverhost {

// Codes as the driver reports them: parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits
// 0 one, 1 one and a half, 2 two.
struct LineSettings {
  std::uint32_t baud = 9600;
  std::uint8_t dataBits = 8;
  std::uint8_t parity = 0;
  std::uint8_t stopBits = 0;
  bool operator==(const LineSettings&) const = default;
};

// The part of a pty's termios that tells line settings (to see whether an application changed
// them; other flags change often and mean nothing here): the output rate as set, any rate Linux
// can carry (0 for B0), and the character-format bits of c_cflag.
struct PtyLineView {
  std::uint32_t baud = 0;
  tcflag_t cflagBits = 0;
  bool operator==(const PtyLineView&) const = default;
};
// The view of the pty whose master or slave is fd; false when it cannot be read.
bool ReadPtyLine(int fd, PtyLineView* view);
// What the view tells of the settings; B0 reports the default 9600.
LineSettings SettingsFromPty(const PtyLineView& view);

constexpr std::size_t kNoticeSizeNt = 80;
constexpr std::size_t kNoticeSize9x = 28;

// The notice after FA 01: the bytes of _COM_GET_PARAMETER after ComNum (NT, 80) or a DCB (9x, 28).
std::size_t MakeNotice(const LineSettings& s, bool win9x, std::uint8_t* out);
// Fill the request blocks in place (ComNum, bytes 0-3, is left as it is).
void FillComGetParameter(const LineSettings& s, std::uint8_t block[84]);
void FillDevParam(const LineSettings& s, std::uint8_t block[32]);
void FillSetParam(const LineSettings& s, std::uint8_t block[28]);

}  // namespace velto::driverhost
