// While it lives, no file this process (or a process it starts then) writes grows beyond a few
// bytes, as on a full disk: a write fails for root too, where a read-only folder would not stop
// it. With room 0 not one byte fits, as on a disk full to its last block. Test thread only.
#pragma once

#include <csignal>

#include <sys/resource.h>

namespace velto_test {

class ScopedFullDisk {
 public:
  explicit ScopedFullDisk(rlim_t room = 8) {
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    const rlimit tiny{room, m_old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  }
  ~ScopedFullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }
  ScopedFullDisk(const ScopedFullDisk&) = delete;
  ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int) = nullptr;
};

}  // namespace velto_test
