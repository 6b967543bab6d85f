// The command-line parser: splits an argument vector against a definition
// into matches, or into the text the process must print and the status it
// must end with (help, version, usage error).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_def.h"
#include "cli/styled_text.h"

namespace ombre {

struct ParsedValue {
    std::string raw;      // the bytes as given (or the default text)
    uint64_t number = 0;  // what the value parser made of them
};

struct MatchedArg {
    std::string id;
    std::vector<ParsedValue> values;
    bool from_default = false;
};

struct Matches {
    std::vector<MatchedArg> args;  // in the order given, defaults after
    std::string subcommand;        // empty when none was given
    std::unique_ptr<Matches> sub;

    const MatchedArg* get(std::string_view id) const;
};

// Help and version go to standard output with status 0; usage errors go to
// standard error with status 2.
struct ParseExit {
    StyledText text;
    bool to_stdout = false;
    int status = 0;
};

using ParseOutcome = std::variant<Matches, ParseExit>;

// argv holds the program path first. The program is named in usage lines by
// the file name of argv[0] when that is a name and valid UTF-8, else by the
// definition's own name.
ParseOutcome parse_command_line(const CommandDef& root, const std::vector<std::string>& argv);

// The name usage lines show for a program started as argv0.
std::string program_name(std::string_view argv0, std::string_view fallback);

}  // namespace ombre
