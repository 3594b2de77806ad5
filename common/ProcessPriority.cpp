#include "ProcessPriority.h"

#include <atomic>

#include <sys/resource.h>

namespace {

std::atomic<DWORD> g_priorityClass{NORMAL_PRIORITY_CLASS};

}  // namespace

BOOL SetPriorityClass(DWORD priorityClass) {
  int nice = 0;
  switch (priorityClass) {
    case NORMAL_PRIORITY_CLASS: nice = 0; break;
    case ABOVE_NORMAL_PRIORITY_CLASS: nice = -5; break;
    case HIGH_PRIORITY_CLASS: nice = -10; break;
    default: return FALSE;
  }
  // Lowering the nice value needs a privilege an ordinary user lacks; the class still counts.
  (void)::setpriority(PRIO_PROCESS, 0, nice);
  g_priorityClass = priorityClass;
  return TRUE;
}

DWORD GetPriorityClass() { return g_priorityClass; }
