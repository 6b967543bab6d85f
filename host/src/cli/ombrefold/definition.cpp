// ombrefold's command line as data: the top-level command with its texts,
// the five subcommands and every argument, plus the --algo and --target
// names and their value parsers.
#include <array>

#include "cli/ombrefold/cli.h"
#include "cli/value_parsers.h"
#include "common/text.h"

namespace ombre {

namespace {

constexpr std::array<std::string_view, 4> ALGO_NAMES = {"stored", "aplib", "lzsa2", "lzma"};
constexpr std::array<std::string_view, CPU_TIERS.size()> TARGET_NAMES = [] {
    std::array<std::string_view, CPU_TIERS.size()> names;
    for (size_t i = 0; i < CPU_TIERS.size(); ++i)
        names[i] = CPU_TIERS[i].name;
    return names;
}();

constexpr std::string_view TOP_LONG_ABOUT =
    "Build self-extracting DOS .EXE archives from files and directories.\n"
    "\n"
    "The output is one .EXE that unpacks itself on real DOS, from the 1981 IBM PC up\n"
    "to a Pentium III. Take the defaults (aPLib compression on the 8086 target) for\n"
    "the most compatible result; that combination runs on any DOS machine. Reach for\n"
    "a different --algo or --target only for a specific need (speed, size, or a known\n"
    "newer CPU).\n"
    "\n"
    "Quick start:\n"
    "  ombrefold pack out.exe files/        pack a directory (recursive) with the defaults\n"
    "\n"
    "Run `ombrefold <COMMAND> --help` for that command's full options.";

// Each example: the command after "  ombrefold ", padded so that every
// description starts in column 61.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> EXAMPLES = {{
    {"pack out.exe README.md src/", "most compatible (aPLib + 8086)"},
    {"pack --algo lzsa2 --target 8086 fast.exe app/", "fastest unpack on a 4.77 MHz 8088"},
    {"pack --algo lzma --target 386 small.exe big/", "smallest archive (386 or newer)"},
    {"pack --no-recurse out.exe topdir/", "top-level files only, no subdirs"},
    {"pack --max-depth 2 out.exe topdir/", "descend at most 2 directory levels"},
    {"inspect out.exe", "peek inside without booting DOS"},
    {"unpack out.exe -d extracted/", "extract on the host"},
}};

constexpr std::string_view PACK_LONG_ABOUT =
    "Build a self-extracting DOS .EXE from the given input files.\n"
    "\n"
    "Directory inputs are walked recursively by default; only regular files are included. "
    "Use --no-recurse to pack only each directory's immediate files, or --max-depth N to "
    "limit how deep the walk goes (find(1) style: 1 = immediate files only). Symlinks are "
    "skipped (whether named as a top-level input or found during the walk). Files extract "
    "into the current directory at runtime regardless of their position in the source tree "
    "(flat extraction); two files with the same basename across different subdirectories "
    "get FAT-style `~N` dedupe suffixes. The output path itself is excluded from the walk "
    "so re-running `pack dir/OUT.EXE dir/` doesn't pack a previous SFX into the new one.";

std::string examples_text()
{
    std::string out = "Examples:";
    for (const auto& [command, description] : EXAMPLES) {
        std::string line = "  ombrefold " + std::string(command);
        line.append(line.size() < 60 ? 60 - line.size() : 1, ' ');
        out += "\n" + line + std::string(description);
    }
    return out;
}

Result<uint64_t, ValueError> parse_name_index(std::string_view raw,
                                              std::span<const std::string_view> names)
{
    if (raw.empty())
        return ValueError{ValueError::Kind::empty, {}};
    if (is_valid_utf8(raw))
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == raw)
                return uint64_t{i};
    return ValueError{ValueError::Kind::not_a_name, {}};
}

Result<uint64_t, ValueError> algo_value(std::string_view raw)
{
    return parse_name_index(raw, ALGO_NAMES);
}

Result<uint64_t, ValueError> target_value(std::string_view raw)
{
    return parse_name_index(raw, TARGET_NAMES);
}

std::vector<std::string> to_strings(std::span<const std::string_view> names)
{
    return {names.begin(), names.end()};
}

ArgDef positional(std::string id, std::string value_name, std::string help,
                  ArgAction action = ArgAction::set)
{
    ArgDef a;
    a.id = std::move(id);
    a.value_name = std::move(value_name);
    a.help = std::move(help);
    a.action = action;
    a.required = true;
    a.parser = parse_path_value;
    return a;
}

ArgDef option(std::string id, std::string long_name, std::string value_name, ValueParser parser,
              std::string help)
{
    ArgDef a;
    a.id = std::move(id);
    a.long_name = std::move(long_name);
    a.value_name = std::move(value_name);
    a.parser = parser;
    a.help = std::move(help);
    return a;
}

ArgDef flag(std::string id, std::string long_name, std::string help)
{
    ArgDef a;
    a.id = std::move(id);
    a.long_name = std::move(long_name);
    a.action = ArgAction::set_true;
    a.help = std::move(help);
    return a;
}

