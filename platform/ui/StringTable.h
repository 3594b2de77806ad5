// The string table of a program: texts looked up by number, as the resource string table of the
// original programs. Each program installs its own table once at start (the ids overlap between
// programs with different texts). Window thread; reads after installation are safe from any thread.
#pragma once

#include <QString>
#include <cstddef>

#include "WinTypes.h"

namespace velto::ui {

struct StringEntry {
  UINT id;
  const char* text;  // UTF-8, exactly as the program shows it
};

// Installs the table (the array must outlive every lookup; a static array is meant). Replaces any
// table installed before.
void SetStringTable(const StringEntry* entries, std::size_t count);

template <std::size_t N>
void SetStringTable(const StringEntry (&entries)[N]) {
  SetStringTable(entries, N);
}

// True when the installed table holds the id.
bool HasString(UINT id);

// The text of the id; an empty text when the id is missing or no table is installed.
QString LoadString(UINT id);

}  // namespace velto::ui
