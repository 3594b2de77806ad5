// The 10-byte line-settings block the device reads after FA 10: channel, baud rate (little
// endian), parity letter, data bits, stop bits, two reserved bytes. Built by the manager from the
// driver's values and sent by the link library; pure code, any thread.
#pragma once

#include "WinTypes.h"

// The block from the driver's values, byte 0 (the channel) left 0.
inline void BuildComParaBlock(BYTE block[10], int baud, int dataBits, int parity, int stopBits) {
  static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  const auto b = static_cast<DWORD>(baud);
  block[0] = 0;
  block[1] = static_cast<BYTE>(b);
  block[2] = static_cast<BYTE>(b >> 8);
  block[3] = static_cast<BYTE>(b >> 16);
  block[4] = static_cast<BYTE>(b >> 24);
  // The driver reports 0 to 4; anything else is sent as no parity.
  block[5] = static_cast<BYTE>(parity >= 0 && parity <= 4 ? kParity[parity] : 'N');
  block[6] = static_cast<BYTE>(dataBits);
  block[7] = stopBits == 0 ? 1 : stopBits == 2 ? 2 : 0xFF;
  block[8] = 0xFF;
  block[9] = 0xFF;
}
