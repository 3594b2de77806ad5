/*
 * Keeps the hook's state behind one mutex: EnableDelayHook and SetHookDelay record it and count
 * each call, and TovrascaGetState copies it out, skipping null pointers. Both setters always
 * return 1, and the window is only stored.
 */
#include "Tovrasca.h"

#include <mutex>

#define TOVRASCA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex g_lock;
int g_installed = 0;
void* g_window = nullptr;
uint32_t g_delay = 0;
uint32_t g_calls = 0;
}  // namespace

TOVRASCA_EXPORT int EnableDelayHook(int32_t enable, void* window) {
  std::lock_guard lock(g_lock);
  ++g_calls;
  if (enable != 0) {
    g_installed = 1;
    g_window = window;
  } else {
    g_installed = 0;
    g_window = nullptr;
  }
  return 1;
}

TOVRASCA_EXPORT int SetHookDelay(uint32_t milliseconds) {
  std::lock_guard lock(g_lock);
  ++g_calls;
  g_delay = milliseconds;
  return 1;
}

TOVRASCA_EXPORT void TovrascaGetState(int* installed, void** window, uint32_t* delay, uint32_t* calls) {
  std::lock_guard lock(g_lock);
  if (installed) *installed = g_installed;
  if (window) *window = g_window;
  if (delay) *delay = g_delay;
  if (calls) *calls = g_calls;
}
