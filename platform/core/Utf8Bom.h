// The UTF-8 byte-order mark that editors on other systems put at the start of a text file. Readers
// of hand-edited files skip it, so that the first line is read as the user sees it. Pure code; any
// thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace velto {

// 3 when the text starts with the UTF-8 byte-order mark, else 0: the bytes a reader skips, and a
// writer that rewrites the file keeps in front.
inline std::size_t Utf8BomSize(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; }

}  // namespace velto
