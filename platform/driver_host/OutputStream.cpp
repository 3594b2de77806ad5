#include "OutputStream.h"

#include <cstring>

namespace velto::driverhost {

void OutputStream::AppendData(const std::uint8_t* data, std::size_t size) {
  Compact();
  const std::uint8_t* end = data + size;
  while (data < end) {
    const void* hit = std::memchr(data, kEscape, static_cast<std::size_t>(end - data));
    const std::uint8_t* stop = hit ? static_cast<const std::uint8_t*>(hit) : end;
    m_bytes.insert(m_bytes.end(), data, stop);
    if (!hit) break;
    m_bytes.push_back(kEscape);
    m_bytes.push_back(kEscapedData);
    data = stop + 1;
  }
}

void OutputStream::AppendNotice(const std::uint8_t* notice, std::size_t size) {
  Compact();
  m_bytes.push_back(kEscape);
  m_bytes.push_back(kNoticeMark);
  m_bytes.insert(m_bytes.end(), notice, notice + size);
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

}  // namespace velto::driverhost
