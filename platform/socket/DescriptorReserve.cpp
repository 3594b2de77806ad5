#include "DescriptorReserve.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// A descriptor that costs the system nothing but its number: a duplicate of a placeholder, or the
// first one, an event descriptor (no file system needed). -1 when none can be had.
int NewPlaceholder(const std::vector<int>& held) {
  return held.empty() ? ::eventfd(0, EFD_CLOEXEC) : ::fcntl(held.front(), F_DUPFD_CLOEXEC, 0);
}

// What must be free beside the reserve: one descriptor for the next accept and, in a sanitized
// build, the two of the pipe through which its runtime checks that an object is of its type (with
// none to open, it calls a sound object ill-typed and stops the program).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kFreeBeside = 3;
#else
constexpr int kFreeBeside = 1;
#endif

}  // namespace

bool DescriptorReserve::Take(int count) {
  if (m_bHeld) return true;
  while (static_cast<int>(m_fds.size()) < count) {
    const int fd = NewPlaceholder(m_fds);
    if (fd < 0) {
      Release();
      return false;
    }
    m_fds.push_back(fd);
  }
  m_bHeld = true;
  if (RoomBeside()) return true;
  Release();
  return false;
}

bool DescriptorReserve::RoomBeside() const {
  int free[kFreeBeside];
  int opened = 0;
  while (opened < kFreeBeside && (free[opened] = NewPlaceholder(m_fds)) >= 0) ++opened;
  for (int i = 0; i < opened; ++i) ::close(free[i]);
  return opened == kFreeBeside;
}

void DescriptorReserve::Release() {
  for (int fd : m_fds) ::close(fd);
  m_fds.clear();
  m_bHeld = false;
}
