// One piece of a link's send queue, and the rule that cuts outgoing bytes into pieces. Pure code:
// the caller holds the link's send lock.
#pragma once

#include "WinTypes.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

class CZuSendChunk {
 public:
  static constexpr int kCapacity = 1000;

  virtual ~CZuSendChunk() = default;

  // Drops the first n bytes (the part already sent); n outside 0..m_nLength changes nothing.
  void RemoveLeft(int n);

  int m_nLength = 0;
  BYTE m_data[kCapacity];
};

using CZuSendQueue = std::deque<std::unique_ptr<CZuSendChunk>>;

// Chunks the socket has sent, kept for the next sends so that a busy link does not allocate and
// free a chunk per 1000 bytes. Holds at most kCapacity chunks; the rest are freed.
class CZuSendChunkPool {
 public:
  static constexpr std::size_t kCapacity = 64;

  // An empty chunk: a kept one, else a new one. Throws std::bad_alloc.
  std::unique_ptr<CZuSendChunk> Take();
  void Give(std::unique_ptr<CZuSendChunk> chunk);
  std::size_t Size() const { return m_spare.size(); }

 private:
  std::vector<std::unique_ptr<CZuSendChunk>> m_spare;
};

// Tops up the last chunk, then cuts the rest into new chunks of at most 1000 bytes, so many small
// sends share chunks; new chunks come from spare when given. Throws std::bad_alloc; the chunks
// appended before stay queued.
void AppendToSendQueue(CZuSendQueue& queue, const BYTE* data, int count, CZuSendChunkPool* spare = nullptr);
// Writes data over the last count bytes of the queue, which holds at least so many.
void OverwriteSendQueueTail(CZuSendQueue& queue, const BYTE* data, int count);
