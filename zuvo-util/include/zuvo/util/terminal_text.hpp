// Text from a daemon, a file or an agent made safe to print on a terminal or to write as one
// log record: control characters become visible escapes, so no escape sequence (clipboard
// writes, window titles, cursor moves, a carriage return that overwrites a line) reaches the
// terminal through a message or a name, and no line break in a name forges a log record.
#pragma once

#include <string>
#include <string_view>

namespace zuvo::util {

// C0 controls other than line feed and tab, DEL, and the C1 controls (U+0080 to U+009F, in
// UTF-8) are written as "\u{XX}"; everything else, invalid UTF-8 bytes included, is kept.
std::string printable(std::string_view text);

// The same for one line: line feeds and tabs are escaped too.
std::string printable_line(std::string_view text);

} // namespace zuvo::util
