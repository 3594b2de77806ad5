// What the manager's start spends on the account of a config.ini at the size bound it reads
// (4 MiB): the time TakeAccount takes and the heap its account holds, on texts of
//   one-character lines  "x\n" two million times (every line untaken, each with its reason);
//   key lines            "00.11.22.33.44.55+1=5\n" and so on under one [COM Map];
//   UTF-16 key lines     the same lines saved as "Unicode" (UTF-16 LE with its mark).
// Each account is taken in a child process of its own, from a fresh heap as at a start.
// Usage: bench_ini_account [rounds]   (default 5, the median printed)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "IniAccount.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBound = std::size_t{4} << 20;

// Large blocks are mapped apart from the heap's arena: both count.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::string OneCharacterLines() {
  std::string text;
  text.reserve(kBound);
  while (text.size() + 2 <= kBound) text += "x\n";
  return text;
}

std::string KeyLines() {
  std::string text = "[COM Map]\n";
  text.reserve(kBound);
  for (int i = 0;; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "00.11.22.%02X.%02X.%02X+%d=%d\n", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF,
                  i % 255 + 1, i % 256 + 1);
    if (text.size() + std::char_traits<char>::length(line) > kBound) break;
    text += line;
  }
  return text;
}

std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  out.reserve(2 + 2 * ascii.size());
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out.substr(0, kBound);
}

struct Figures {
  double ms = 0;
  double heldMb = 0;
  std::size_t lines = 0;
};

// One account taken in a child process: it starts from a fresh heap, as the manager's start does,
// and no phase reuses the memory an earlier one freed.
Figures TakeInChild(const std::string& text) {
  int fds[2];
  Figures figures;
  if (pipe(fds) != 0) return figures;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const std::size_t before = HeapInUse();
    const auto start = Clock::now();
    const velto::ini::Account account = velto::ini::TakeAccount(text);
    Figures f;
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.heldMb = static_cast<double>(HeapInUse() - before) / 1e6;
    f.lines = account.lines.size();
    const bool sent = write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  if (read(fds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures = Figures();
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return figures;
}

void Measure(const char* what, const std::string& text, int rounds) {
  std::vector<double> ms;
  Figures last;
  for (int i = 0; i < rounds; ++i) {
    last = TakeInChild(text);
    ms.push_back(last.ms);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-22s %8zu lines  %8.1f ms  %7.1f MB held\n", what, last.lines, ms[ms.size() / 2], last.heldMb);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("TakeAccount on 4 MiB texts, median of %d\n", rounds);
  Measure("one-character lines", OneCharacterLines(), rounds);
  Measure("key lines", KeyLines(), rounds);
  Measure("UTF-16 LE key lines", Utf16Le(KeyLines()), rounds);
  return 0;
}
