// The two options every program of the system answers before it starts anything: --help (what it
// does and its options) and --version, both on standard output with exit status 0; how a
// program refuses a command line it cannot use; and how it reads a number in an option's value.
// Called in main(), before a file or another process is touched.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The exit status of a command line the program cannot use (1 stays for work that failed).
inline constexpr int kCommandLineRefused = 2;

// Refuses a command line: "PROGRAM: why" and the usage text's first line (its "Usage:" line) on
// standard error, nothing on standard output. Returns the exit status to end with.
inline int RefuseCommandLine(const char* program, const std::string& why, const char* usage) {
  const char* end = std::strchr(usage, '\n');
  const int length = static_cast<int>(end ? end - usage : std::strlen(usage));
  std::fprintf(stderr, "%s: %s\n%.*s\n", program, why.c_str(), length, usage);
  return kCommandLineRefused;
}

// Why an argument the program does not take is refused: an option it does not know, or a word
// where it takes none.
inline std::string UnknownArgument(const std::string& argument) {
  if (argument.empty()) return "unexpected empty argument";
  return (argument[0] == '-' ? "unknown option " : "unexpected argument ") + argument;
}

// text as a whole number, as an option's value: decimal, or with base 0 also hexadecimal (0x...)
// and octal (0...), as strtoll reads them. Nothing else may stand in text: strtoll alone would
// take blanks in front, a sign where none is allowed (a minus only where low is negative), trailing
// characters and an empty text as 0. The caller checks the range.
inline bool ReadWholeNumber(const std::string& text, long long low, int base, long long* out) {
  if (text.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (!std::isdigit(first) && !(text[0] == '-' && low < 0)) return false;
  errno = 0;
  char* end = nullptr;
  *out = std::strtoll(text.c_str(), &end, base);
  return errno == 0 && end != text.c_str() && *end == '\0';
}

}  // namespace velto
