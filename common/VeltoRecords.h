/*
 * The device setting records that the manager, the link test tool and the Setting library
 * exchange: fixed little-endian layouts, packed, with every size and offset checked below.
 * Bytes that no field names ("reserved") are neither read nor written by the system and stay
 * zero in every record it builds. Plain data; any thread.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

static_assert(std::endian::native == std::endian::little,
              "the setting records are used in place and must be little-endian");

#pragma pack(push, 1)

// The capability record of one model, filled by GetVeltoModelInfo.
struct VeltoModelInfo {
  uint16_t ModelId;
  uint8_t reserved2[2];
  int32_t PortCount;  // serial channels of the model
  uint8_t reserved8[12];
  int32_t HasDns;  // DNS server and a peer domain name per channel
  uint8_t reserved24[4];
  int32_t NoUdp;         // the work mode UDP is not offered
  int32_t HasFlowCtrl;   // serial flow control
  int32_t HasPackBytes;  // lead and end packet bytes
  uint8_t reserved40[8];
  int32_t HasProxy;  // proxy settings per channel
  char ModelName[260];
};

// One device found by SearchDevice (also the scratch entry of GetDeviceInfo).
struct DeviceSearchEntry {
  char Mac[20];   // MAC text
  char Addr[20];  // dotted decimal IP address
  uint16_t ModelId;
  uint8_t reserved42[206];
};

struct VeltoNetSetting {
  int32_t UseStaticIp;  // 0: the device obtains its address automatically
  char Addr[20];
  char NetMask[20];
  char Gateway[20];
  char DnsServer[20];  // HasDns models only
  uint8_t reserved84[200];
};

// The network side of one serial channel.
struct VeltoSocketSetting {
  int32_t WorkMode;  // 0 TCP Client, 1 TCP Server, 2 UDP
  int32_t LocalPort;
  char PeerAddr[20];
  int32_t PeerPort;
  int32_t UseSocket;  // always 0 where the system fills the record
  int32_t UseProxy;   // HasProxy models only, with the two below
  char Proxy[20];
  int32_t ProxyPort;
  int32_t UsePeerDn;  // HasDns models only, with PeerDn
  char PeerDn[64];
  uint8_t reserved132[200];
};

// The serial side of one channel.
struct VeltoComSetting {
  int32_t Baudrate;
  int32_t Databit;
  int32_t Parity;  // the library's code, passed through unchanged
  int32_t Stopbit;
  int32_t FlowCtrl;            // 0 None, 1 RTS/CTS, 2 XON/XOFF
  int32_t IntervalTimeout;     // ms, 0..65535
  int32_t MaxFrameLength;      // bytes, 0..1000
  uint32_t InceptBytesLength;  // 0..4
  uint8_t InceptBytes[4];
  uint32_t TermBytesLength;  // 0..4
  uint8_t TermBytes[4];
  uint8_t reserved44[200];
};

struct VeltoNetStatus {
  char Addr[20];
  char NetMask[20];
  char Gateway[20];
  char DnsServer[20];
  uint8_t reserved80[200];
};

struct VeltoSocketStatus {
  int32_t WorkMode;  // 0 TCP Client, 1 TCP Server, 2 UDP or Auto
  uint32_t LocalPort;
  uint8_t reserved8[24];
  int32_t UseSocket;
  int32_t ConnectStatus;  // 0 not connect, 1 connecting; nonzero makes the peer valid
  char PeerAddr[20];
  uint32_t PeerPort;
  uint8_t reserved64[208];
};

struct VeltoComStatus {
  uint32_t Baudrate;
  uint32_t Databit;
  int32_t Parity;  // 0 None, 1 Odd, 2 Even, 3 Mark, 4 Space
  uint32_t Stopbit;
  int32_t FlowCtrl;        // 0..2 as in VeltoComSetting
  int32_t FlowCtrlStatus;  // 0..4
  uint32_t IntervalTimeout;
  uint32_t MaxFrameLength;
  uint8_t reserved32[208];
};

#pragma pack(pop)

#define VELTO_CHECK_FIELD(T, f, off, width)                     \
  static_assert(offsetof(T, f) == (off), #T "::" #f " offset"); \
  static_assert(sizeof(T::f) == (width), #T "::" #f " width")

static_assert(sizeof(VeltoModelInfo) == 312);
VELTO_CHECK_FIELD(VeltoModelInfo, ModelId, 0, 2);
VELTO_CHECK_FIELD(VeltoModelInfo, PortCount, 4, 4);
VELTO_CHECK_FIELD(VeltoModelInfo, HasDns, 20, 4);
VELTO_CHECK_FIELD(VeltoModelInfo, NoUdp, 28, 4);
VELTO_CHECK_FIELD(VeltoModelInfo, HasFlowCtrl, 32, 4);
VELTO_CHECK_FIELD(VeltoModelInfo, HasPackBytes, 36, 4);
VELTO_CHECK_FIELD(VeltoModelInfo, HasProxy, 48, 4);
VELTO_CHECK_FIELD(VeltoModelInfo, ModelName, 52, 260);

static_assert(sizeof(DeviceSearchEntry) == 248);
VELTO_CHECK_FIELD(DeviceSearchEntry, Mac, 0, 20);
VELTO_CHECK_FIELD(DeviceSearchEntry, Addr, 20, 20);
VELTO_CHECK_FIELD(DeviceSearchEntry, ModelId, 40, 2);

static_assert(sizeof(VeltoNetSetting) == 284);
VELTO_CHECK_FIELD(VeltoNetSetting, UseStaticIp, 0, 4);
VELTO_CHECK_FIELD(VeltoNetSetting, Addr, 4, 20);
VELTO_CHECK_FIELD(VeltoNetSetting, NetMask, 24, 20);
VELTO_CHECK_FIELD(VeltoNetSetting, Gateway, 44, 20);
VELTO_CHECK_FIELD(VeltoNetSetting, DnsServer, 64, 20);

static_assert(sizeof(VeltoSocketSetting) == 332);
VELTO_CHECK_FIELD(VeltoSocketSetting, WorkMode, 0, 4);
VELTO_CHECK_FIELD(VeltoSocketSetting, LocalPort, 4, 4);
VELTO_CHECK_FIELD(VeltoSocketSetting, PeerAddr, 8, 20);
VELTO_CHECK_FIELD(VeltoSocketSetting, PeerPort, 28, 4);
VELTO_CHECK_FIELD(VeltoSocketSetting, UseSocket, 32, 4);
VELTO_CHECK_FIELD(VeltoSocketSetting, UseProxy, 36, 4);
VELTO_CHECK_FIELD(VeltoSocketSetting, Proxy, 40, 20);
VELTO_CHECK_FIELD(VeltoSocketSetting, ProxyPort, 60, 4);
VELTO_CHECK_FIELD(VeltoSocketSetting, UsePeerDn, 64, 4);
VELTO_CHECK_FIELD(VeltoSocketSetting, PeerDn, 68, 64);

static_assert(sizeof(VeltoComSetting) == 244);
VELTO_CHECK_FIELD(VeltoComSetting, Baudrate, 0, 4);
VELTO_CHECK_FIELD(VeltoComSetting, Databit, 4, 4);
VELTO_CHECK_FIELD(VeltoComSetting, Parity, 8, 4);
VELTO_CHECK_FIELD(VeltoComSetting, Stopbit, 12, 4);
VELTO_CHECK_FIELD(VeltoComSetting, FlowCtrl, 16, 4);
VELTO_CHECK_FIELD(VeltoComSetting, IntervalTimeout, 20, 4);
VELTO_CHECK_FIELD(VeltoComSetting, MaxFrameLength, 24, 4);
VELTO_CHECK_FIELD(VeltoComSetting, InceptBytesLength, 28, 4);
VELTO_CHECK_FIELD(VeltoComSetting, InceptBytes, 32, 4);
VELTO_CHECK_FIELD(VeltoComSetting, TermBytesLength, 36, 4);
VELTO_CHECK_FIELD(VeltoComSetting, TermBytes, 40, 4);

static_assert(sizeof(VeltoNetStatus) == 280);
VELTO_CHECK_FIELD(VeltoNetStatus, Addr, 0, 20);
VELTO_CHECK_FIELD(VeltoNetStatus, NetMask, 20, 20);
VELTO_CHECK_FIELD(VeltoNetStatus, Gateway, 40, 20);
VELTO_CHECK_FIELD(VeltoNetStatus, DnsServer, 60, 20);

static_assert(sizeof(VeltoSocketStatus) == 272);
VELTO_CHECK_FIELD(VeltoSocketStatus, WorkMode, 0, 4);
VELTO_CHECK_FIELD(VeltoSocketStatus, LocalPort, 4, 4);
VELTO_CHECK_FIELD(VeltoSocketStatus, UseSocket, 32, 4);
VELTO_CHECK_FIELD(VeltoSocketStatus, ConnectStatus, 36, 4);
VELTO_CHECK_FIELD(VeltoSocketStatus, PeerAddr, 40, 20);
VELTO_CHECK_FIELD(VeltoSocketStatus, PeerPort, 60, 4);

static_assert(sizeof(VeltoComStatus) == 240);
VELTO_CHECK_FIELD(VeltoComStatus, Baudrate, 0, 4);
VELTO_CHECK_FIELD(VeltoComStatus, Databit, 4, 4);
VELTO_CHECK_FIELD(VeltoComStatus, Parity, 8, 4);
VELTO_CHECK_FIELD(VeltoComStatus, Stopbit, 12, 4);
VELTO_CHECK_FIELD(VeltoComStatus, FlowCtrl, 16, 4);
VELTO_CHECK_FIELD(VeltoComStatus, FlowCtrlStatus, 20, 4);
VELTO_CHECK_FIELD(VeltoComStatus, IntervalTimeout, 24, 4);
VELTO_CHECK_FIELD(VeltoComStatus, MaxFrameLength, 28, 4);

#undef VELTO_CHECK_FIELD

namespace velto {

// A text field read within its width: a field filled to the last byte has no terminating zero,
// and the bytes after it belong to the next field.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Stores at most N bytes of text and zero-fills the rest; a text of exactly N bytes is stored
// without its terminating zero, as the records allow.
template <std::size_t N>
void SetFieldText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

// The MAC text form of the system: six pairs of upper- or lower-case hex digits joined by '.'
// ("00.11.22.33.44.55"). A text from the LAN names a device only in this form.
inline bool IsMacText(const char* text, std::size_t maxLength = 20) {
  if (text == nullptr) return false;
  const std::size_t n = strnlen(text, maxLength);
  if (n != 17) return false;
  for (std::size_t i = 0; i < 17; ++i) {
    const char c = text[i];
    if (i % 3 == 2) {
      if (c != '.') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace velto
