// One piece of a link's send queue, and the rule that cuts outgoing bytes into pieces. Pure code:
// the caller holds the link's send lock.
#pragma once

#include "WinTypes.h"

#include <deque>
#include <memory>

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

// Tops up the last chunk, then cuts the rest into new chunks of at most 1000 bytes, so many small
// sends share chunks. Throws std::bad_alloc; the chunks appended before stay queued.
void AppendToSendQueue(CZuSendQueue& queue, const BYTE* data, int count);
