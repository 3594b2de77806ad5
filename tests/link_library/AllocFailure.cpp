#include "AllocFailure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t t_failSize = 0;
std::atomic<int> g_refused{0};

void* Allocate(std::size_t size) {
  const std::size_t fail = t_failSize;
  if (fail != 0 && (size == fail || fail == testsupport::kEveryAllocation)) {
    g_refused.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

namespace testsupport {
void FailAllocationsOfSize(std::size_t size) {
  g_refused = 0;
  t_failSize = size;
}
int RefusedAllocations() { return g_refused.load(); }
}  // namespace testsupport

// The scalar forms only: array forms and aligned forms stay the runtime's own, each with its own
// matching delete (a sanitizer runtime checks that the pairs match).
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
