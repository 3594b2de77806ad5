/*
 * Tovrasca: the delay-compensation hook of the manager's main window. The manager loads the
 * library on first use from its program folder and calls its two functions (ordinals 1 and 3
 * in the original interface):
 *   EnableDelayHook(1, window) installs the hook on the window, (0, null) removes it;
 *   SetHookDelay(ms) sets the hook's delay, 0 before removal.
 * The manager does not use their results. The hook keeps its state and nothing else on this
 * platform: the virtual ports' read time-out (mode 1) is the compensation that acts here.
 * TovrascaGetState is for tests and diagnostics. Any thread.
 */
#ifndef TOVRASCA_H
#define TOVRASCA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int EnableDelayHook(int32_t enable, void* window);
int SetHookDelay(uint32_t milliseconds);

/* installed: 1 while the hook is installed; window: the hooked window; delay in ms;
 * calls: number of calls of either function since load. */
void TovrascaGetState(int* installed, void** window, uint32_t* delay, uint32_t* calls);

#ifdef __cplusplus
}
#endif

#endif
