// Usage errors: the message of each kind, an optional tip, and the layout
// "error: ...", tip, usage line, and the pointer to --help.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/styled_text.h"

namespace ombre {

struct UsageError {
    StyledText message;  // after "error: "; may hold the possible-values line
    std::optional<StyledText> tip;
};

UsageError unexpected_argument(std::string_view word);
UsageError unrecognized_subcommand(std::string_view word);
UsageError unexpected_value(std::string_view value, std::string_view arg);
UsageError invalid_name(std::string_view value, std::string_view arg,
                        const std::vector<std::string>& names);
UsageError value_required(std::string_view arg, const std::vector<std::string>& names);
UsageError invalid_number(std::string_view value, std::string_view arg, std::string_view reason);
UsageError missing_required(const std::vector<std::string>& args);
UsageError conflicting_arguments(std::string_view arg, std::string_view other);
UsageError used_multiple_times(std::string_view arg);
UsageError invalid_utf8();

// Tips; kind is "value", "argument" or "subcommand".
StyledText similar_exists_tip(std::string_view kind, std::string_view word);
StyledText pass_as_value_tip(std::string_view word);
StyledText remove_double_dash_tip(std::string_view subcommand);

// The whole text, ending in one line feed.
StyledText render_usage_error(const UsageError& error, const StyledText& usage);

}  // namespace ombre
