// What the files the programs keep tell their user of their own accord, which no call's result
// says: a write cut short that a read took back (and a version written since, kept aside first),
// one whose old version is read from its journal because this program may not write it back, a
// registry file that cannot be used or written. The stored-file reader and the registry tell it
// here, so that no reader of a kept file has to remember to; one sink for the whole process, which
// each program points where its user reads (Quintaro's log pane, the test tools' "Message" pane),
// standard error until it does. Any thread.
#pragma once

#include <functional>
#include <string>

namespace velto {

// The sink: called on the thread that tells, with none of the teller's locks held (a sink for a
// window passes the line to the window's thread itself). Null: standard error, after the
// program's name.
void SetStoredFileReport(std::function<void(const std::string& text)> report);

// Tells text through the sink, once for each call.
void TellStoredFile(const std::string& text);

// What this thread tells while it holds a lock the sink must not be called under (the sink may
// post to a window, or read the registry itself) waits: from HoldStoredFileReports until the
// matching ReleaseStoredFileReports, which tells it in order once the outermost hold ends.
void HoldStoredFileReports();
void ReleaseStoredFileReports();

}  // namespace velto
