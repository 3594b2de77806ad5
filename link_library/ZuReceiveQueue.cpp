#include "ZuReceiveQueue.h"

#include <algorithm>
#include <cstring>

BYTE* CZuReceiveQueue::Reserve(std::size_t count) {
  const std::size_t unread = Size();
  // The bytes left unread at the front (an incomplete command, a few hundred bytes at most in a
  // running link) move down before the block grows, and whenever they are fewer than the bytes
  // already consumed before them, so each byte is moved about once.
  if (m_head > 0 && (m_bytes.size() - m_tail < count || unread <= m_head)) {
    if (unread > 0) std::memmove(m_bytes.data(), m_bytes.data() + m_head, unread);
    m_head = 0;
    m_tail = unread;
  }
  if (m_bytes.size() - m_tail < count) m_bytes.resize(std::max(m_tail + count, 2 * m_bytes.size()));
  return m_bytes.data() + m_tail;
}

void CZuReceiveQueue::Commit(std::size_t n) { m_tail = std::min(m_tail + n, m_bytes.size()); }

void CZuReceiveQueue::Append(const BYTE* data, std::size_t count) {
  if (!data || count == 0) return;
  std::memcpy(Reserve(count), data, count);
  Commit(count);
}

void CZuReceiveQueue::Consume(std::size_t n) {
  m_head += std::min(n, Size());
  // Everything decoded: the next receive starts at the front again, with nothing to move.
  if (m_head == m_tail) m_head = m_tail = 0;
}
