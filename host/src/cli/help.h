// Help texts and usage lines rendered from a definition.
#pragma once

#include <string_view>

#include "cli/command_def.h"
#include "cli/styled_text.h"

namespace ombre {

// The usage line after "Usage: ", e.g. "ombrefold pack [OPTIONS] <OUTPUT>
// <INPUTS>...". usage_name is the program name plus the subcommand path.
StyledText usage_line(const CommandDef& cmd, std::string_view usage_name);

// The short (-h) or long (--help) help of cmd, ending in one line feed.
// Long help is shown only when the command has one.
StyledText render_help(const CommandDef& cmd, std::string_view usage_name, bool long_help);

}  // namespace ombre
