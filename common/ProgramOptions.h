// The two options every program of the system answers before it starts anything: --help (what it
// does and its options) and --version, both on standard output with exit status 0. Called first
// in main(), before a window system, a file or another process is touched.
#pragma once

#include <cstdio>
#include <cstring>

namespace velto {

inline constexpr const char* kProductVersion = "7.0";

// -1 when no argument is --help, -h or --version: the program goes on. Otherwise the usage text
// or the version line is printed and 0 is the exit status to end with.
inline int AnswerHelpOrVersion(int argc, char** argv, const char* program, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s Version %s\n", program, kProductVersion);
      return 0;
    }
  }
  return -1;
}

}  // namespace velto
