// The generic value parsers: paths (any non-empty bytes), texts (UTF-8,
// possibly empty) and unsigned 64-bit integers (decimal, optional '+').
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/command_def.h"

namespace ombre {

Result<uint64_t, ValueError> parse_path_value(std::string_view raw);
Result<uint64_t, ValueError> parse_text_value(std::string_view raw);
Result<uint64_t, ValueError> parse_u64_value(std::string_view raw);

}  // namespace ombre
