// The command line as the user meets it: the built binary is run and its
// exit status, standard output and standard error compared byte for byte.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "expected_help.h"
#include "support/run_binary.h"
#include "support/scratch_dir.h"

namespace ombre {
namespace {

using test::run_ombrefold;
using test::RunResult;
using test::RunSetup;

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

// The end every usage error shares: the usage line and the pointer to --help.
std::string tail(const std::string& usage)
{
    return "\n\nUsage: " + usage + "\n\nFor more information, try '--help'.\n";
}

const std::string TOP = "ombrefold [COMMAND]";
const std::string PACK = "ombrefold pack [OPTIONS] <OUTPUT> <INPUTS>...";
const std::string UNPACK = "ombrefold unpack [OPTIONS] <INPUT>";
const std::string INSPECT = "ombrefold inspect <INPUT>";
const std::string ALGOS = "[possible values: stored, aplib, lzsa2, lzma]";
const std::string TARGETS = "[possible values: 8086, 286, 386, 486, pentium, pentium-mmx, p2, p3]";

std::string show(const Args& args)
{
    std::string s;
    for (const std::string& a : args)
        s += "[" + a + "]";
    return s;
}

struct TextCase {
    Args args;
    std::string out;
};

TEST(CommandLine, HelpAndVersionTextsGoToStdoutWithStatusZero)
{
    const TextCase cases[] = {
        {{"-h"}, TOP_SHORT_HELP},
        {{"--help"}, TOP_LONG_HELP},
        {{}, TOP_LONG_HELP},
        {{"help"}, TOP_LONG_HELP},
        {{"pack", "-h"}, PACK_SHORT_HELP},
        {{"pack", "--help"}, PACK_LONG_HELP},
        {{"help", "pack"}, PACK_LONG_HELP},
        {{"pack", "out.exe", "--algo", "lzma", "-h"}, PACK_SHORT_HELP},
        {{"unpack", "-h"}, UNPACK_HELP},
        {{"unpack", "--help"}, UNPACK_HELP},
        {{"inspect", "-h"}, INSPECT_HELP},
        {{"help", "inspect"}, INSPECT_HELP},
        {{"list-targets", "--help"}, LIST_TARGETS_HELP},
        {{"list-algos", "-h"}, LIST_ALGOS_HELP},
        {{"help", "help"}, HELP_SUBCOMMAND_HELP},
        {{"-V"}, "ombrefold 1.2.0\n"},
        {{"--version"}, "ombrefold 1.2.0\n"},
        {{"-h", "pack"}, TOP_SHORT_HELP},
    };
    for (const TextCase& c : cases) {
        const RunResult r = run_ombrefold(c.args);
        EXPECT_EQ(r.status, 0) << show(c.args);
        EXPECT_EQ(r.out, c.out) << show(c.args);
        EXPECT_EQ(r.err, "") << show(c.args);
    }
}

TEST(CommandLine, ListsAreExactAndComplete)
{
    const TextCase cases[] = {
        {{"list-targets"},
         "8086         shipped (default)\n"
         "286          shipped\n"
         "386          shipped (perf gate pending; see tests/benchmarks/results.md)\n"
         "486          shipped\n"
         "pentium      shipped (perf gate pending; see tests/benchmarks/results.md)\n"
         "pentium-mmx  shipped (MMX 8-byte block copy in depacker)\n"
         "p2           shipped (P6 codegen + MMX depacker)\n"
         "p3           shipped (P6 codegen + MMX depacker; SSE depacker variant deferred)\n"},
        {{"list-algos"},
         "aplib        shipped (default; via vendored apultra)\n"
         "stored       shipped (fallback / no-op baseline)\n"
         "lzma         shipped (best ratio; --target 386+ only)\n"
         "lzsa2        shipped (fast decompression; via vendored lzsa)\n"},
    };
    for (const TextCase& c : cases) {
        const RunResult r = run_ombrefold(c.args);
        EXPECT_EQ(r.status, 0) << show(c.args);
        EXPECT_EQ(r.out, c.out) << show(c.args);
        EXPECT_EQ(r.err, "") << show(c.args);
    }
}

struct ErrorCase {
    const char* fault;  // what a wrong answer here would mean
    Args args;
    std::string err;
};

TEST(CommandLine, UsageErrorsGoToStderrWithStatusTwo)
{
    const ErrorCase cases[] = {
        {"subcommand tip missing",
         {"pakc"},
         "error: unrecognized subcommand 'pakc'\n\n  tip: a similar subcommand exists: 'pack'" +
             tail(TOP)},
        {"tip for a word near no subcommand",
         {"frobnicate"},
         "error: unrecognized subcommand 'frobnicate'" + tail(TOP)},
        {"help accepted an unknown word",
         {"help", "bogus"},
         "error: unrecognized subcommand 'bogus'" + tail(TOP)},
        {"help looked past a command without subcommands",
         {"help", "pack", "extra"},
         "error: unrecognized subcommand 'extra'" + tail(PACK)},
        {"unknown top-level option",
         {"--bogus"},
         "error: unexpected argument '--bogus' found" + tail(TOP)},
        {"version flag leaked into pack",
         {"pack", "-V"},
         "error: unexpected argument '-V' found\n\n  tip: to pass '-V' as a value, use '-- -V'" +
             tail(PACK)},
        {"no '--' tip where nothing takes values",
         {"list-algos", "-V"},
         "error: unexpected argument '-V' found" + tail("ombrefold list-algos")},
        {"argument tip missing",
         {"pack", "--alog=lzma", "o", "i"},
         "error: unexpected argument '--alog' found\n\n  tip: a similar argument exists: '--algo'" +
             tail(PACK)},
        {"a dash-named input taken as a value",
         {"pack", "out.exe", "-dash.txt"},
         "error: unexpected argument '-d' found\n\n  tip: to pass '-d' as a value, use '-- -d'" +
             tail(PACK)},
        {"extra positional accepted",
         {"inspect", "a", "b"},
         "error: unexpected argument 'b' found" + tail(INSPECT)},
        {"extra word after a list",
         {"list-targets", "x"},
         "error: unexpected argument 'x' found" + tail("ombrefold list-targets")},
        {"upper case matched or tipped",
         {"pack", "--algo", "LZMA", "o", "i"},
         "error: invalid value 'LZMA' for '--algo <ALGO>'\n  " + ALGOS + tail(PACK)},
        {"value tip missing",
         {"pack", "--algo", "aplb", "o", "i"},
         "error: invalid value 'aplb' for '--algo <ALGO>'\n  " + ALGOS +
             "\n\n  tip: a similar value exists: 'aplib'" + tail(PACK)},
        {"P3 tipped below the threshold",
         {"pack", "--target=P3", "o", "i"},
         "error: invalid value 'P3' for '--target <TARGET>'\n  " + TARGETS + tail(PACK)},
        {"case-sensitive score lost the tip",
         {"pack", "o", "i", "--target", "Pentium"},
         "error: invalid value 'Pentium' for '--target <TARGET>'\n  " + TARGETS +
             "\n\n  tip: a similar value exists: 'pentium'" + tail(PACK)},
        {"invalid bytes shown escaped",
         {"pack", "--algo", "a\xff", "o", "i"},
         "error: invalid value 'a\\xff' for '--algo <ALGO>'\n  " + ALGOS + tail(PACK)},
        {"control bytes shown escaped, not as a line of their own",
         {"pack", "--algo", "a\nError: forged", "o", "i"},
         "error: invalid value 'a\\x0aError: forged' for '--algo <ALGO>'\n  " + ALGOS + tail(PACK)},
        {"empty name accepted",
         {"pack", "--algo=", "o", "i"},
         "error: a value is required for '--algo <ALGO>' but none was supplied\n  " + ALGOS +
             tail(PACK)},
        {"option at the end without value",
         {"pack", "o", "i", "--target"},
         "error: a value is required for '--target <TARGET>' but none was supplied\n  " + TARGETS +
             tail(PACK)},
        {"option took the next option as its value",
         {"pack", "--run-after", "--algo", "lzma", "o", "i"},
         "error: a value is required for '--run-after <RUN_AFTER>' but none was supplied" +
             tail(PACK)},
        {"empty destination accepted",
         {"unpack", "in.exe", "-d", ""},
         "error: a value is required for '--dest <DEST>' but none was supplied" + tail(UNPACK)},
        {"empty positional path accepted",
         {"pack", "", "i"},
         "error: a value is required for '<OUTPUT>' but none was supplied" + tail(PACK)},
        {"empty integer",
         {"pack", "--chunk-size=", "o", "i"},
         "error: invalid value '' for '--chunk-size <CHUNK_SIZE>': cannot parse integer from empty "
         "string" +
             tail(PACK)},
        {"minus sign accepted",
         {"pack", "--chunk-size=-1", "o", "i"},
         "error: invalid value '-1' for '--chunk-size <CHUNK_SIZE>': invalid digit found in "
         "string" +
             tail(PACK)},
        {"lone plus accepted",
         {"pack", "--max-depth", "+", "o", "i"},
         "error: invalid value '+' for '--max-depth <N>': invalid digit found in string" +
             tail(PACK)},
        {"spaces trimmed",
         {"pack", "--max-depth", " 1", "o", "i"},
         "error: invalid value ' 1' for '--max-depth <N>': invalid digit found in string" +
             tail(PACK)},
        {"overflow wrapped",
         {"pack", "--max-depth", "18446744073709551616", "o", "i"},
         "error: invalid value '18446744073709551616' for '--max-depth <N>': number too large to "
         "fit in "
         "target type" +
             tail(PACK)},
        {"non-UTF-8 integer",
         {"pack", "--chunk-size=1\xff", "o", "i"},
         "error: invalid UTF-8 was detected in one or more arguments" + tail(PACK)},
        {"non-UTF-8 run-after",
         {"pack", "--run-after", "\xc3", "o", "i"},
         "error: invalid UTF-8 was detected in one or more arguments" + tail(PACK)},
        {"both positionals missing",
         {"pack"},
         "error: the following required arguments were not provided:\n  <OUTPUT>\n  <INPUTS>..." +
             tail(PACK)},
        {"inputs missing",
         {"pack", "out.exe"},
         "error: the following required arguments were not provided:\n  <INPUTS>..." + tail(PACK)},
        {"unpack input missing",
         {"unpack", "-d", "x"},
         "error: the following required arguments were not provided:\n  <INPUT>" + tail(UNPACK)},
        {"conflict missed",
         {"pack", "--no-recurse", "o", "i", "--max-depth", "2"},
         "error: the argument '--no-recurse' cannot be used with '--max-depth <N>'" + tail(PACK)},
        {"conflict missed in reverse order",
         {"pack", "--max-depth=0", "--no-recurse", "o", "i"},
         "error: the argument '--max-depth <N>' cannot be used with '--no-recurse'" + tail(PACK)},
        {"flag repeated",
         {"pack", "--no-recurse", "--no-recurse", "o", "i"},
         "error: the argument '--no-recurse' cannot be used multiple times" + tail(PACK)},
        {"option repeated",
         {"pack", "--algo", "lzma", "o", "i", "--algo=stored"},
         "error: the argument '--algo <ALGO>' cannot be used multiple times" + tail(PACK)},
        {"flag took a value",
         {"pack", "--no-recurse=yes", "o", "i"},
         "error: unexpected value 'yes' for '--no-recurse' found; no more were expected" +
             tail(PACK)},
        {"pending bad value reported instead of the unknown option",
         {"pack", "--algo", "bad", "--bogus"},
         "error: unexpected argument '--bogus' found\n\n  tip: to pass '--bogus' as a value, use "
         "'-- --bogus'" +
             tail(PACK)},
        {"subcommand after '--' silently unknown",
         {"--", "pack"},
         "error: unexpected argument 'pack' found\n\n  tip: subcommand 'pack' exists; to use it, "
         "remove the "
         "'--' before it" +
             tail(TOP)},
    };
    for (const ErrorCase& c : cases) {
        const RunResult r = run_ombrefold(c.args);
        EXPECT_EQ(r.status, 2) << c.fault;
        EXPECT_EQ(r.out, "") << c.fault;
        EXPECT_EQ(r.err, c.err) << c.fault;
    }
}

class InTempDir : public ::testing::Test {
protected:
    RunResult run_here(const Args& args)
    {
        RunSetup setup;
        setup.cwd = scratch_.root();
        return run_ombrefold(args, setup);
    }

