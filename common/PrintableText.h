// Text from a file the user edits, made fit for one log line. Pure code; any thread.
#pragma once

#include <string>

// A text quoted in a log line (a line of a file, a name), shown so that a reader can find every
// byte of it: \r, \n and \xNN for control bytes and for bytes that are no UTF-8 (another code
// page, a sequence cut short); <U+XXXX> for a character a log pane shows as a blank or as nothing
// (a no-break or other Unicode space, a zero-width or direction character, the byte-order mark).
std::string PrintableText(const std::string& text);
