// A virtual port's output stream: what the application wrote, with 0xFA sent as FA 00 and a line
// settings change as FA 01 + the parameter notice. Pure code; one thread at a time (the driver
// host's, or a lent port's reader under its read lock).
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

// Follows the units of an output stream (a data byte, an escape FA 00, a notice FA 01 and its
// bytes) as the stream goes by, to tell whether the last byte seen ended one: a reader that hands
// a unit out in parts puts nothing of another between them.
class StreamUnits {
 public:
  // noticeSize: the bytes of a notice after its FA 01.
  explicit StreamUnits(std::size_t noticeSize) : m_noticeSize(noticeSize) {}

  void Pass(const std::uint8_t* stream, std::size_t size);
  // A unit has begun and not ended.
  bool Open() const { return m_escape || m_left > 0; }
  // The bytes still to come of the open unit, as far as they are known: 1 while only its escape
  // byte was seen.
  std::size_t Left() const { return m_escape ? 1 : m_left; }

 private:
  std::size_t m_noticeSize;
  std::size_t m_left = 0;  // bytes of a notice still to come
  bool m_escape = false;   // the last byte was an escape that opens a unit
};

}  // namespace velto::driverhost
