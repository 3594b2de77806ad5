// Reading and editing the text of an .ini or .inf file by the private-profile rules: "[section]"
// lines, "key=value" lines, ';' comments. A UTF-8 byte-order mark at the start is read past and
// kept in front of a rewritten text. Pure code on strings. Internal to the platform layer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velto::ini {

// The value of the first key of that name in the first section of that name (names compare
// without regard to ASCII case; blanks around names and values dropped; one pair of surrounding
// quotes removed from the value).
std::optional<std::string> GetValue(const std::string& text, const std::string& section, const std::string& key);
std::vector<std::string> Sections(const std::string& text);
// Key names of a section in file order (each name once).
std::vector<std::string> Keys(const std::string& text, const std::string& section);
// Every non-empty, non-comment line of a section, trimmed.
std::vector<std::string> Lines(const std::string& text, const std::string& section);

// Sets a key (value null: deletes it), creating the section at the end when missing.
std::string SetValue(const std::string& text, const std::string& section, const std::string& key, const char* value);
std::string DeleteSection(const std::string& text, const std::string& section);

}  // namespace velto::ini
