/*
 * Builds the byte frames a simulated device sends to the PC and decodes the PC's byte stream into
 * events, using one escape byte (kEscape) followed by a command byte and that command's operands.
 * Encoders return fresh byte vectors that callers concatenate, as EncodeAnnouncement does.
 * PcStreamDecoder::Feed takes bytes in arbitrary pieces. An escape cut off at the end of a piece
 * is kept in m_pending and completed from the next piece, and all other bytes go straight through
 * Decode. Consecutive data bytes of one channel are merged into one Data event until a command, a
 * channel change or a new Feed call ends the run.
 */
#include "SimProtocol.h"

#include <algorithm>
#include <cstdio>

namespace velto::sim {

namespace {

// Two-byte frame made of the escape byte and a command that carries no operands.
Bytes Escaped2(uint8_t command) { return Bytes{kEscape, command}; }

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Bytes a PC command needs after its command byte before it can be decoded.
size_t OperandCount(uint8_t command, size_t configDataLength) {
  switch (command) {
    case 0x01: return 1;
    case 0x04: return 2;
    case 0x10: return kComParaSize;
    // The PC sends no length for configuration data, so the decoder's configured block length is
    // used as the operand count.
    case 0xF2: return configDataLength;
    default: return 0;
  }
}

}  // namespace

Bytes EscapeData(const uint8_t* data, size_t length) {
  Bytes out;
  // Reserves room for the data plus one extra byte per eighth byte. The vector still grows if more
  // escape bytes occur.
  out.reserve(length + length / 8 + 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(data[i]);
    // A data byte equal to kEscape is sent as FA 00, which Decode's case 0x00 turns back into a
    // single FA data byte.
    if (data[i] == kEscape) out.push_back(0x00);
  }
  return out;
}

Bytes EncodeSelectChannel(uint8_t channel) { return Bytes{kEscape, 0x01, channel}; }

Bytes EncodeChannelData(uint8_t channel, const Bytes& data) {
  Bytes out = EncodeSelectChannel(channel);
  Append(out, EscapeData(data));
  return out;
}

Bytes EncodeMac(const MacAddress& mac) {
  Bytes out{kEscape, 0x02};
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

Bytes EncodeSwitchDirection(uint8_t line, uint8_t direction) { return Bytes{kEscape, 0x03, line, direction}; }

Bytes EncodeSwitchValue(uint8_t line, uint8_t value) { return Bytes{kEscape, 0x04, line, value}; }

Bytes EncodeModel(uint16_t model) {
  // The model is sent low byte first: 0x1234 becomes FA 07 34 12.
  return Bytes{kEscape, 0x07, static_cast<uint8_t>(model & 0xFF), static_cast<uint8_t>(model >> 8)};
}

Bytes EncodeConfigBlockHeader() { return Escaped2(0xF0); }
Bytes EncodeOverflow() { return Escaped2(0xF1); }
Bytes EncodeKeepAlive() { return Escaped2(0xFA); }
Bytes EncodeIdentify() { return Escaped2(0xFF); }

Bytes EncodeAnnouncement(uint8_t channel, const MacAddress& mac, uint16_t model,
                         const std::vector<SwitchLine>& switches, bool identify) {
  Bytes out = EncodeSelectChannel(channel);
  Append(out, EncodeMac(mac));
  Append(out, EncodeModel(model));
  for (const SwitchLine& s : switches) {
    // A direction or value of 3 means the device does not announce it, so no frame is written for
    // that field.
    if (s.direction != 3) Append(out, EncodeSwitchDirection(s.line, s.direction));
    if (s.value != 3) Append(out, EncodeSwitchValue(s.line, s.value));
  }
  if (identify) Append(out, EncodeIdentify());
  return out;
}

const char* PcEventKindName(PcEventKind kind) {
  switch (kind) {
    case PcEventKind::Data: return "data";
    case PcEventKind::ComPara: return "com-para";
    case PcEventKind::ConfigRequest: return "config-request";
    case PcEventKind::ConfigData: return "config-data";
    case PcEventKind::Reset: return "reset";
    case PcEventKind::SwitchSet: return "switch-set";
    case PcEventKind::KeepAlive: return "keepalive";
    case PcEventKind::Unknown: return "unknown-command";
  }
  return "?";
}

std::string HexBytes(const uint8_t* data, size_t length) {
  std::string out;
  // Each byte takes three characters (a space and two hex digits), and the first one has no space.
  // hex[4] holds " XX" plus its terminator.
  out.reserve(length * 3);
  char hex[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", data[i]);
    out += hex;
  }
  return out;
}

std::string DescribeComPara(const Bytes& block) {
  if (block.size() < kComParaSize) return std::string();
  // Bytes 1 to 4 hold the baud rate, low byte first. Bytes 00 4B 00 00 give 0x4B00, which is
  // 19200.
  const unsigned long baud =
      block[1] | (block[2] << 8) | (block[3] << 16) | (static_cast<unsigned long>(block[4]) << 24);
  const char parity = static_cast<char>(block[5]);
  // Only the parity letters N, O, E, M and S are accepted. Any other byte makes the block
  // undescribable, and the caller then shows it as hex.
  if (std::string("NOEMS").find(parity) == std::string::npos || parity == '\0') return std::string();
  // Stop bits: 1, 2, or 0xFF for one and a half.
  const char* stop = block[7] == 1 ? "1" : block[7] == 2 ? "2" : block[7] == 0xFF ? "1.5" : nullptr;
  if (!stop) return std::string();
  char text[48];
  // Byte 6 holds the data bits. A baud of 19200 with 8 data bits, parity 'O' and stop byte 2 gives
  // "19200 8O2".
  std::snprintf(text, sizeof text, "%lu %u%c%s", baud, block[6], parity, stop);
  return text;
}

std::string DescribePcEvent(const PcEvent& e) {
  std::string text = PcEventKindName(e.kind);
  char buf[64];
  switch (e.kind) {
    case PcEventKind::Data: {
      std::snprintf(buf, sizeof buf, " ch %u (%zu bytes): ", e.channel, e.bytes.size());
      text += buf;
      text += HexBytes(e.bytes);
      text += " | ";
      // The text after the bar shows printable ASCII bytes (0x20 to 0x7E) as they are, and every
      // other byte as a dot.
      for (uint8_t b : e.bytes) text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
      break;
    }
    case PcEventKind::ComPara:
      if (const std::string settings = DescribeComPara(e.bytes); !settings.empty()) {
        text += " " + settings;
        break;
      }
      // A line-settings block that DescribeComPara cannot read is logged like configuration data,
      // as its size and a hex dump.
      [[fallthrough]];
    case PcEventKind::ConfigData:
      std::snprintf(buf, sizeof buf, " (%zu bytes): ", e.bytes.size());
      text += buf;
      // At most the first 32 bytes are dumped, and " ..." marks a longer block so that a 512-byte
      // block stays on one readable line.
      text += HexBytes(e.bytes.data(), e.bytes.size() > 32 ? 32 : e.bytes.size());
      if (e.bytes.size() > 32) text += " ...";
      break;
    case PcEventKind::SwitchSet:
      std::snprintf(buf, sizeof buf, " line %u value %u", e.line, e.value);
      text += buf;
      break;
    case PcEventKind::Unknown:
      std::snprintf(buf, sizeof buf, " FA %02X", e.command);
      text += buf;
      break;
    default: break;
  }
  return text;
}

void PcStreamDecoder::AppendData(uint8_t byte, std::vector<PcEvent>& out) {
  // A new Data event starts when no run is open in this Feed call, or when the last event is not
  // Data for the current channel. Otherwise the byte extends that last event.
  if (!m_dataRunOpen || out.empty() || out.back().kind != PcEventKind::Data || out.back().channel != m_channel) {
    PcEvent e;
    e.kind = PcEventKind::Data;
    e.channel = m_channel;
    out.push_back(std::move(e));
    m_dataRunOpen = true;
  }
  out.back().bytes.push_back(byte);
}

void PcStreamDecoder::Feed(const uint8_t* data, size_t length, std::vector<PcEvent>& out) {
  // Closing the run at the start of each call makes bytes from separate Feed calls form separate
  // Data events, even on the same channel.
  m_dataRunOpen = false;
  size_t i = 0;
  // Complete an escape left over from the previous piece by topping up exactly the bytes it
  // still needs, so that plain data never has to be copied into m_pending.
  while (!m_pending.empty() && i < length) {
    // want is the number of bytes still missing from the pending escape. A lone FA needs 1 byte,
    // its command byte. FA 04 needs 2 + 2 - 2 = 2 bytes. FA 10 followed by 3 operand bytes needs 2
    // + 10 - 5 = 7 bytes.
    size_t want = m_pending.size() < 2 ? 1 : 2 + OperandCount(m_pending[1], m_configDataLength) - m_pending.size();
    // Only the missing bytes are taken, so bytes that follow the escape stay in data and are
    // decoded by the call after the loop.
    size_t take = std::min(want, length - i);
    m_pending.insert(m_pending.end(), data + i, data + i + take);
    i += take;
    Bytes frame;
    // The pending bytes are moved into frame and m_pending is left empty. Decode refills m_pending
    // only if the frame is still incomplete, and that ends the loop once the escape is whole.
    frame.swap(m_pending);
    Decode(frame.data(), frame.size(), out);  // puts it back when it is still incomplete
  }
  // The rest of the piece is decoded in place. An escape cut off at its end is copied into
  // m_pending for the next call.
  if (i < length) Decode(data + i, length - i, out);
}

void PcStreamDecoder::Decode(const uint8_t* data, size_t length, std::vector<PcEvent>& out) {
  size_t i = 0;
  auto command = [&](PcEvent e) {
    out.push_back(std::move(e));
    // Every command event closes the data run, so data that follows a command starts a new Data
    // event even on the same channel.
    m_dataRunOpen = false;
  };
  while (i < length) {
    uint8_t b = data[i];
    if (b != kEscape) {
      AppendData(b, out);
      ++i;
      continue;
    }
    // An escape byte with nothing after it cannot be decoded yet. It is kept, together with any
    // bytes after it, until the next Feed call.
    if (i + 1 >= length) {
      m_pending.assign(data + i, data + length);
      return;
    }
    uint8_t cmd = data[i + 1];
    size_t need = OperandCount(cmd, m_configDataLength);
    // The operands have not all arrived yet. From the escape byte onwards, everything is saved and
    // decoding stops for this piece.
    if (i + 2 + need > length) {
      m_pending.assign(data + i, data + length);
      return;
    }
    const uint8_t* op = data + i + 2;
    PcEvent e;
    switch (cmd) {
      // FA 00 is an escaped data byte of value FA.
      case 0x00: AppendData(kEscape, out); break;
      case 0x01:
        m_channel = op[0];
        // Changing the channel closes the run, so later bytes open a Data event tagged with the
        // new channel.
        m_dataRunOpen = false;
        break;
      case 0x04:
        e.kind = PcEventKind::SwitchSet;
        e.line = op[0];
        e.value = op[1];
        command(std::move(e));
        break;
      case 0x05:
        e.kind = PcEventKind::ConfigRequest;
        command(std::move(e));
        break;
      case 0x06:
        e.kind = PcEventKind::Reset;
        command(std::move(e));
        break;
      case 0x10:
        e.kind = PcEventKind::ComPara;
        e.bytes.assign(op, op + need);
        command(std::move(e));
        break;
      case 0xF2:
        e.kind = PcEventKind::ConfigData;
        e.bytes.assign(op, op + need);
        command(std::move(e));
        break;
      case 0xFA:
        e.kind = PcEventKind::KeepAlive;
        command(std::move(e));
        break;
      default:
        e.kind = PcEventKind::Unknown;
        e.command = cmd;
        command(std::move(e));
        break;
    }
    // Moves past the escape, its command byte and however many operands OperandCount gave for it.
    i += 2 + need;
  }
}

}  // namespace velto::sim
