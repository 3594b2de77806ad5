// The files the programs keep (settings, device tables, registry hives, looks): one reader and one
// writer for all of them, so that none can block on a FIFO, swallow a device without end, take an
// unreadable file for an absent one, or replace a file it could not read. Any thread; no state.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <sys/types.h>

namespace velto {

// A settings file a user keeps by hand stays far below this; a registry hive with every port too.
constexpr std::size_t kStoredFileBound = std::size_t{8} << 20;

struct StoredRead {
  enum Status {
    Read,        // data holds the whole file
    Absent,      // nothing at the path (a link that leads nowhere counts as nothing)
    Unreadable,  // something is there but is no regular file within the bound, or reading it failed
  };
  Status status = Absent;
  std::string data;
  // Unreadable: why, for the user ("Permission denied", "it is a FIFO, not a file",
  // "it is larger than 8 MiB").
  std::string reason;

  bool ok() const { return status == Read; }
};

// Reads the whole file at path (links followed) without blocking: only a regular file of at most
// bound bytes is read; a FIFO, device, socket or folder is never opened for reading.
StoredRead ReadStoredFile(const std::string& path, std::size_t bound = kStoredFileBound);

// The file a write to path lands in: path itself, or the file its chain of symbolic links leads
// to, so that a link the user made stays a link and its target gets the new content.
std::string StoredWriteTarget(const std::string& path);

// Replaces the file at path (through its links) with data: a temporary file beside the target is
// written, flushed and renamed over it, so a failed write leaves the old file whole. Refuses, and
// leaves everything as it was, when something stands at the target that is no regular file, or
// a file the program cannot read (what it holds would be lost unseen). A replaced file keeps its
// permission bits; a new one gets newFileMode. False with a reason in error on any failure.
bool WriteStoredFile(const std::string& path, const std::string& data, std::string* error = nullptr,
                     mode_t newFileMode = 0600);

// How a writer that keeps a file of its own rules wants it written (the registry's hives).
struct StoredWriteOptions {
  mode_t newFileMode = 0600;
  // False: no fsync before the rename, for a file whose owner flushes it when asked to (a file
  // cut short by a crash must then be one the owner refuses as damaged).
  bool flush = true;
  // When set, the new file gets this modification time before it takes the path's place, so
  // that readers who compare stamps never see it with another.
  const timespec* modified = nullptr;
};
bool WriteStoredFile(const std::string& path, const std::string& data, const StoredWriteOptions& options,
                     std::string* error);

// Keeping a file aside before anything rewrites it. The copy is named path + suffix, or path +
// suffix + ".1", ".2", ... when that is taken: a kept copy never replaces another, however many
// starts keep one. True with the name used in kept; false with a reason in error.
// CopyAside writes data (what was read of the file) to the new name; MoveAside renames the file.
bool CopyAside(const std::string& path, const std::string& suffix, const std::string& data, std::string* kept,
               std::string* error);
bool MoveAside(const std::string& path, const std::string& suffix, std::string* kept, std::string* error);

}  // namespace velto
