// The class library's archive format, as name.dat, model.dat and .rkc files hold it: little-endian
// integers, counts with the 0xFFFF escape, texts with a length prefix and its escapes. Pure code:
// bytes in, values out. Any thread, one object per thread.
//
// Count: 16 bits; 0xFFFF or more is 0xFFFF followed by 32 bits.
// Text: length below 255 in one byte; below 0xFFFE as 0xFF + 16 bits; else 0xFF, 0xFFFF + 32 bits;
// then the bytes without terminator. Reading also takes 0xFF, 0xFFFE + a length in UTF-16
// characters (same escapes) + UTF-16LE text, which is turned into UTF-8, this system's code page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CArchiveReader {
 public:
  explicit CArchiveReader(const std::string& data) : m_data(data) {}

  // Each read returns false once the data is short or damaged; from then on every read fails.
  // Counts and lengths never reach beyond the bytes that remain.
  bool ReadU8(std::uint8_t& v);
  bool ReadU16(std::uint16_t& v);
  bool ReadI16(std::int16_t& v);
  bool ReadU32(std::uint32_t& v);
  bool ReadI32(std::int32_t& v);
  // minEntryBytes: the fewest bytes one entry takes, so that a count larger than the rest of the
  // data could hold is refused before anything is read.
  bool ReadCount(std::uint32_t& count, std::size_t minEntryBytes = 1);
  bool ReadString(std::string& text);

  bool Failed() const { return m_failed; }
  std::size_t Remaining() const { return m_data.size() - m_pos; }
  std::size_t Position() const { return m_pos; }

 private:
  bool Take(void* out, std::size_t n);
  const std::string& m_data;
  std::size_t m_pos = 0;
  bool m_failed = false;
};

class CArchiveWriter {
 public:
  void WriteU8(std::uint8_t v);
  void WriteU16(std::uint16_t v);
  void WriteI16(std::int16_t v) { WriteU16(static_cast<std::uint16_t>(v)); }
  void WriteU32(std::uint32_t v);
  void WriteI32(std::int32_t v) { WriteU32(static_cast<std::uint32_t>(v)); }
  void WriteCount(std::uint32_t count);
  void WriteString(const std::string& text);
  const std::string& Data() const { return m_data; }

 private:
  std::string m_data;
};
