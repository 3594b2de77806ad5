// What Pivenna answers about COM numbers: taken, virtual, published by the driver, and the
// state of every number at once. Each query reads the system state afresh.
#include <cstdio>
#include <cstring>
#include <string>

#include "Pivenna.h"
#include "PortRegKey.h"
#include "PortSupport.h"

using namespace pivenna;

namespace {

// Valid COM numbers run from 1 to MaxComNum (1..127 on Windows 9x, 1..255 elsewhere); each query
// answers 0 for numbers outside that range.
bool InRange(long n) { return n >= 1 && n <= MaxComNum(); }

// The COM number in a 9x port key's PORTNAME, 0 when the key or value is missing.
int LegacyPortNumber(int keyIndex) {
  CPortRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, LegacyEnumKeyName(keyIndex).c_str()) != ERROR_SUCCESS) return 0;
  std::string portName;
  // PORTNAME must be a string value of at most 20 bytes; the first "COMn" in it gives the number.
  if (!ReadStringValue(key.Handle(), "PORTNAME", portName, 20)) return 0;
  return ComNumberInText(portName);
}

// The COM number that SERIALCOMM gives a port index, 0 when there is none.
int SerialCommPortNumber(HKEY serialComm, int index) {
  std::string data;
  if (!ReadStringValue(serialComm, SerialCommValueName(index).c_str(), data, 20)) return 0;
  return ComNumberInText(data);
}

}  // namespace

// When MaxComNum throws, the larger range is reported.
int GetMaxComNum() try { return MaxComNum(); } catch (...) {
  return 255;
}

int IsComNumUsed(int ComNum) try {
  if (!InRange(ComNum)) return 0;
  if (!IsWin9x()) {
    BYTE bits[32];
    if (!ReadComDbBits(bits)) return 0;
    // Bit n-1 of the database bitmap stands for COMn, so COM10 is bit 1 of byte 1.
    return (bits[(ComNum - 1) / 8] >> ((ComNum - 1) % 8)) & 1;
  }
  // On Windows 9x, COM1 and COM2 always count as taken; any other number is taken only when some
  // SERIALCOMM value's data is exactly "COMn".
  if (ComNum == 1 || ComNum == 2) return 1;
  CPortRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSerialCommKey) != ERROR_SUCCESS) return 0;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "COM%u", static_cast<unsigned>(ComNum));
  int used = 0;
  ForEachSerialCommValue(key.Handle(), [&](const char*, const char* data) {
    used = std::strcmp(data, wanted) == 0;
    // Returning false stops the walk at the first match, so used keeps its value of 1.
    return !used;
  });
  return used;
} catch (...) {
  return 1;  // taken: nobody claims a number that could not be checked
}

int IsVirtualCom(int ComNum) try {
  if (!InRange(ComNum)) return 0;
  if (IsWin9x()) {
    if (ComNum == 1 || ComNum == 2) return 0;
    for (int k = 0; k < 256; ++k) {
      if (LegacyPortNumber(k) == ComNum) return 1;
    }
    return 0;
  }
  int found = 0;
  // A number is virtual when a Ports device whose friendly name carries the virtual-port mark has
  // it as the first COM number in that name.
  ForEachPortsDevice([&](HDEVINFO, SP_DEVINFO_DATA*, DWORD, const std::string& name) {
    found = IsVirtualPortName(name) && ComNumberInText(name) == ComNum;
    return !found;
  });
  return found;
} catch (...) {
  return 0;
}

int IsVirtualComV2(int ComNum) try {
  if (!InRange(ComNum)) return 0;
  if (IsWin9x()) return IsVirtualCom(ComNum);
  CPortRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSerialCommKey) != ERROR_SUCCESS) return 0;
  // Published means some SERIALCOMM index below kMaxPortIndex gives this number.
  for (int index = 0; index < kMaxPortIndex; ++index) {
    if (SerialCommPortNumber(key.Handle(), index) == ComNum) return 1;
  }
  return 0;
} catch (...) {
  return 0;
}

