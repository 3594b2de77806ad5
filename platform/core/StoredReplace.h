// The moment a new version of a stored file takes the old one's place (StoredFile.h), and the look
// at what stood there then: a version the program has not seen (other bytes than it last read or
// wrote) is kept aside first, never replaced unseen. Any thread; no state but a test's hook.
#pragma once

#include <string>

#include "StoredFile.h"
#include "StoredTemp.h"

namespace velto::stored {

// Reads what stands at target now and, when it is another version than *options.seen, keeps its
// bytes aside beside path (options.changedSuffix) and names the copy in *options.keptChanged;
// *options.seen is then that version. False, nothing kept, when it cannot be read or kept.
bool KeepIfChanged(const std::string& path, const std::string& target, const StoredWriteOptions& options,
                   std::string* error);

// Puts the named temporary file temp in target's place. Without options.seen by a rename. With it,
// where the file system can, by swapping the two names (RENAME_EXCHANGE): what stood at target is
// then in hand, judged, kept aside when it is another version, and removed; when it can be neither
// read nor kept the swap is undone and the write fails. Elsewhere the look (KeepIfChanged) is made
// just before the rename. temp->name is cleared once it no longer names the new file.
bool TakePlace(const std::string& path, const std::string& target, TempFile* temp, const StoredWriteOptions& options,
               std::string* error);

}  // namespace velto::stored
