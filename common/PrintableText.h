// Text from a file the user edits, made fit for one log line. Pure code; any thread.
#pragma once

#include <string>

// Control bytes shown as \r, \n or \xNN, and so is a UTF-8 byte-order mark, which no log pane
// shows.
std::string PrintableText(const std::string& text);
