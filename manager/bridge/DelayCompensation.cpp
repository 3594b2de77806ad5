/*
 * Switches the delay given to programs that read the virtual ports between off, the driver's
 * read-extend time-out, and a hook in a shared library loaded at run time. The library is opened
 * lazily on first need, with at most one attempt per path; SetTovrascaPath clears that state so
 * the next call tries again. g_bDelayHookActive records whether the hook is enabled. Enabling
 * happens once, and later mode 2 calls only change its delay.
 */
#include "DelayCompensation.h"

#include "BridgeOps.h"
#include "SystemRoot.h"

#include <dlfcn.h>

#include <cstdint>

int g_bDelayHookActive = 0;

namespace {

using EnableDelayHookFn = int (*)(int32_t, void*);
using SetHookDelayFn = int (*)(uint32_t);

std::string g_tovrascaPath;
void* g_hookWindow = nullptr;
void* g_library = nullptr;
EnableDelayHookFn g_enableDelayHook = nullptr;
SetHookDelayFn g_setHookDelay = nullptr;
bool g_loadTried = false;

// Loaded on the first call of either function, by absolute path, never through the search path.
bool LoadTovrasca() {
  // Once both functions have been resolved, later calls return at once. After a failed attempt,
  // the load is not retried until SetTovrascaPath clears g_loadTried.
  if (g_enableDelayHook != nullptr && g_setHookDelay != nullptr) return true;
  if (g_loadTried) return false;
  g_loadTried = true;
  const std::string path = g_tovrascaPath.empty() ? velto::ProgramDir() + "libTovrasca.so" : g_tovrascaPath;
  g_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (g_library == nullptr) return false;
  g_enableDelayHook = reinterpret_cast<EnableDelayHookFn>(dlsym(g_library, "EnableDelayHook"));
  g_setHookDelay = reinterpret_cast<SetHookDelayFn>(dlsym(g_library, "SetHookDelay"));
  if (g_enableDelayHook == nullptr || g_setHookDelay == nullptr) {
    g_enableDelayHook = nullptr;
    g_setHookDelay = nullptr;
    return false;
  }
  return true;
}

void HookOff() {
  if (g_bDelayHookActive != 1) return;
  if (LoadTovrasca()) {
    g_setHookDelay(0);
    g_enableDelayHook(0, nullptr);
  }
  g_bDelayHookActive = 0;
}

}  // namespace

void SetDelayHookWindow(void* window) { g_hookWindow = window; }

void SetTovrascaPath(const std::string& path) {
  g_tovrascaPath = path;
  g_loadTried = false;
  g_enableDelayHook = nullptr;
  g_setHookDelay = nullptr;
}

int ApplyDelayCompensation(int mode, DWORD milliseconds) {
  // A zero delay turns everything off whatever the mode. Modes other than 0, 1 and 2 with a
  // nonzero delay change nothing and still return 1.
  if (mode == 0 || milliseconds == 0) {
    HookOff();
    Driver().SetReadExtendTimeout(0);
  } else if (mode == 1) {
    HookOff();
    Driver().SetReadExtendTimeout(milliseconds);
  } else if (mode == 2) {
    Driver().SetReadExtendTimeout(0);
    // The driver time-out is zeroed so that only the hook adds delay. For example, calling mode 2
    // with 300 and then mode 2 with 500 enables the hook once, and the second call only sets 500.
    if (g_bDelayHookActive == 0 && LoadTovrasca()) {
      g_enableDelayHook(1, g_hookWindow);
      g_bDelayHookActive = 1;
    }
    if (g_bDelayHookActive == 1) g_setHookDelay(milliseconds);
  }
  return 1;
}

int CancelDelayCompensation() {
  Driver().SetReadExtendTimeout(0);
  HookOff();
  return 1;
}
