// Serial line settings on a terminal file descriptor: the settings text of the test tools parsed
// into a record, and applied with termios2, so that any baud rate (28800 too) is set exactly; and
// the line's error counters turned into communications error flags. Pure parsing and decoding
// plus one ioctl per call; any thread.
#pragma once

#include <string>

struct SerialLineSettings {
  unsigned baud = 9600;
  char parity = 'N';  // N, O, E, M, S
  int dataBits = 8;   // 5..8
  int stopBits = 1;   // 1 or 2
  char flow = 'N';    // N none, H RTS/CTS, S XON/XOFF
};

// "baud,parity,data bits,stop bits,flow" ("9600,N,8,1,N"); false for anything else.
bool ParseSerialSettings(const std::string& text, SerialLineSettings& out);

// Raw mode with these settings; 0 or an errno value.
int ApplySerialSettings(int fd, const SerialLineSettings& settings);

// What the line holds now (for tests): false when the descriptor is no terminal.
bool ReadSerialSettings(int fd, SerialLineSettings& out);

// The error counters a serial line keeps since it was set up (TIOCGICOUNT). Ptys keep none.
struct LineErrorCounts {
  unsigned frame = 0;
  unsigned overrun = 0;
  unsigned parity = 0;
  unsigned brk = 0;
  unsigned bufOverrun = 0;
};

// The communications error flags, as the test tools read them.
enum : unsigned {
  kLineErrorRxOver = 0x0001,   // the input buffer overflowed
  kLineErrorOverrun = 0x0002,  // a character was lost in the hardware
  kLineErrorParity = 0x0004,
  kLineErrorFrame = 0x0008,
  kLineErrorBreak = 0x0010,
};

// False when the line keeps no counters (a pty, a descriptor that is no serial line).
bool ReadLineErrorCounts(int fd, LineErrorCounts& out);

// The flags of every counter that grew from before to now (counters wrap); 0 when none did.
unsigned LineErrorFlags(const LineErrorCounts& before, const LineErrorCounts& now);
