// What the driver host and the driver interface (Pivenna) must agree on about a virtual port: its
// hardware id, the names it is published under in the registry, how the Windows family is told
// and how a port name is read. Pure names and parsing, no registry access; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "WinTypes.h"

namespace velto::ports {

// The hardware id of a virtual port device; its instance ids are the prefix and a 4-digit index.
inline constexpr const char* kHardwareId = "Tervosk\\Virtualcom";
inline constexpr const char* kInstancePrefix = "TERVOSK\\VIRTUALCOM\\";
// Where a plugged-in port is published: one value per port index, its data the port name.
inline constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// "\Device\VirSerial003" for index 3.
inline std::string SerialCommValueName(std::uint32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "\\Device\\VirSerial%03u", index);
  return name;
}

// The port index of a SERIALCOMM value name; false for any other name.
inline bool ParseSerialCommValueName(const char* name, unsigned* index) {
  char tail = 0;
  return std::sscanf(name, "\\Device\\VirSerial%3u%c", index, &tail) == 1;
}

// Windows 9x has no Plug and Play here: the library writes a port's keys itself, one Enum key
// per port. keyIndex k belongs to COM k + 2.
inline std::string LegacyEnumKeyName(int keyIndex) {
  char name[64];
  std::snprintf(name, sizeof name, "Enum\\Root\\Ports\\Tervosk_Virtual_COM%03d", keyIndex);
  return name;
}

// GetVersion's high bit: the Windows 9x family.
inline bool IsWin9xVersion(DWORD version) { return (version & 0x80000000u) != 0; }

// The n of a port name "COMn" (any case); 0 for any other text.
inline int ComNumberOfPortName(const std::string& text) {
  if (text.size() < 4 || (text[0] != 'C' && text[0] != 'c') || (text[1] != 'O' && text[1] != 'o') ||
      (text[2] != 'M' && text[2] != 'm'))
    return 0;
  int n = 0;
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || n > 1000) return 0;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace velto::ports
