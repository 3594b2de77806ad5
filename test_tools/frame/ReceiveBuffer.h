// The receive rule of the test tools' UDP and serial views: one read is kept in a fixed buffer;
// a read longer than the buffer leaves its last bytes, a read that would run past the end starts
// the buffer again. Pure code; the caller's thread.
#pragma once

#include "WinTypes.h"

// Stores n bytes into buffer (capacity bytes, length in use); returns the new length.
inline int StoreKeepingLast(BYTE* buffer, int capacity, int length, const BYTE* data, int n) {
  if (!data || n <= 0) return length;
  if (n > capacity) {
    for (int i = 0; i < capacity; ++i) buffer[i] = data[n - capacity + i];
    return capacity;
  }
  if (length + n > capacity) length = 0;
  for (int i = 0; i < n; ++i) buffer[length + i] = data[i];
  return length + n;
}
