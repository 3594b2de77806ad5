// The process-wide objects of Quintaro live in several files but must be built in one order
// before main() (and destroyed in the reverse order after it):
//   1 g_monitorHeap, 2 g_linkRecordMap, 3 g_monitorMapLock, 4 g_monitorMap, 5 theApp,
//   6 g_portTableLock.
// Across files C++ leaves that order open; GCC and Clang fix it with init_priority (values 101 to
// 65535, lower first; objects without one come after all of these).
//   std::unordered_map<int, CPortRecord*> g_linkRecordMap QUINTARO_STATIC_ORDER(2);
#pragma once

#if defined(__GNUC__)
#define QUINTARO_STATIC_ORDER(n) __attribute__((init_priority(1000 + (n))))
#else
#define QUINTARO_STATIC_ORDER(n)
#endif