int GetNextVirtualComIndex() try {
  if (IsWin9x()) {
    // The first legacy key index that has no key is free; 256 when every index is taken.
    for (int k = 0; k < kLegacyKeyCount; ++k) {
      CPortRegKey key;
      if (key.Open(HKEY_LOCAL_MACHINE, LegacyEnumKeyName(k).c_str()) != ERROR_SUCCESS) return k;
    }
    return 256;
  }
  CPortRegKey key;
  // With no SERIALCOMM key nothing is published, so index 0 is free; otherwise the first index
  // whose value is missing is returned.
  if (key.Open(HKEY_LOCAL_MACHINE, kSerialCommKey) != ERROR_SUCCESS) return 0;
  for (int index = 0; index < 255; ++index) {
    DWORD size = 0;
    if (RegQueryValueEx(key.Handle(), SerialCommValueName(index).c_str(), nullptr, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
      return index;
  }
  return 256;
} catch (...) {
  return 256;
}

int GetComNumFromVirtualComIndex(int index) try {
  // Indexes run from 0 to MaxComNum - 1; an index outside that range, or one with no value, gives
  // 0.
  if (index < 0 || index >= MaxComNum()) return 0;
  if (IsWin9x()) return LegacyPortNumber(index);
  CPortRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSerialCommKey) != ERROR_SUCCESS) return 0;
  return SerialCommPortNumber(key.Handle(), index);
} catch (...) {
  return 0;
}

// Fills states[n-1] for COMn: 0xFF means taken by something else, 0 free, 1 published in
// SERIALCOMM only, 2 a marked Ports device only, and 3 both; on Windows 9x each port found in a
// legacy key is 3. Slots past MaxComNum stay 0xFF, and the caller must supply at least MaxComNum
// slots.
int GetComInfo(unsigned char* states, int count) try {
  const int maxCom = MaxComNum();
  if (states == nullptr || count < maxCom) return 0;
  std::memset(states, 0xFF, static_cast<size_t>(count));
  if (IsWin9x()) {
    for (int n = 1; n <= maxCom; ++n) states[n - 1] = IsComNumUsed(n) ? 0xFF : 0;
    for (int k = 0; k < kLegacyKeyCount; ++k) {
      int n = LegacyPortNumber(k);
      if (n >= 1 && n <= count) states[n - 1] = 3;
    }
    return 1;
  }
  BYTE bits[32];
  if (!ReadComDbBits(bits)) return 0;
  for (int n = 1; n <= maxCom; ++n) states[n - 1] = ((bits[(n - 1) / 8] >> ((n - 1) % 8)) & 1) ? 0xFF : 0;

  const bool listed = ForEachPortsDevice(
      [&](HDEVINFO, SP_DEVINFO_DATA*, DWORD, const std::string& name) {
        if (!IsVirtualPortName(name)) return true;
        int n = ComNumberInText(name);
        // At this point a state is only 0 or 0xFF, so a marked device gives 2 and the SERIALCOMM
        // pass below can raise it to 3.
        if (n >= 1 && n <= count) states[n - 1] = states[n - 1] == 1 ? 3 : 2;
        return true;
      },
      false);
  if (!listed) return 0;

  CPortRegKey serialComm;
  // With no SERIALCOMM key, the device states alone are the answer. Example for COM5: its database
  // bit gives 0xFF, a marked device makes it 2, and a SERIALCOMM value of "COM5" makes it 3.
  if (serialComm.Open(HKEY_LOCAL_MACHINE, kSerialCommKey) != ERROR_SUCCESS) return 1;
  const int indexes = std::min(maxCom, count);
  for (int index = 0; index < indexes; ++index) {
    int n = SerialCommPortNumber(serialComm.Handle(), index);
    if (n >= 1 && n <= count) states[n - 1] = states[n - 1] == 2 ? 3 : 1;
  }
  return 1;
} catch (...) {
  return 0;
}
