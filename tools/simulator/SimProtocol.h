// The device side of the escape-coded link protocol: frames a simulated device server sends to
// the PC, and a decoder for what the PC sends to the device. Pure code (no socket, no lock), so
// any thread may use its own instances.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velto::sim {

using Bytes = std::vector<uint8_t>;
using MacAddress = std::array<uint8_t, 6>;

constexpr uint8_t kEscape = 0xFA;
constexpr size_t kConfigBlockSize = 512;
constexpr size_t kComParaSize = 10;

// One switch line as a device announces it. A direction or value of 3 means "not announced".
struct SwitchLine {
  uint8_t line = 0;
  uint8_t direction = 3;  // 0 output (the PC may set it), 1 input
  uint8_t value = 3;
};

// ---- device to PC -------------------------------------------------------------------------

// Channel data with every 0xFA doubled as FA 00; no channel selection in front.
Bytes EscapeData(const uint8_t* data, size_t length);
inline Bytes EscapeData(const Bytes& data) { return EscapeData(data.data(), data.size()); }

Bytes EncodeSelectChannel(uint8_t channel);                    // FA 01 ch
Bytes EncodeChannelData(uint8_t channel, const Bytes& data);   // FA 01 ch + escaped data
Bytes EncodeMac(const MacAddress& mac);                        // FA 02 m1..m6
Bytes EncodeSwitchDirection(uint8_t line, uint8_t direction);  // FA 03 line dir
Bytes EncodeSwitchValue(uint8_t line, uint8_t value);          // FA 04 line value
Bytes EncodeModel(uint16_t model);                             // FA 07 lo hi
Bytes EncodeConfigBlockHeader();                               // FA F0 (the 512 bytes follow raw)
Bytes EncodeOverflow();                                        // FA F1
Bytes EncodeKeepAlive();                                       // FA FA
Bytes EncodeIdentify();                                        // FA FF

// What a device announces on a fresh link: channel, MAC, model, every switch direction and
// value it knows, then (when identify is set) FA FF.
Bytes EncodeAnnouncement(uint8_t channel, const MacAddress& mac, uint16_t model,
                         const std::vector<SwitchLine>& switches, bool identify);

// ---- PC to device -------------------------------------------------------------------------

enum class PcEventKind {
  Data,           // channel data (channel 0: bytes that came before any FA 01)
  ComPara,        // FA 10 + 10-byte line-settings block
  ConfigRequest,  // FA 05
  ConfigData,     // FA F2 + configuration block
  Reset,          // FA 06
  SwitchSet,      // FA 04 line value
  KeepAlive,      // FA FA
  Unknown,        // FA and a command byte the device does not know (in `command`)
};

struct PcEvent {
  PcEventKind kind = PcEventKind::Data;
  uint8_t channel = 0;  // Data: the selected channel
  uint8_t line = 0;     // SwitchSet
  uint8_t value = 0;    // SwitchSet
  uint8_t command = 0;  // Unknown
  Bytes bytes;          // Data, ComPara, ConfigData

  bool operator==(const PcEvent&) const = default;
};

const char* PcEventKindName(PcEventKind kind);
// One line for logs: "data ch 2 (2 bytes): 41 42 | AB", "com-para 19200 8O2", "keepalive", ...
std::string DescribePcEvent(const PcEvent& event);
// A line-settings block as people write them: "19200 8O2" (baud, data bits, parity letter, stop
// bits); "" when the block is not one.
std::string DescribeComPara(const Bytes& block);
std::string HexBytes(const uint8_t* data, size_t length);
inline std::string HexBytes(const Bytes& b) { return HexBytes(b.data(), b.size()); }

// Decodes the PC's byte stream in whatever pieces it arrives. The PC writes FA F2 and the block
// without a length, so the decoder takes the block length it expects (the device's block size).
class PcStreamDecoder {
 public:
  explicit PcStreamDecoder(size_t configDataLength = kConfigBlockSize) : m_configDataLength(configDataLength) {}

  // Appends the events these bytes complete. Consecutive data bytes of one channel within one
  // call form one Data event.
  void Feed(const uint8_t* data, size_t length, std::vector<PcEvent>& out);
  uint8_t SelectedChannel() const { return m_channel; }
  size_t PendingBytes() const { return m_pending.size(); }

 private:
  void Decode(const uint8_t* data, size_t length, std::vector<PcEvent>& out);
  void AppendData(uint8_t byte, std::vector<PcEvent>& out);

  size_t m_configDataLength;
  uint8_t m_channel = 0;  // 0 until FA 01
  Bytes m_pending;        // an escape whose operands have not all arrived yet
  bool m_dataRunOpen = false;
};

}  // namespace velto::sim
