// Two displays of byte strings as text. Host paths are shown lossily: each
// maximal invalid UTF-8 sequence becomes one U+FFFD, as Rust's
// from_utf8_lossy does. Text read from an archive (stored names, the
// run-after command) is escaped instead: whoever crafted the archive must not
// reach the user's terminal with control sequences.
#pragma once

#include <string>
#include <string_view>

namespace ombre {

std::string display_lossy(std::string_view bytes);

// Every byte outside 0x20..0x7E as \xNN (two lower-case hex digits); a
// printable ASCII text comes back unchanged.
std::string display_escaped(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace ombre
