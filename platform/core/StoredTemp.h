// The stored-file writer's own temporary files (StoredFile.h): each carries a mark in its name that
// only this writer makes (a fixed word, random letters and a check of both against the file's
// name), is locked from its making until it takes its place or goes, and where the file system
// allows has no name at all until its bytes are whole and flushed. Only such a file, left unlocked
// by a writer that died, is ever cleared. Any thread; no state.
#pragma once

#include <string>
#include <sys/types.h>

namespace velto::stored {

// What a temporary name beside a file holds: a new version on its way (cleared when its writer
// died), or the version that stood at the file before a replace, in the writer's hand while it is
// compared and kept (never cleared: it may be the user's last edit).
enum class TempRole { New, Before };

// A fresh name beside file (a path) for a temporary file of that role.
std::string TempName(const std::string& file, TempRole role);

struct TempFile {
  int fd = -1;
  bool unnamed = false;
  std::string name;  // once it has one
};

// A new temporary file beside file, locked, unnamed where the file system allows (O_TMPFILE), of
// mode 0600. False with errno in *cause.
bool OpenTemp(const std::string& file, TempFile* temp, int* cause);
// Gives an unnamed temporary file its marked name beside file (a named one keeps its own).
bool NameTemp(const std::string& file, TempFile* temp);
// Gives the temporary file one more name, where nothing may stand (EEXIST then): a kept copy
// takes its name only once it is whole.
bool LinkTempAs(const TempFile& temp, const std::string& name);
// Closes the file and removes the name it still has.
void DropTemp(TempFile* temp);

// Clears the temporary files beside file that a writer killed in the middle left: only a regular
// file of this writer's mark for a new version, with no other link, owned by this user or by
// owner (the writer gives its files the owner of the file they replace), that no live writer
// holds locked. Nothing else is touched.
void ClearStaleTemps(const std::string& file, uid_t owner);

}  // namespace velto::stored
