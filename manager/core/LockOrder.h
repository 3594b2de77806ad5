// The manager's lock order, checked in debug builds. Outer locks have lower ranks; a thread may
// take a lock only when every lock it holds has a lower or equal rank (equal: the recursive locks
// taken again). The link library's own locks rank between the port objects' locks and the monitor
// map's, and are not tracked here.
//   g_portTableLock 10  ->  CVirtualComManager::m_passLock 15  ->  m_deliveryLock 16  ->  m_lock 20
//   g_portTableLock 10  ->  g_monitorMapLock 30  ->  CVeltoMonitor::m_lock 40  ->  CZuHeap::m_lock 50
// A port object's m_lock (20) is never held while g_monitorMapLock (30) is taken: the flush releases
// it before it records the payload, and the check below enforces that by rank.
#pragma once

#include <cassert>
#include <mutex>

enum class LockRank : int {
  PortTable = 10,
  PortPass = 15,
  PortDelivery = 16,
  PortObject = 20,
  MonitorMap = 30,
  Monitor = 40,
  Heap = 50,
};

#ifndef NDEBUG
namespace lock_order_detail {
// Plain storage: it must outlive the thread's own destructors, which still take locks (the static
// monitor heap is destroyed after the main thread's thread_local objects).
struct HeldLocks {
  int ranks[32];
  int count;
};
inline HeldLocks& Held() {
  thread_local HeldLocks held{};
  return held;
}
inline void Take(int rank) {
  auto& held = Held();
  for (int i = 0; i < held.count && i < 32; ++i) {
    assert(held.ranks[i] <= rank && "lock order violated");
    assert(!(rank == static_cast<int>(LockRank::MonitorMap) && held.ranks[i] == static_cast<int>(LockRank::PortObject)) &&
           "monitor map taken under a port object's lock");
  }
  if (held.count < 32) held.ranks[held.count] = rank;
  ++held.count;
}
// A lock may be let go before one taken after it (a port's lock kept once the table lock that
// found it is let go): the latest entry of its rank goes.
inline void Release(int rank) {
  auto& held = Held();
  if (held.count <= 0) return;
  const int top = held.count < 32 ? held.count : 32;
  for (int i = top - 1; i >= 0; --i) {
    if (held.ranks[i] != rank) continue;
    for (int j = i; j + 1 < top; ++j) held.ranks[j] = held.ranks[j + 1];
    break;
  }
  --held.count;
}
}  // namespace lock_order_detail
#endif

// std::lock_guard with the rank check.
template <class Mutex>
class RankedLock {
 public:
  RankedLock(Mutex& mutex, LockRank rank) : m_mutex(mutex), m_rank(static_cast<int>(rank)) {
#ifndef NDEBUG
    lock_order_detail::Take(m_rank);
#endif
    m_mutex.lock();
  }
  ~RankedLock() {
    m_mutex.unlock();
#ifndef NDEBUG
    lock_order_detail::Release(m_rank);
#endif
  }
  RankedLock(const RankedLock&) = delete;
  RankedLock& operator=(const RankedLock&) = delete;

 private:
  Mutex& m_mutex;
  int m_rank;
};

// std::unique_lock with the rank check: a lock taken while another is held and kept after that
// one is let go, as a port's pass or delivery lock is found under the table lock. Movable; the
// thread that took it lets it go.
template <class Mutex>
class RankedUniqueLock {
 public:
  RankedUniqueLock() = default;
  RankedUniqueLock(Mutex& mutex, LockRank rank) : m_mutex(&mutex), m_rank(static_cast<int>(rank)) {
#ifndef NDEBUG
    lock_order_detail::Take(m_rank);
#endif
    m_mutex->lock();
  }
  RankedUniqueLock(RankedUniqueLock&& other) noexcept : m_mutex(other.m_mutex), m_rank(other.m_rank) {
    other.m_mutex = nullptr;
  }
  RankedUniqueLock& operator=(RankedUniqueLock&& other) noexcept {
    if (this != &other) {
      Unlock();
      m_mutex = other.m_mutex;
      m_rank = other.m_rank;
      other.m_mutex = nullptr;
    }
    return *this;
  }
  ~RankedUniqueLock() { Unlock(); }
  RankedUniqueLock(const RankedUniqueLock&) = delete;
  RankedUniqueLock& operator=(const RankedUniqueLock&) = delete;

 private:
  void Unlock() {
    if (!m_mutex) return;
    m_mutex->unlock();
#ifndef NDEBUG
    lock_order_detail::Release(m_rank);
#endif
    m_mutex = nullptr;
  }

  Mutex* m_mutex = nullptr;
  int m_rank = 0;
};
