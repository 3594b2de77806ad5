// The bytes a link has received and not yet decoded, kept in one contiguous block so that the
// decoder finds escapes with memchr and copies the runs between them whole. Pure code: the link's
// receive lock guards it (window thread).
#pragma once

#include "WinTypes.h"

#include <cstddef>
#include <vector>

class CZuReceiveQueue {
 public:
  // The unread bytes, front first. Appending may move them: take the pointer again after it.
  const BYTE* Data() const { return m_bytes.data() + m_head; }
  std::size_t Size() const { return m_tail - m_head; }
  bool Empty() const { return m_head == m_tail; }

  // Copies count bytes to the back. Throws std::bad_alloc; the queue is then as it was.
  void Append(const BYTE* data, std::size_t count);
  // Room for count bytes at the back, to receive into; Commit keeps the first n of them. Until
  // Commit the room is not part of the queue. Throws std::bad_alloc; the queue is then as it was.
  BYTE* Reserve(std::size_t count);
  void Commit(std::size_t n);
  // Drops n bytes from the front (all of them when n is larger).
  void Consume(std::size_t n);
  void Clear() { m_head = m_tail = 0; }

 private:
  // Storage: m_bytes.size() is the capacity; the unread bytes lie in [m_head, m_tail).
  std::vector<BYTE> m_bytes;
  std::size_t m_head = 0;
  std::size_t m_tail = 0;
};
