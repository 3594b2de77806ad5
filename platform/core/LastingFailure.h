// Whether a failed read or write of a kept file can pass by waiting: the one rule by which every
// reader and writer chooses between telling a failure once and trying again later. Any thread.
#pragma once

#include <cerrno>

namespace velto {

// False for a cause that passes by itself: no room (ENOSPC, EDQUOT, EFBIG), no descriptor (EMFILE,
// ENFILE), no memory (ENOMEM, ENOBUFS), a call cut short (EINTR, EAGAIN) or an I/O error (EIO).
// True for every other: a state of the file, its folders or the file system that stays until
// someone changes it (no rights, read-only, a link that leads nowhere, a loop of links, something
// that is no file, over the bound), which trying again every second would only meet again.
inline bool LastingFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EINTR:
    case EAGAIN:
    case EIO: return false;
    default: return true;
  }
}

}  // namespace velto
