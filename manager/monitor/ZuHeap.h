// The shared block heap of the traffic monitors: every packet's copy of its bytes comes from here,
// so that the program can tell when no packet data is outstanding. Any thread.
#pragma once

#include "WinTypes.h"

#include <list>
#include <mutex>

class CZuHeap {
 public:
  CZuHeap();
  virtual ~CZuHeap();
  CZuHeap(const CZuHeap&) = delete;
  CZuHeap& operator=(const CZuHeap&) = delete;

  // A new block of size bytes, or null for a size below 1 or when memory is exhausted.
  void* Alloc(int size);
  // TRUE when the block was one of ours and is freed now; FALSE for null or a foreign block,
  // which is left alone.
  BOOL Free(void* block);

  // Manual-reset event, signalled while no block is outstanding.
  HANDLE EmptyEvent() const { return m_hEmptyEvent; }
  std::size_t BlockCount();

 private:
  std::mutex m_lock;          // guards m_blocks; innermost lock of the monitors
  std::list<void*> m_blocks;  // oldest first
  HANDLE m_hEmptyEvent = nullptr;
};
