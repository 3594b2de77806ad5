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
}  // namespace lock_order_detail
#endif

// std::lock_guard with the rank check.
template <class Mutex>
class RankedLock {
 public:
  RankedLock(Mutex& mutex, LockRank rank) : m_mutex(mutex) {
#ifndef NDEBUG
    auto& held = lock_order_detail::Held();
    m_rank = static_cast<int>(rank);
    for (int i = 0; i < held.count && i < 32; ++i) {
      assert(held.ranks[i] <= m_rank && "lock order violated");
      assert(!(m_rank == static_cast<int>(LockRank::MonitorMap) &&
               held.ranks[i] == static_cast<int>(LockRank::PortObject)) &&
             "monitor map taken under a port object's lock");
    }
    if (held.count < 32) held.ranks[held.count] = m_rank;
    ++held.count;
#else
    (void)rank;
#endif
    m_mutex.lock();
  }
  ~RankedLock() {
    m_mutex.unlock();
#ifndef NDEBUG
    // Locks are released in the reverse order of taking (scoped guards).
    auto& held = lock_order_detail::Held();
    if (held.count > 0) --held.count;
#endif
  }
  RankedLock(const RankedLock&) = delete;
  RankedLock& operator=(const RankedLock&) = delete;

 private:
  Mutex& m_mutex;
#ifndef NDEBUG
  int m_rank = 0;
#endif
};
