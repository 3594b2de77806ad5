#include "StoredJournalFile.h"

#include "StoredFileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>

namespace velto::stored {

namespace {

// The journal's first line: what makes a file at its name one of ours.
constexpr const char* kMark = "Velto in-place journal 2\n";
// The first line of the journals that earlier builds wrote: the old bytes alone, without the new
// ones. A cut write such a build left is still taken back.
constexpr const char* kMarkOldBytesOnly = "Velto in-place journal 1\n";
// Room enough for the header's lines, whatever numbers they hold.
constexpr std::size_t kMaxHeader = 256;

// FNV-1a over a, b and c, from h (the sum of what came before them).
std::uint64_t Checksum(const std::string& a, const std::string& b, const std::string& c,
                       std::uint64_t h = 14695981039346656037ull) {
  for (const std::string* part : {&a, &b, &c})
    for (const unsigned char byte : *part) h = (h ^ byte) * 1099511628211ull;
  return h;
}

// The lines before the checksum: the file guarded, the length of its old version and of the new
// one the write brings (newLength null: a journal of an earlier build, which keeps no new one).
std::string HeaderOf(const Guard& g, std::size_t length, const std::size_t* newLength) {
  char text[kMaxHeader];
  if (newLength)
    std::snprintf(text, sizeof text, "%sfile %llu %llu %lld.%09u\nlength %zu\nnew %zu\n", kMark, g.dev, g.ino,
                  g.bornSec, g.bornNsec, length, *newLength);
  else
    std::snprintf(text, sizeof text, "%sfile %llu %llu %lld.%09u\nlength %zu\n", kMarkOldBytesOnly, g.dev, g.ino,
                  g.bornSec, g.bornNsec, length);
  return text;
}

std::string ChecksumLine(std::uint64_t sum) {
  char text[40];
  std::snprintf(text, sizeof text, "checksum %016llx\n\n", static_cast<unsigned long long>(sum));
  return text;
}

// Whether the checksum of header, old and the size bytes at from in fd is sum; the bytes are read
// in pieces, and kept in *data when it is set.
bool SumsTo(int fd, const std::string& header, const std::string& old, std::size_t from, std::size_t size,
            std::string* data, std::uint64_t sum) {
  std::uint64_t h = Checksum(header, old, {});
  std::string piece;
  if (data) data->clear();
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min<std::size_t>(size - done, 64 * 1024);
    if (!ReadAllAt(fd, n, static_cast<off_t>(from + done), &piece)) return false;
    h = Checksum(piece, {}, {}, h);
    if (data) data->append(piece);
    done += n;
  }
  return h == sum;
}

// A journal counts only when its maker could write the file it speaks for: root, the file's owner,
// this program's user, or one the file's permission bits let write it.
bool MadeByAWriter(const struct stat& journal, const struct stat* file) {
  if (journal.st_uid == 0 || journal.st_uid == ::geteuid()) return true;
  if (!file) return false;
  return journal.st_uid == file->st_uid || (file->st_mode & S_IWOTH) ||
         ((file->st_mode & S_IWGRP) && journal.st_gid == file->st_gid);
}

}  // namespace

bool GuardOf(int dirfd, const char* path, int flags, Guard* guard) {
  struct statx sx {};
  if (::statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &sx) != 0) return false;
  guard->dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
  guard->ino = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) {
    guard->bornSec = sx.stx_btime.tv_sec;
    guard->bornNsec = sx.stx_btime.tv_nsec;
  }
  return true;
}

std::string JournalText(const Guard& guard, const std::string& old, const std::string& brought) {
  const std::size_t newLength = brought.size();
  const std::string header = HeaderOf(guard, old.size(), &newLength);
  return header + ChecksumLine(Checksum(header, old, brought)) + old + brought;
}

void LookAt(const std::string& target, const std::string& journal, std::size_t bound, Found* found) {
  found->journal.fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (found->journal.fd < 0) {
    found->state = errno == ENOENT ? Found::None : Found::NotOurs;
    return;
  }
  struct stat held {};
  std::string head;
  found->state = Found::NotOurs;
  if (::fstat(found->journal.fd, &held) != 0 || !S_ISREG(held.st_mode)) return;
  const std::size_t headSize = std::min<std::size_t>(kMaxHeader, static_cast<std::size_t>(held.st_size));
  if (!ReadAllAt(found->journal.fd, headSize, 0, &head)) return;
  const bool withNew = head.compare(0, std::strlen(kMark), kMark) == 0;
  if (!withNew && head.compare(0, std::strlen(kMarkOldBytesOnly), kMarkOldBytesOnly) != 0) return;
  const int fileLook = ::stat(target.c_str(), &found->file);
  const bool fileThere = fileLook == 0 && S_ISREG(found->file.st_mode);
  // A file that cannot be looked at (no rights on a folder) leaves its journal as it stands.
  if (fileLook != 0 && errno != ENOENT) return;
  if (!MadeByAWriter(held, fileThere ? &found->file : nullptr)) return;

  Guard guard, current;
  std::size_t length = 0, newLength = 0;
  unsigned long long sum = 0;
  const bool parsed =
      withNew ? std::sscanf(head.c_str() + std::strlen(kMark), "file %llu %llu %lld.%u\nlength %zu\nnew %zu\n",
                            &guard.dev, &guard.ino, &guard.bornSec, &guard.bornNsec, &length, &newLength) == 6
              : std::sscanf(head.c_str() + std::strlen(kMarkOldBytesOnly), "file %llu %llu %lld.%u\nlength %zu\n",
                            &guard.dev, &guard.ino, &guard.bornSec, &guard.bornNsec, &length) == 5;
  // The header is read back exactly as it is written, or the journal was cut off in it.
  const std::string header = parsed ? HeaderOf(guard, length, withNew ? &newLength : nullptr) : std::string();
  const bool headed = parsed && head.compare(0, header.size(), header) == 0 &&
                      std::sscanf(head.c_str() + header.size(), "checksum %16llx", &sum) == 1 &&
                      head.compare(header.size(), ChecksumLine(sum).size(), ChecksumLine(sum)) == 0;
  const std::size_t dataAt = header.size() + ChecksumLine(sum).size();
  bool whole = headed && static_cast<unsigned long long>(held.st_size) == dataAt + length + newLength &&
               fileThere && GuardOf(AT_FDCWD, target.c_str(), 0, &current) && guard == current;
  found->tooLarge = whole && length > bound;
  found->broughtKnown = withNew && newLength <= bound;
  if (whole && !found->tooLarge)
    whole = ReadAllAt(found->journal.fd, length, static_cast<off_t>(dataAt), &found->old) &&
            SumsTo(found->journal.fd, header, found->old, dataAt + length, newLength,
                   found->broughtKnown ? &found->brought : nullptr, sum);
  found->guardsFile = whole;

  if (::flock(found->journal.fd, LOCK_EX | LOCK_NB) != 0) {
    found->state = Found::Busy;
    return;
  }
  struct stat named {};
  if (::lstat(journal.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    found->state = Found::Moved;
    return;
  }
  found->state = whole ? Found::Whole : Found::Spent;
}

bool LeftByTheCut(const std::string& now, const Found& found) {
  const std::string& old = found.old;
  if (!found.broughtKnown) return now == old;
  const std::string& brought = found.brought;
  if (now.size() < std::min(old.size(), brought.size()) || now.size() > std::max(old.size(), brought.size()))
    return false;
  for (std::size_t i = 0; i < now.size(); ++i)
    if (!(i < old.size() && now[i] == old[i]) && !(i < brought.size() && now[i] == brought[i])) return false;
  return true;
}

}  // namespace velto::stored
