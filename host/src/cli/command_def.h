// The declarative form of a command line: commands with their texts, their
// arguments (form, value name, count, default, possible values, value parser,
// conflicts, help) and subcommands. A definition is plain data; the parser
// and the help renderer read it and never change it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ombre {

// Why a value was refused. The parser adds the argument it belongs to.
struct ValueError {
    enum class Kind {
        empty,         // "a value is required for ..."
        not_a_name,    // not among the possible values
        invalid_utf8,  // a text or number that is not UTF-8
        invalid,       // "invalid value ...: {reason}"
    };
    Kind kind;
    std::string reason;
};

// Turns the raw bytes of one value into a number (an integer, or the index
// of a possible value; 0 for paths and texts), or refuses it.
using ValueParser = Result<uint64_t, ValueError> (*)(std::string_view raw);

enum class ArgAction {
    set,       // one value, at most once
    append,    // values collected over every occurrence
    set_true,  // flag, at most once
    help,      // prints help and ends the parse
    version,   // prints the version and ends the parse
};

struct ArgDef {
    std::string id;
    std::string long_name;   // empty for a positional
    char short_name = 0;     // 0 when there is none
    std::string value_name;  // empty for a flag
    ArgAction action = ArgAction::set;
    bool required = false;
    std::string help;
    std::string long_help;  // empty: the long help shows help
    std::optional<std::string> default_value;
    std::vector<std::string> possible_values;
    ValueParser parser = nullptr;
    std::vector<std::string> conflicts_with;  // ids

    bool positional() const { return long_name.empty() && short_name == 0; }
    bool takes_value() const { return !value_name.empty(); }
    bool multiple() const { return action == ArgAction::append; }
    // The form messages use: "--algo <ALGO>", "--no-recurse", "<INPUTS>...".
    std::string display() const;
};

struct CommandDef {
    std::string name;
    std::string version;  // empty: no version flag
    std::string about;
    std::string long_about;  // empty: the long help shows about
    std::string after_help;
    std::vector<ArgDef> args;
    std::vector<CommandDef> subcommands;
    bool is_help_subcommand = false;  // the built-in `help`

    const ArgDef* find_long(std::string_view name) const;
    const ArgDef* find_short(uint32_t code_point) const;
    const ArgDef* find_id(std::string_view id) const;
    const CommandDef* find_subcommand(std::string_view name) const;
    std::vector<const ArgDef*> positionals() const;
    // Whether --help shows more than -h.
    bool has_long_help() const;
};

// Adds what every definition gets from the parser: -h/--help on each command,
// -V/--version where a version is set, and the help subcommand on commands
// that have subcommands. Call once, on the finished definition.
void add_builtin_args(CommandDef& cmd);

}  // namespace ombre
