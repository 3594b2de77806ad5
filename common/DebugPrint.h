// Diagnostic lines of the libraries (which device was looked at, which request failed): printed to
// standard output only when the environment variable VELTO_DEBUG is set to a value other than
// "0", so that normal runs and scripts show none. Any thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velto {

// Read once per process: the switch is meant for a whole run.
inline bool DebugOutputOn() {
  static const bool on = [] {
    const char* value = std::getenv("VELTO_DEBUG");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
  }();
  return on;
}

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void
DebugPrintf(const char* format, ...) {
  if (!DebugOutputOn()) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

}  // namespace velto
