// Starting the Windows 98/Me set-up program of the driver as the shell's "open" would: the
// program runs on its own, the caller does not wait for it. Calling thread.
#pragma once

#include <cstdint>

namespace pivenna {

// Starts file (a program, or a script with "#!") in directory, with the caller's environment.
// Returns a value above 32 when it started, else an error code of 32 or less
// (2 file not found, 5 access denied, 31 any other failure), as the shell does.
std::intptr_t ShellOpen(const char* file, const char* directory);

}  // namespace pivenna
