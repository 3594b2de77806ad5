/*
 * Holds a link's outgoing bytes as a deque of 1000-byte chunks. An append tops up the last chunk
 * before adding new ones, and new chunks come from a pool of at most 64 kept chunks when one is
 * passed. RemoveLeft shifts the rest of a chunk to its front, and OverwriteSendQueueTail rewrites
 * bytes already queued, from the last chunk backwards.
 */
#include "ZuSendChunk.h"

#include <algorithm>
#include <cstring>

void CZuSendChunk::RemoveLeft(int n) {
  if (n < 0 || n > m_nLength) return;
  std::memmove(m_data, m_data + n, static_cast<size_t>(m_nLength - n));
  m_nLength -= n;
}

std::unique_ptr<CZuSendChunk> CZuSendChunkPool::Take() {
  if (m_spare.empty()) return std::make_unique<CZuSendChunk>();
  std::unique_ptr<CZuSendChunk> chunk = std::move(m_spare.back());
  m_spare.pop_back();
  // A kept chunk still carries its old length; zeroing it is what makes the chunk empty.
  chunk->m_nLength = 0;
  return chunk;
}

void CZuSendChunkPool::Give(std::unique_ptr<CZuSendChunk> chunk) {
  if (!chunk || m_spare.size() >= kCapacity) return;
  // Reserved at once, so that keeping a chunk never allocates (and never throws) on the send path.
  if (m_spare.capacity() < kCapacity) {
    try {
      m_spare.reserve(kCapacity);
    } catch (...) {
      return;
    }
  }
  m_spare.push_back(std::move(chunk));
}

void AppendToSendQueue(CZuSendQueue& queue, const BYTE* data, int count, CZuSendChunkPool* spare) {
  if (!data || count <= 0) return;
  if (!queue.empty() && queue.back()->m_nLength < CZuSendChunk::kCapacity) {
    CZuSendChunk& last = *queue.back();
    // Example: with 990 bytes in the last chunk and a count of 25, n is 10 here, and the loop
    // below then adds one new chunk of 15.
    const int n = std::min(count, CZuSendChunk::kCapacity - last.m_nLength);
    std::memcpy(last.m_data + last.m_nLength, data, static_cast<size_t>(n));
    last.m_nLength += n;
    data += n;
    count -= n;
  }
  while (count > 0) {
    std::unique_ptr<CZuSendChunk> chunk = spare ? spare->Take() : std::make_unique<CZuSendChunk>();
    const int n = std::min(count, CZuSendChunk::kCapacity);
    std::memcpy(chunk->m_data, data, static_cast<size_t>(n));
    chunk->m_nLength = n;
    queue.push_back(std::move(chunk));
    data += n;
    count -= n;
  }
}

void OverwriteSendQueueTail(CZuSendQueue& queue, const BYTE* data, int count) {
  // From the back: the bytes may span the last chunks.
  for (auto chunk = queue.rbegin(); chunk != queue.rend() && count > 0; ++chunk) {
    const int n = std::min(count, (*chunk)->m_nLength);
    // Example: with a count of 1200 and a last chunk 300 long, its 300 bytes take data[900..1200),
    // and the other 900 go to the end of the chunk before.
    std::memcpy((*chunk)->m_data + (*chunk)->m_nLength - n, data + count - n, static_cast<size_t>(n));
    count -= n;
  }
}
