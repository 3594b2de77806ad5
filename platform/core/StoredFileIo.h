// What every part of the stored-file reader and writer (StoredFile.h) shares: a whole write and a
// whole read at a descriptor, a failure told with its errno kept, the folder and name of a path,
// and the digest by which two versions of equal bytes are one version. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "StoredFile.h"

namespace velto::stored {

std::string SystemReason(int error);

// errno is left as the cause, for callers that map it to an error code of their own.
bool Fail(std::string* error, const std::string& why, int cause);

// Writes data from byte from on, at the same place in the file, whatever the descriptor's offset
// (from 0: the whole of data from the file's start).
bool WriteAllAt(int fd, const std::string& data, std::size_t from = 0);

// Reads size bytes at from, whatever the descriptor's offset; false with errno (EIO: the file is
// shorter).
bool ReadAllAt(int fd, std::size_t size, off_t from, std::string* data);

std::string FolderOf(const std::string& path);
std::string BaseOf(const std::string& path);

// A 64-bit digest of bytes (not a cryptographic one: it tells an edit from an unchanged file, and
// no one gains by making two texts of theirs collide).
std::uint64_t DigestOf(std::string_view bytes);

// The file at path as it stands, by ReadStoredFile's rules but with no look at a journal beside
// it: for a file the writer holds in hand under a name of its own (a version it swapped out), which
// no write in place can be at and which it may hold locked itself.
StoredRead ReadFileAsItStands(const std::string& path, StoredKind kind);

}  // namespace velto::stored
