/*
 * Reads and writes the archive format's values over a byte string. CArchiveReader walks a string
 * it only borrows, keeping a position, and every read goes through Take, which either copies a
 * fixed number of bytes or marks the reader failed. CArchiveWriter appends little-endian bytes to
 * a string of its own. Counts and texts are built on the integer reads and writes, with their
 * escape prefixes. The writer emits only byte texts, never the UTF-16 form the reader accepts.
 */
#include "ArchiveStream.h"

#include <cstring>
#include <string_view>

#include "Utf16.h"

// The failure sticks: once m_failed is set, even a read that would fit is refused, so a caller may
// check Failed once after many reads.
bool CArchiveReader::Take(void* out, std::size_t n) {
  if (m_failed || Remaining() < n) {
    m_failed = true;
    return false;
  }
  std::memcpy(out, m_data.data() + m_pos, n);
  m_pos += n;
  return true;
}

bool CArchiveReader::ReadU8(std::uint8_t& v) { return Take(&v, 1); }

bool CArchiveReader::ReadU16(std::uint16_t& v) {
  std::uint8_t b[2];
  if (!Take(b, 2)) return false;
  v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool CArchiveReader::ReadI16(std::int16_t& v) {
  std::uint16_t u;
  if (!ReadU16(u)) return false;
  v = static_cast<std::int16_t>(u);
  return true;
}

bool CArchiveReader::ReadU32(std::uint32_t& v) {
  std::uint8_t b[4];
  if (!Take(b, 4)) return false;
  v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
      (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return true;
}

bool CArchiveReader::ReadI32(std::int32_t& v) {
  std::uint32_t u;
  if (!ReadU32(u)) return false;
  v = static_cast<std::int32_t>(u);
  return true;
}

// Division rather than count * minEntryBytes keeps the check from overflowing: with 10 bytes left
// and minEntryBytes 4, a count of 2 passes and 3 is refused, since 3 > 10 / 4 = 2. A minEntryBytes
// of 0 skips the check.
bool CArchiveReader::ReadCount(std::uint32_t& count, std::size_t minEntryBytes) {
  std::uint16_t small;
  if (!ReadU16(small)) return false;
  count = small;
  if (small == 0xFFFF && !ReadU32(count)) return false;
  if (minEntryBytes > 0 && count > Remaining() / minEntryBytes) {
    m_failed = true;
    return false;
  }
  return true;
}

// Example: FF FE FF 05 followed by 10 bytes is a UTF-16 text of 5 characters; FF FF FF with 32
// bits after it is a byte text whose length is those 32 bits.
bool CArchiveReader::ReadString(std::string& text) {
  // Length prefix: byte, then 0xFF escapes to 16 bits, 0xFFFF to 32 bits; 0xFFFE before any of
  // them marks a UTF-16 text.
  bool wide = false;
  std::uint32_t length = 0;
  std::uint8_t b;
  if (!ReadU8(b)) return false;
  length = b;
  if (b == 0xFF) {
    std::uint16_t w;
    if (!ReadU16(w)) return false;
    if (w == 0xFFFE) {
      wide = true;
      if (!ReadU8(b)) return false;
      length = b;
      if (b == 0xFF) {
        if (!ReadU16(w)) return false;
        length = w;
      }
    } else {
      length = w;
    }
    if (length == 0xFFFF) {
      std::uint32_t d;
      if (!ReadU32(d)) return false;
      length = d;
    }
  }
  // A wide length counts 16-bit units; it is widened to size_t first, so a 32-bit length does not
  // wrap when doubled.
  std::size_t bytes = wide ? std::size_t(length) * 2 : length;
  if (bytes > Remaining()) {
    m_failed = true;
    return false;
  }
  if (!wide) {
    text.assign(m_data.data() + m_pos, bytes);
    m_pos += bytes;
    return true;
  }
  // A lone surrogate has no character to stand for.
  text = velto::Utf16ToUtf8(std::string_view(m_data).substr(m_pos, bytes), false, velto::LoneSurrogate::Question);
  m_pos += bytes;
  return true;
}

void CArchiveWriter::WriteU8(std::uint8_t v) { m_data += static_cast<char>(v); }

void CArchiveWriter::WriteU16(std::uint16_t v) {
  m_data += static_cast<char>(v & 0xFF);
  m_data += static_cast<char>(v >> 8);
}

void CArchiveWriter::WriteU32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) m_data += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// 0xFFFF itself must take the long form, because the reader treats it as the escape: 65535 is
// written as FF FF FF FF 00 00.
void CArchiveWriter::WriteCount(std::uint32_t count) {
  if (count < 0xFFFF) {
    WriteU16(static_cast<std::uint16_t>(count));
  } else {
    WriteU16(0xFFFF);
    WriteU32(count);
  }
}

void CArchiveWriter::WriteString(const std::string& text) {
  std::size_t n = text.size();
  // 0xFFFE and 0xFFFF cannot go in the 16-bit form, since after FF the reader takes them as the
  // UTF-16 mark and the 32-bit escape; 255 is written as FF FF 00.
  if (n < 0xFF) {
    WriteU8(static_cast<std::uint8_t>(n));
  } else if (n < 0xFFFE) {
    WriteU8(0xFF);
    WriteU16(static_cast<std::uint16_t>(n));
  } else {
    WriteU8(0xFF);
    WriteU16(0xFFFF);
    WriteU32(static_cast<std::uint32_t>(n));
  }
  m_data += text;
}
