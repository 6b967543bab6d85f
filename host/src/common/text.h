// Two displays of byte strings as text, both safe to print on a terminal.
// Host paths (and other words the user typed) keep every printable UTF-8
// character, so names in any script read as typed; a file name is chosen by
// whoever made the file, so its control characters and invalid bytes are
// escaped, and a name cannot start a line of its own or steer the terminal.
// Text read from an archive (stored names, the run-after command) is held to
// printable ASCII: anything else is escaped.
#pragma once

#include <string>
#include <string_view>

namespace ombre {

// Valid printable UTF-8 unchanged; every control character (0x00..0x1F,
// 0x7F, and U+0080..U+009F, which a terminal may take as CSI and the like)
// and every byte of an invalid UTF-8 sequence as \xNN (two lower-case hex
// digits, one per byte), as display_escaped writes them.
std::string display_host_text(std::string_view bytes);

// Every byte outside 0x20..0x7E as \xNN (two lower-case hex digits); a
// printable ASCII text comes back unchanged.
std::string display_escaped(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace ombre
