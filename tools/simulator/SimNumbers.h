// Numbers on velto-sim's command line: a whole number within the option's range, or a message on
// the standard error that names the option (the caller then ends with status 2). Main thread,
// while the options are read.
#pragma once

#include <string>
#include <vector>

namespace velto::sim {

// text as a whole number from low to high: decimal, or with base 0 also hexadecimal (0x...) and
// octal (0...), as strtoul reads them. Nothing else may stand in text: no sign where low is not
// negative, no blank, no trailing character. Otherwise false with
// "velto-sim: OPTION takes a number from LOW to HIGH, not "TEXT"" on the standard error.
bool ParseNumberOption(const char* option, const char* text, long long low, long long high, long long* out,
                       int base = 10);

// A list such as "1", "1,3" or "1-8" (a range counts up) of numbers from low to high, appended to
// out. False with a message naming the option and showing its examples (such as "1, 1,3 or 1-8")
// when an item is not such a number or a range runs downwards.
bool ParseNumberListOption(const char* option, const char* text, long long low, long long high,
                           std::vector<std::size_t>& out, const char* examples);

}  // namespace velto::sim
