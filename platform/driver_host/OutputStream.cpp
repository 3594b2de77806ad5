#include "OutputStream.h"

#include <algorithm>
#include <cstring>

#include "EscapedRun.h"

namespace velto::driverhost {

void OutputStream::AppendData(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  Compact();
  // Room for the worst case (every byte an escape), then cut back to what was written.
  const std::size_t at = m_bytes.size();
  m_bytes.resize(at + 2 * size);
  const BYTE* end = EncodeEscapedRun(data, data + size, m_bytes.data() + at);
  m_bytes.resize(static_cast<std::size_t>(end - m_bytes.data()));
}

void OutputStream::AppendNotice(const std::uint8_t* notice, std::size_t size) {
  Compact();
  m_bytes.push_back(kEscape);
  m_bytes.push_back(kNoticeMark);
  m_bytes.insert(m_bytes.end(), notice, notice + size);
}

void OutputStream::Unread(const std::uint8_t* stream, std::size_t size) {
  if (size == 0) return;
  if (m_head >= size) {
    m_head -= size;
    std::memcpy(m_bytes.data() + m_head, stream, size);
    return;
  }
  m_bytes.insert(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head), stream, stream + size);
}

std::size_t OutputStream::Read(std::uint8_t* out, std::size_t max) {
  std::size_t n = Size() < max ? Size() : max;
  if (n) std::memcpy(out, m_bytes.data() + m_head, n);
  Consume(n);
  return n;
}

void OutputStream::Consume(std::size_t n) {
  m_head += n < Size() ? n : Size();
  if (m_head == m_bytes.size()) {
    m_bytes.clear();
    m_head = 0;
  }
}

// Read bytes are dropped lazily, once they outweigh what is left, so a read costs no move.
void OutputStream::Compact() {
  if (m_head > 0 && m_head >= Size()) {
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
    m_head = 0;
  }
}

void StreamUnits::Pass(const std::uint8_t* stream, std::size_t size) {
  const std::uint8_t* end = stream + size;
  while (stream < end) {
    if (m_left > 0) {
      const std::size_t n = std::min<std::size_t>(m_left, static_cast<std::size_t>(end - stream));
      m_left -= n;
      stream += n;
    } else if (m_escape) {
      // FA 00 ends here; only a notice has more. No coder of ours makes another kind.
      m_escape = false;
      if (*stream++ == kNoticeMark) m_left = m_noticeSize;
    } else {
      // Data bytes are units of their own: only an escape opens a longer one.
      const void* escape = std::memchr(stream, kEscape, static_cast<std::size_t>(end - stream));
      if (!escape) return;
      stream = static_cast<const std::uint8_t*>(escape) + 1;
      m_escape = true;
    }
  }
}

}  // namespace velto::driverhost
