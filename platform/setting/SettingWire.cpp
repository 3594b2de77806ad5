/*
 * Builds and reads the 36-byte protocol header and whole datagrams, and parses target lists.
 * EncodeHeader writes the fields at fixed offsets, and DecodeHeader checks length, magic and op
 * range before reading the same offsets back. ParseTargets keeps only items with a valid IPv4 host
 * and a port in 1..65535.
 */
#include "SettingWire.h"

#include <arpa/inet.h>

#include <cstring>

namespace velto::setting {

namespace {

constexpr char kMagic[4] = {'V', 'S', 'P', '1'};

// Little-endian whatever the host order: 0x01020304 is written as 04 03 02 01, and GetU32 reverses
// it.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

}  // namespace

Bytes EncodeHeader(const Header& header) {
  Bytes out(kHeaderSize, 0);
  std::memcpy(out.data(), kMagic, 4);
  out[4] = static_cast<uint8_t>(header.op);
  out[5] = header.answer ? kAnswerFlag : 0;
  out[6] = header.result;
  out[7] = header.count;
  PutU32(out.data() + 8, header.sequence);
  // A MAC longer than 20 bytes is cut to 20 with no terminator; DecodeHeader's strnlen reads it
  // back within the same 20 bytes.
  std::memcpy(out.data() + 16, header.mac.data(), header.mac.size() < kMacTextSize ? header.mac.size() : kMacTextSize);
  return out;
}

std::optional<Header> DecodeHeader(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kHeaderSize || std::memcmp(data, kMagic, 4) != 0) return std::nullopt;
  if (data[4] < static_cast<uint8_t>(SettingOp::Search) || data[4] > static_cast<uint8_t>(SettingOp::SetWebPassword))
    return std::nullopt;
  Header h;
  h.op = static_cast<SettingOp>(data[4]);
  h.answer = (data[5] & kAnswerFlag) != 0;
  h.result = data[6];
  h.count = data[7];
  h.sequence = GetU32(data + 8);
  const char* mac = reinterpret_cast<const char*>(data + 16);
  h.mac.assign(mac, strnlen(mac, kMacTextSize));
  return h;
}

Bytes EncodeDatagram(const Header& header, const void* payload, size_t length) {
  Bytes out = EncodeHeader(header);
  if (payload != nullptr && length > 0) {
    const auto* p = static_cast<const uint8_t*>(payload);
    out.insert(out.end(), p, p + length);
  }
  return out;
}

std::vector<Target> ParseTargets(const std::string& text) {
  std::vector<Target> out;
  size_t pos = 0;
  // Using <= lets the last item, after the final comma or in a text with no comma, be read too; an
  // empty text gives one empty item, which is skipped.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = Trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    const size_t colon = item.rfind(':');
    if (colon == std::string::npos) continue;
    const std::string host = Trim(item.substr(0, colon));
    const std::string portText = Trim(item.substr(colon + 1));
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) continue;
    // At most five digits keeps stoul from overflowing; 99999 passes here and is refused by the
    // range check below.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const unsigned long port = std::stoul(portText);
    if (port < 1 || port > 65535) continue;
    out.push_back({host, static_cast<uint16_t>(port)});
  }
  return out;
}

}  // namespace velto::setting
