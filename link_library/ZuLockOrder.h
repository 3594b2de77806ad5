// The library's locks and their order, outer first:
//   1. a link's m_recvLock (window thread; held across a receive, its decoding pass and callbacks)
//      -- the application's own locks come here, taken inside its callbacks --
//   2. g_linkTableLock (the connection table and the deferred-close table)
//   3. a link's m_sendLock (its send queue; never held while a callback runs)
// Debug builds check on every lock that no lock of a later rank is already held by the thread.
#pragma once

#include <cassert>

enum class ZuLockRank { Receive = 0, Table = 1, Send = 2 };

template <ZuLockRank Rank, typename Mutex>
class CZuOrderedLock {
 public:
  void lock() {
    CheckOrder();
    m_mutex.lock();
    Count(+1);
  }
  bool try_lock() {
    if (!m_mutex.try_lock()) return false;
    Count(+1);
    return true;
  }
  void unlock() {
    Count(-1);
    m_mutex.unlock();
  }

 private:
  static constexpr int kRank = static_cast<int>(Rank);
#ifndef NDEBUG
  static int* Held() {
    static thread_local int held[3] = {0, 0, 0};
    return held;
  }
  static void CheckOrder() {
    for (int later = kRank + 1; later < 3; ++later) assert(Held()[later] == 0 && "lock taken out of order");
  }
  static void Count(int delta) { Held()[kRank] += delta; }
#else
  static void CheckOrder() {}
  static void Count(int) {}
#endif

  Mutex m_mutex;
};
