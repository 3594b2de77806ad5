// Lets a test make allocations of one exact size (or all of them) fail with std::bad_alloc on the
// calling thread, to walk the paths that must survive running out of memory. The test program's
// operator new and delete are replaced; other threads and other sizes allocate as usual.
#pragma once

#include <cstddef>

namespace testsupport {

constexpr std::size_t kEveryAllocation = static_cast<std::size_t>(-1);

// From now on every scalar allocation of exactly size bytes on this thread throws (0: none does;
// kEveryAllocation: all of them).
void FailAllocationsOfSize(std::size_t size);
// How many allocations have been refused since the last FailAllocationsOfSize.
int RefusedAllocations();

// Refuses allocations of size for the life of the scope.
class ScopedAllocFailure {
 public:
  explicit ScopedAllocFailure(std::size_t size) { FailAllocationsOfSize(size); }
  ~ScopedAllocFailure() { FailAllocationsOfSize(0); }
  ScopedAllocFailure(const ScopedAllocFailure&) = delete;
  ScopedAllocFailure& operator=(const ScopedAllocFailure&) = delete;
};

}  // namespace testsupport
