/*
 * Reads velto-sim's numeric command-line values, either one whole number or a comma list of
 * numbers and ranges, each within the option's bounds. velto::ReadWholeNumber decides whether the
 * text reads as a number, and the bounds are checked here afterwards. Any failure prints one
 * message on the standard error that names the option, and the function returns false.
 */
#include "SimNumbers.h"

#include <cstdio>

#include "ProgramOptions.h"

namespace velto::sim {

namespace {

// Always returns false, so that a caller can write "return Refuse(...)" on any failing path.
bool Refuse(const char* option, const char* text, long long low, long long high) {
  std::fprintf(stderr, "velto-sim: %s takes a number from %lld to %lld, not \"%s\"\n", option, low, high, text);
  return false;
}

}  // namespace

bool ParseNumberOption(const char* option, const char* text, long long low, long long high, long long* out, int base) {
  long long value = 0;
  // A number that reads but lies outside low..high is refused with the same message as text that
  // does not read at all.
  if (!velto::ReadWholeNumber(text, low, base, &value) || value < low || value > high)
    return Refuse(option, text, low, high);
  *out = value;
  return true;
}

bool ParseNumberListOption(const char* option, const char* text, long long low, long long high,
                           std::vector<std::size_t>& out, const char* examples) {
  const std::string s = text;
  std::vector<std::size_t> items;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = s.find(',', pos);
    const std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // The search for a range dash starts at index 1, so a leading minus belongs to the first
    // number: "-3" is one number, while "2-5" is the range 2 to 5.
    const std::size_t dash = item.find('-', 1);
    long long a = 0, b = 0;
    bool read = false;
    if (dash == std::string::npos) {
      read = velto::ReadWholeNumber(item, low, 10, &a);
      b = a;
    } else {
      read = velto::ReadWholeNumber(item.substr(0, dash), low, 10, &a) &&
             velto::ReadWholeNumber(item.substr(dash + 1), low, 10, &b);
    }
    // Each end is checked before the range is counted out, so "1-4000000000" costs nothing.
    if (!read || a < low || a > high || b < low || b > high || a > b) {
      std::fprintf(stderr, "velto-sim: %s takes numbers from %lld to %lld (as %s), not \"%s\"\n", option, low, high,
                   examples, text);
      return false;
    }
    // A single number has a equal to b, so this loop pushes that number once.
    for (long long v = a; v <= b; ++v) items.push_back(static_cast<std::size_t>(v));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // Items are collected first and appended only after every item has passed, so a failing list
  // leaves out exactly as it was.
  out.insert(out.end(), items.begin(), items.end());
  return true;
}

}  // namespace velto::sim
