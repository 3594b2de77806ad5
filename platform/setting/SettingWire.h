// The configuration protocol between the Setting library and the device servers: one UDP
// datagram per request and one per answer (a search gets one answer from every device). Pure
// code: bytes in, fields out; no socket. Both the library and the simulator build and read their
// datagrams here. Any thread.
//
// Every datagram starts with a 36-byte header:
//   0  "VSP1"          magic and version
//   4  op              SettingOp
//   5  flags           0x80 on answers
//   6  result          answers: 0 done, 1 refused
//   7  count           serial channels in the payload (settings and status)
//   8  sequence        u32 little-endian, copied into the answer
//   12 reserved        4 zero bytes
//   16 MAC text        20 bytes, zero-padded; empty in a search
// Payloads (records of VeltoRecords.h, back to back):
//   Search, Info answers      DeviceSearchEntry
//   GetSetting answer         VeltoNetSetting, count x VeltoSocketSetting, count x VeltoComSetting
//   SetSetting request        the same
//   GetStatus answer          VeltoNetStatus, count x VeltoSocketStatus, count x VeltoComStatus
//   SetWebPassword request    the password text, zero-terminated, at most 64 bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeltoRecords.h"

namespace velto::setting {

using Bytes = std::vector<uint8_t>;

enum class SettingOp : uint8_t {
  Search = 1,
  Info = 2,
  GetSetting = 3,
  SetSetting = 4,
  GetStatus = 5,
  Reset = 6,
  SetWebPassword = 7,
};

constexpr size_t kHeaderSize = 36;
constexpr size_t kMacTextSize = 20;
constexpr uint8_t kAnswerFlag = 0x80;
constexpr int kMaxChannels = 16;
constexpr size_t kMaxPasswordBytes = 64;
constexpr size_t kMaxDatagram =
    kHeaderSize + sizeof(VeltoNetSetting) + kMaxChannels * (sizeof(VeltoSocketSetting) + sizeof(VeltoComSetting));

struct Header {
  SettingOp op = SettingOp::Search;
  bool answer = false;
  uint8_t result = 0;
  uint8_t count = 0;
  uint32_t sequence = 0;
  std::string mac;  // read within its 20 bytes
};

Bytes EncodeHeader(const Header& header);
// Null when the datagram is shorter than a header, has the wrong magic or an unknown op.
std::optional<Header> DecodeHeader(const uint8_t* data, size_t length);

// A header followed by the payload bytes.
Bytes EncodeDatagram(const Header& header, const void* payload = nullptr, size_t length = 0);

// The settings or status payload: one network record and count records of each channel kind.
template <class Net, class Socket, class Com>
Bytes EncodeChannels(const Net& net, const Socket* sockets, const Com* coms, size_t count) {
  Bytes out(sizeof(Net) + count * (sizeof(Socket) + sizeof(Com)));
  uint8_t* p = out.data();
  std::memcpy(p, &net, sizeof(Net));
  p += sizeof(Net);
  if (count) std::memcpy(p, sockets, count * sizeof(Socket));
  p += count * sizeof(Socket);
  if (count) std::memcpy(p, coms, count * sizeof(Com));
  return out;
}

// Reads a settings or status payload of `count` channels, writing at most `capacity` records of
// each kind. Returns the number of channels written, or -1 when the payload is too short.
template <class Net, class Socket, class Com>
int DecodeChannels(const uint8_t* payload, size_t length, size_t count, Net* net, Socket* sockets, Com* coms,
                   size_t capacity) {
  if (length < sizeof(Net) + count * (sizeof(Socket) + sizeof(Com))) return -1;
  const size_t n = count < capacity ? count : capacity;
  std::memcpy(net, payload, sizeof(Net));
  const uint8_t* socketsAt = payload + sizeof(Net);
  const uint8_t* comsAt = socketsAt + count * sizeof(Socket);
  if (n) {
    std::memcpy(sockets, socketsAt, n * sizeof(Socket));
    std::memcpy(coms, comsAt, n * sizeof(Com));
  }
  return static_cast<int>(n);
}

// "host:port" items joined by commas; blanks around items are dropped, items without a valid
// IPv4 address or port 1..65535 are skipped.
struct Target {
  std::string host;
  uint16_t port = 0;
};
std::vector<Target> ParseTargets(const std::string& text);

}  // namespace velto::setting
