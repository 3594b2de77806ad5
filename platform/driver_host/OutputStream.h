// A virtual port's output stream: what the application wrote, with 0xFA sent as FA 00 and a line
// settings change as FA 01 + the parameter notice. Pure code; the driver host thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto::driverhost {

constexpr std::uint8_t kEscape = 0xFA;
constexpr std::uint8_t kEscapedData = 0x00;
constexpr std::uint8_t kNoticeMark = 0x01;

class OutputStream {
 public:
  // limit: the size at which the stream counts as full; appends are never refused (the caller
  // stops taking data from the application instead, so nothing is lost).
  explicit OutputStream(std::size_t limit) : m_limit(limit) {}

  void AppendData(const std::uint8_t* data, std::size_t size);
  void AppendNotice(const std::uint8_t* notice, std::size_t size);
  // Puts stream bytes (escaped already) back at the front: what a reader took out and gave back.
  void Unread(const std::uint8_t* stream, std::size_t size);

  std::size_t Size() const { return m_bytes.size() - m_head; }
  bool Empty() const { return Size() == 0; }
  bool Full() const { return Size() >= m_limit; }

  // Takes up to max bytes from the front into out; returns how many.
  std::size_t Read(std::uint8_t* out, std::size_t max);
  // The bytes at the front, in place (*size of them), and taking n of them, for a reader that
  // hands them on without a copy of its own.
  const std::uint8_t* Front(std::size_t* size) const {
    *size = Size();
    return m_bytes.data() + m_head;
  }
  void Consume(std::size_t n);

 private:
  void Compact();

  std::size_t m_limit;
  std::vector<std::uint8_t> m_bytes;
  std::size_t m_head = 0;  // bytes before it were read already
};

}  // namespace velto::driverhost