CommandDef pack_command()
{
    CommandDef c;
    c.name = "pack";
    c.about = "Build a self-extracting DOS .EXE from the given input files";
    c.long_about = std::string(PACK_LONG_ABOUT);
    c.args.push_back(positional("output", "OUTPUT", "Path of the .EXE to write"));
    c.args.push_back(positional(
        "inputs", "INPUTS",
        "Input files or directories. Directories are walked recursively for regular files by "
        "default; use --no-recurse or --max-depth to limit how deep the walk goes",
        ArgAction::append));

    ArgDef algo = option(
        "algo", "algo", "ALGO", algo_value,
        "Compression algorithm. Defaults to `aplib`. `stored` is the no-op fallback. `lzma` is "
        "shipped on `--target 386+` for the best ratio. `lzsa2` is shipped on every tier for "
        "the fastest decompression on retro hardware");
    algo.default_value = "aplib";
    algo.possible_values = to_strings(ALGO_NAMES);
    c.args.push_back(std::move(algo));

    ArgDef target =
        option("target", "target", "TARGET", target_value, "CPU target tier for the embedded stub");
    target.default_value = "8086";
    target.possible_values = to_strings(TARGET_NAMES);
    c.args.push_back(std::move(target));

    c.args.push_back(flag("preserve_timestamps", "preserve-timestamps",
                          "Preserve source mtimes instead of zeroing them. Opt-out of the "
                          "default reproducible-build behaviour"));

    ArgDef chunk_size = option(
        "chunk_size", "chunk-size", "CHUNK_SIZE", parse_u64_value,
        "Max uncompressed bytes per chunk. Algorithm-dependent ceiling: aplib \u2264 16384 (the "
        "8086 stub's BSS scratch); stored \u2264 65535 (the per-chunk u16 size field). Default "
        "16384. Today pack reads each input fully into memory before encoding, so this knob "
        "controls archive layout (chunk count, per-chunk framing overhead) and the transient "
        "encode buffer, not peak host RAM; the stub's RAM is bounded by its BSS regardless of "
        "the value here");
    chunk_size.default_value = "16384";
    c.args.push_back(std::move(chunk_size));

    c.args.push_back(option(
        "run_after", "run-after", "RUN_AFTER", parse_text_value,
        "Optional command line invoked via INT 21h/4Bh after the SFX finishes extracting. "
        "Plain DOS argv: 8.3 program name optionally followed by a space and args (e.g. "
        "`\"SETUP.EXE /Q\"`). Typically the program is one of the extracted files; pack "
        "doesn't enforce that, since DOS resolves the name at extract time against the "
        "current directory and PATH. Capped at 127 printable-ASCII bytes (the stub's "
        "RUN_AFTER_BUF cap). Pack also fails if the cumulative archive prefix (25-byte "
        "header + all per-file records, INCLUDING the per-chunk compressed data) exceeds "
        "65535 bytes \u2014 the on-disk `run_after_offset` is a u16, and chunk data is stored "
        "inline with each file's record. In practice this caps the compressed archive at "
        "roughly 64 KiB when `--run-after` is set"));

    ArgDef no_recurse =
        flag("no_recurse", "no-recurse",
             "Don't descend into subdirectories of directory inputs: pack only each directory's "
             "immediate files. Equivalent to `--max-depth 1`. Conflicts with --max-depth");
    no_recurse.conflicts_with = {"max_depth"};
    c.args.push_back(std::move(no_recurse));

    c.args.push_back(
        option("max_depth", "max-depth", "N", parse_u64_value,
               "Maximum directory depth to walk for directory inputs, find(1) style: 1 = a "
               "directory's immediate files only (no subdirectories), 2 = one level of "
               "subdirectories, and so on. Default: unlimited (full recursion). Must be >= 1. "
               "Conflicts with --no-recurse"));
    return c;
}

CommandDef unpack_command()
{
    CommandDef c;
    c.name = "unpack";
    c.about = "Extract a ombrefold SFX on the host (no DOS required)";
    c.args.push_back(positional("input", "INPUT", ""));
    ArgDef dest = option("dest", "dest", "DEST", parse_path_value, "");
    dest.short_name = 'd';
    dest.default_value = ".";
    c.args.push_back(std::move(dest));
    return c;
}

CommandDef inspect_command()
{
    CommandDef c;
    c.name = "inspect";
    c.about = "Print archive metadata (header, file list, sizes)";
    c.args.push_back(positional("input", "INPUT", ""));
    return c;
}

CommandDef plain_command(std::string name, std::string about)
{
    CommandDef c;
    c.name = std::move(name);
    c.about = std::move(about);
    return c;
}

}  // namespace

std::span<const std::string_view> algo_names()
{
    return ALGO_NAMES;
}

std::span<const std::string_view> target_names()
{
    return TARGET_NAMES;
}

std::optional<Algo> parse_algo(std::string_view text)
{
    auto index = algo_value(text);
    if (!index.ok())
        return std::nullopt;
    return static_cast<Algo>(index.value());
}

std::optional<CpuTarget> parse_target(std::string_view text)
{
    auto index = target_value(text);
    if (!index.ok())
        return std::nullopt;
    return CPU_TIERS[index.value()].target;
}

CommandDef build_cli_command()
{
    CommandDef top;
    top.name = "ombrefold";
    top.version = "1.2.0";
    top.about = "Build self-extracting DOS .EXE archives.";
    top.long_about = std::string(TOP_LONG_ABOUT);
    top.after_help = examples_text();
    top.subcommands.push_back(pack_command());
    top.subcommands.push_back(unpack_command());
    top.subcommands.push_back(inspect_command());
    top.subcommands.push_back(
        plain_command("list-targets", "List the CPU target tiers shipped in this build"));
    top.subcommands.push_back(
        plain_command("list-algos", "List the compression algorithms shipped in this build"));
    add_builtin_args(top);
    return top;
}

}  // namespace ombre
