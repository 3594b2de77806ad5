// Serial line settings on a terminal file descriptor: the settings text of the test tools parsed
// into a record, and applied with termios2, so that any baud rate (28800 too) is set exactly.
// Pure parsing plus one ioctl; any thread.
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
