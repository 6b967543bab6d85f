// The parsed command line: one optional CliCommand whose variant names the
// subcommand and holds its values after defaults. Paths are byte strings
// exactly as given (not necessarily UTF-8, not canonicalised).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "archive/archive.h"
#include "archive/cpu_tiers.h"
#include "cli/command_def.h"
#include "cli/parser.h"
#include "common/error.h"

namespace ombre {

struct PackCommand {
    std::string output;
    std::vector<std::string> inputs;
    Algo algo = Algo::aplib;
    CpuTarget target = CpuTarget::i8086;
    bool preserve_timestamps = false;
    uint64_t chunk_size = 16384;
    std::optional<std::string> run_after;
    bool no_recurse = false;
    std::optional<uint64_t> max_depth;
};

struct UnpackCommand {
    std::string input;
    std::string dest = ".";
};

struct InspectCommand {
    std::string input;
};

struct ListTargetsCommand {};
struct ListAlgosCommand {};

using CliCommand =
    std::variant<PackCommand, UnpackCommand, InspectCommand, ListTargetsCommand, ListAlgosCommand>;

struct Cli {
    std::optional<CliCommand> command;
};

// The names of --algo and --target values, in the order the parser tries
// them and lists them: stored, aplib, lzsa2, lzma; CPU_TIERS' names.
std::span<const std::string_view> algo_names();
std::span<const std::string_view> target_names();

// Exact, case-sensitive name matches.
std::optional<Algo> parse_algo(std::string_view text);
std::optional<CpuTarget> parse_target(std::string_view text);

// The whole definition of ombrefold's command line, built fresh on each call.
CommandDef build_cli_command();

// The Cli value of a successful parse of build_cli_command().
Cli cli_from_matches(const Matches& matches);

// The parser accepts --max-depth 0; pack refuses it with this error.
inline ErrorChain max_depth_zero_error()
{
    return ErrorChain::message(
        "--max-depth must be >= 1 (got 0); 1 = a directory's immediate files only");
}

}  // namespace ombre
