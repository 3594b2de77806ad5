// One file, one role (StoredFile.h): the one table of the files the programs keep side by side,
// each with its rank, and the rule by which a write to one of them never lands in the file of
// another that ranks above it. Every write goes by it; no caller names the others. Any thread; no
// state.
#pragma once

#include <string>

namespace velto::stored {

// Why a write to path may not be made (empty: it may). When path is one of the files the programs
// keep side by side (config.ini, configbak.ini, name.dat, model.dat and Face.ini in the program
// folder; machine.reg, user.reg and hardware.reg in the registry's), every other file of its kind
// in its folder that ranks above it or alongside it is looked at: where the write would land (the
// file itself by device and inode, or for a file not made yet its folder and name) is where that
// one lands too. One of a higher rank keeps its file: the write is refused. Of two of one rank,
// the one that is the file itself (no symbolic link at its name) is written and the other refused;
// when both are (hard links) or neither is (links to a third file), both are refused.
std::string RoleRefusal(const std::string& path);

}  // namespace velto::stored
