// The time-outs the tests wait with, by what they wait for. Generous on purpose: CI machines may
// have two cores and run the sanitizer build beside this one, and a wait that succeeds returns at
// once. Speed is measured in bench/, never here.
#pragma once

#include <chrono>

namespace velto_test {

// A program (driver host, simulator) coming up and answering.
inline constexpr std::chrono::seconds kStartTimeout{10};
// A process ending after it was told to, before it is killed.
inline constexpr std::chrono::seconds kStopTimeout{5};
// Data or an event that is already under way (a reply, a notice, a callback).
inline constexpr std::chrono::seconds kEventTimeout{5};
// How often a wait looks again.
inline constexpr std::chrono::milliseconds kPollInterval{10};

}  // namespace velto_test
