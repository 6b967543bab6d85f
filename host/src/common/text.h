// Lossy display of byte strings: paths and stored names are bytes, not
// necessarily UTF-8, but every message shows them as text. Each maximal
// invalid UTF-8 sequence becomes one U+FFFD, as Rust's from_utf8_lossy does.
#pragma once

#include <string>
#include <string_view>

namespace ombre {

std::string display_lossy(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace ombre
