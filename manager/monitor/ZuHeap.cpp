/*
 * Blocks come from malloc and are recorded in a list under the heap's ranked lock. Free takes a
 * block off that list before releasing it, and a manual-reset event stays signalled exactly while
 * the list is empty.
 */
#include "ZuHeap.h"

#include "WinEvent.h"
#include "LockOrder.h"

#include <algorithm>
#include <cstdlib>

// Manual-reset and created signalled, since a new heap holds no block.
CZuHeap::CZuHeap() : m_hEmptyEvent(CreateEvent(nullptr, TRUE, TRUE, nullptr)) {}

CZuHeap::~CZuHeap() {
  if (m_hEmptyEvent != nullptr) CloseHandle(m_hEmptyEvent);
  RankedLock lock(m_lock, LockRank::Heap);
  for (void* block : m_blocks) std::free(block);
  m_blocks.clear();
}

void* CZuHeap::Alloc(int size) {
  if (size < 1) return nullptr;
  void* block = std::malloc(static_cast<std::size_t>(size));
  if (block == nullptr) return nullptr;
  RankedLock lock(m_lock, LockRank::Heap);
  m_blocks.push_back(block);
  // Set under the lock: a concurrent Alloc and Free must not leave the event telling the
  // opposite of the list.
  ResetEvent(m_hEmptyEvent);
  return block;
}

BOOL CZuHeap::Free(void* block) {
  if (block == nullptr) return FALSE;
  {
    RankedLock lock(m_lock, LockRank::Heap);
    // A pointer Alloc never gave, or one already freed, is not found and is left untouched.
    auto it = std::find(m_blocks.begin(), m_blocks.end(), block);
    if (it == m_blocks.end()) return FALSE;
    m_blocks.erase(it);
    if (m_blocks.empty())
      SetEvent(m_hEmptyEvent);
    else
      ResetEvent(m_hEmptyEvent);
  }
  // Released outside the lock; the block is already off the list, so no other Free can reach it.
  std::free(block);
  return TRUE;
}

std::size_t CZuHeap::BlockCount() {
  RankedLock lock(m_lock, LockRank::Heap);
  return m_blocks.size();
}