    void write_file(const std::string& name, const std::string& text)
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    test::ScratchDir scratch_;
    fs::path dir_ = scratch_.root();
};

TEST_F(InTempDir, DashNamedInputIsPackedAfterDoubleDash)
{
    write_file("-dash.txt", "hello");
    const RunResult r = run_here({"pack", "out.exe", "--", "-dash.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::exists(dir_ / "out.exe"));
}

TEST_F(InTempDir, UsageErrorLeavesNoFileBehind)
{
    write_file("a.txt", "hello");
    const RunResult r = run_here({"pack", "out.exe", "a.txt", "--algo", "zip"});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(dir_ / "out.exe"));
}

TEST(CommandLine, ColourFollowsTheEnvironment)
{
    const std::string coloured_error =
        "\x1b[1m\x1b[31merror:\x1b[0m unrecognized subcommand '\x1b[33mpakc\x1b[0m'\n"
        "\n"
        "  \x1b[32mtip:\x1b[0m a similar subcommand exists: '\x1b[32mpack\x1b[0m'\n"
        "\n"
        "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mombrefold\x1b[0m [COMMAND]\n"
        "\n"
        "For more information, try '\x1b[1m--help\x1b[0m'.\n";
    const std::string plain_error =
        "error: unrecognized subcommand 'pakc'\n\n  tip: a similar subcommand exists: 'pack'" +
        tail(TOP);
    const std::string coloured_help =
        "List the compression algorithms shipped in this build\n"
        "\n"
        "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mombrefold list-algos\x1b[0m\n"
        "\n"
        "\x1b[1m\x1b[4mOptions:\x1b[0m\n"
        "  \x1b[1m-h\x1b[0m, \x1b[1m--help\x1b[0m  Print help\n";

    RunSetup forced;
    forced.env = {"CLICOLOR_FORCE=1"};
    EXPECT_EQ(run_ombrefold({"pakc"}, forced).err, coloured_error);
    EXPECT_EQ(run_ombrefold({"list-algos", "-h"}, forced).out, coloured_help);

    RunSetup no_color_wins;
    no_color_wins.env = {"CLICOLOR_FORCE=1", "NO_COLOR=1"};
    EXPECT_EQ(run_ombrefold({"pakc"}, no_color_wins).err, plain_error);

    RunSetup empty_no_color;
    empty_no_color.env = {"CLICOLOR_FORCE=1", "NO_COLOR="};
    EXPECT_EQ(run_ombrefold({"pakc"}, empty_no_color).err, coloured_error);

    // Not a terminal: plain even though TERM asks for colour.
    RunSetup piped;
    piped.env = {"TERM=xterm-256color", "CLICOLOR=1", "CI=1"};
    EXPECT_EQ(run_ombrefold({"pakc"}, piped).err, plain_error);
}

TEST(CommandLine, TopLevelErrorReportIsNeverColoured)
{
    RunSetup forced;
    forced.env = {"CLICOLOR_FORCE=1"};
    const RunResult r = run_ombrefold({"inspect", "/nonexistent-dir/none.exe"}, forced);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

TEST(CommandLine, ClosedStdoutDoesNotFailTheList)
{
    RunSetup setup;
    setup.close_stdout = true;
    const RunResult r = run_ombrefold({"list-algos"}, setup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, HelpIntoPipeWithoutReaderIsBrokenPipeError)
{
    RunSetup setup;
    setup.stdout_reader_gone = true;
    const RunResult r = run_ombrefold({}, setup);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Broken pipe (os error 32)\n");
}

TEST(CommandLine, ParserOutputToPipeWithoutReaderKeepsItsStatus)
{
    RunSetup setup;
    setup.stdout_reader_gone = true;
    const RunResult r = run_ombrefold({"--help"}, setup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, UsageLinesNameTheProgramAsStarted)
{
    RunSetup renamed;
    renamed.argv0 = "/opt/tools/sfxmake";
    EXPECT_EQ(run_ombrefold({"list-targets", "--help"}, renamed).out,
              "List the CPU target tiers shipped in this build\n\nUsage: sfxmake "
              "list-targets\n\nOptions:\n"
              "  -h, --help  Print help\n");
    EXPECT_EQ(
        run_ombrefold({"pack"}, renamed).err,
        "error: the following required arguments were not provided:\n  <OUTPUT>\n  <INPUTS>..." +
            tail("sfxmake pack [OPTIONS] <OUTPUT> <INPUTS>..."));
    EXPECT_EQ(run_ombrefold({"help", "unpack"}, renamed)
                  .out.find("Usage: sfxmake unpack [OPTIONS] <INPUT>\n"),
              UNPACK_HELP.find("Usage: "));

    // The help for an empty command line comes from a fresh definition.
    EXPECT_EQ(run_ombrefold({}, renamed).out, TOP_LONG_HELP);

    // A name that is not text, or no name at all, falls back to ombrefold.
    for (const char* argv0 : {"bin/\xff\xfe", "/", "tools/..", "."}) {
        RunSetup odd;
        odd.argv0 = argv0;
        EXPECT_EQ(run_ombrefold({"-h"}, odd).out, TOP_SHORT_HELP) << argv0;
    }
}

}  // namespace
}  // namespace ombre
