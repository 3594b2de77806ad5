// The Run value "VeltoManager" that starts the program with Windows: one rule for reading it (the
// start's automatic Start Transmitting and the main window's auto-run box both use it) and the
// write of the box. Reading opens the key with read access only, so the idle-time update of the box
// never creates or writes anything. Window thread.
#pragma once

#include "Registry.h"

// True when root's Run value is a text (REG_SZ or REG_EXPAND_SZ) of at most 260 bytes that equals
// the running program's full path byte for byte, up to its first zero (a zero at the end is not
// required). A missing key or value is false.
bool RunValueNamesThisProgram(HKEY root);

// Writes the running program's path (at most 259 characters and a zero) as root's Run value, or
// deletes the value. A key that cannot be opened or created is passed over without a message.
void WriteRunValue(HKEY root, bool set);
