// Lets a test make allocations of one exact size fail with std::bad_alloc, to walk the paths that
// must survive running out of memory. The test program's operator new and delete are replaced;
// every other allocation goes on as usual. Any thread.
#pragma once

#include <cstddef>

namespace testsupport {

// From now on every scalar allocation of exactly size bytes throws (0: none does).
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
