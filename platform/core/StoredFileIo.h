// What every part of the stored-file reader and writer (StoredFile.h) shares: a whole write at a
// descriptor, a failure told with its errno kept, the folder and name of a path, and the digest by
// which two versions of equal bytes are one version. Any thread; no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velto::stored {

std::string SystemReason(int error);

// errno is left as the cause, for callers that map it to an error code of their own.
bool Fail(std::string* error, const std::string& why, int cause);

// Writes data from the file's start, whatever the descriptor's offset.
bool WriteAllAt(int fd, const std::string& data);

std::string FolderOf(const std::string& path);
std::string BaseOf(const std::string& path);

// A 64-bit digest of bytes (not a cryptographic one: it tells an edit from an unchanged file, and
// no one gains by making two texts of theirs collide).
std::uint64_t DigestOf(std::string_view bytes);

}  // namespace velto::stored
