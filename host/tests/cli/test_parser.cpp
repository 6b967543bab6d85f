// The parser module without a process: what a successful parse puts into
// Cli, and the pieces that decide tips, program names and colour.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/ombrefold/cli.h"
#include "cli/parser.h"
#include "cli/styled_text.h"
#include "cli/suggest.h"

namespace ombre {
namespace {

Cli parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "ombrefold");
    ParseOutcome outcome = parse_command_line(build_cli_command(), words);
    const auto* matches = std::get_if<Matches>(&outcome);
    EXPECT_NE(matches, nullptr) << std::get<ParseExit>(outcome).text.plain();
    return matches ? cli_from_matches(*matches) : Cli{};
}

PackCommand parse_pack(std::vector<std::string> words)
{
    words.insert(words.begin(), "pack");
    Cli cli = parse(std::move(words));
    const auto* pack = cli.command ? std::get_if<PackCommand>(&*cli.command) : nullptr;
    EXPECT_NE(pack, nullptr);
    return pack ? *pack : PackCommand{};
}

TEST(ParserToCli, PackDefaultsRunThroughTheValueParsers)
{
    const PackCommand p = parse_pack({"out.exe", "a"});
    EXPECT_EQ(p.output, "out.exe");
    EXPECT_EQ(p.inputs, std::vector<std::string>{"a"});
    EXPECT_EQ(p.algo, Algo::aplib);
    EXPECT_EQ(p.target, CpuTarget::i8086);
    EXPECT_EQ(p.chunk_size, 16384u);
    EXPECT_FALSE(p.preserve_timestamps);
    EXPECT_FALSE(p.no_recurse);
    EXPECT_FALSE(p.run_after.has_value());
    EXPECT_FALSE(p.max_depth.has_value());
}

TEST(ParserToCli, InputsKeepTheirOrderAcrossOptions)
{
    const PackCommand p = parse_pack({"out.exe", "a", "--algo", "lzma", "b", "--target=386", "c"});
    EXPECT_EQ(p.inputs, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.algo, Algo::lzma);
    EXPECT_EQ(p.target, CpuTarget::i386);
}

TEST(ParserToCli, EveryOptionReachesItsField)
{
    const PackCommand p =
        parse_pack({"--target", "pentium-mmx", "--preserve-timestamps", "--chunk-size", "+512",
                    "--run-after=SETUP.EXE /Q", "--max-depth", "3", "o", "i", "--algo=stored"});
    EXPECT_EQ(p.target, CpuTarget::pentium_mmx);
    EXPECT_TRUE(p.preserve_timestamps);
    EXPECT_EQ(p.chunk_size, 512u);
    EXPECT_EQ(p.run_after, std::optional<std::string>("SETUP.EXE /Q"));
    EXPECT_EQ(p.max_depth, std::optional<uint64_t>(3));
    EXPECT_EQ(p.algo, Algo::stored);
}

TEST(ParserToCli, LimitsAreLeftToThePackPipeline)
{
    const PackCommand zero =
        parse_pack({"--chunk-size", "0", "--max-depth=0", "--run-after=", "o", "i"});
    EXPECT_EQ(zero.chunk_size, 0u);
    EXPECT_EQ(zero.max_depth, std::optional<uint64_t>(0));
    EXPECT_EQ(zero.run_after, std::optional<std::string>(""));

    const PackCommand top =
        parse_pack({"--chunk-size=18446744073709551615", "--max-depth", "007", "o", "i"});
    EXPECT_EQ(top.chunk_size, UINT64_MAX);
    EXPECT_EQ(top.max_depth, std::optional<uint64_t>(7));

    const PackCommand flat = parse_pack({"--no-recurse", "o", "i"});
    EXPECT_TRUE(flat.no_recurse);
    EXPECT_FALSE(flat.max_depth.has_value());
}

TEST(ParserToCli, DoubleDashMakesEverythingAfterItAPath)
{
    const PackCommand p = parse_pack({"o", "--", "-a", "--algo", "-", "--"});
    EXPECT_EQ(p.inputs, (std::vector<std::string>{"-a", "--algo", "-", "--"}));
    EXPECT_EQ(p.algo, Algo::aplib);
}

TEST(ParserToCli, PathsKeepTheirBytes)
{
    const PackCommand p = parse_pack({"o\xfe.exe", "dir\xff/", "-"});
    EXPECT_EQ(p.output, "o\xfe.exe");
    EXPECT_EQ(p.inputs, (std::vector<std::string>{"dir\xff/", "-"}));
}

TEST(ParserToCli, UnpackInspectAndLists)
{
    struct Case {
        std::vector<std::string> words;
        std::string input, dest;
    };
    const Case unpack_cases[] = {
        {{"unpack", "in.exe"}, "in.exe", "."},
        {{"unpack", "-dout", "in.exe"}, "in.exe", "out"},
        {{"unpack", "in.exe", "-d=x"}, "in.exe", "x"},
        {{"unpack", "--dest", "a b", "in.exe"}, "in.exe", "a b"},
        {{"unpack", "--dest=", "in.exe", "-d", "y"}, "", ""},  // refused: empty value
    };
    for (const Case& c : unpack_cases) {
        std::vector<std::string> argv = c.words;
        argv.insert(argv.begin(), "ombrefold");
        ParseOutcome outcome = parse_command_line(build_cli_command(), argv);
        if (c.input.empty()) {
            ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
            EXPECT_EQ(std::get<ParseExit>(outcome).status, 2);
            continue;
        }
        const Cli cli = cli_from_matches(std::get<Matches>(outcome));
        const auto& u = std::get<UnpackCommand>(*cli.command);
        EXPECT_EQ(u.input, c.input);
        EXPECT_EQ(u.dest, c.dest);
    }

    EXPECT_EQ(std::get<InspectCommand>(*parse({"inspect", "x\xff.exe"}).command).input,
              "x\xff.exe");
    EXPECT_TRUE(std::holds_alternative<ListTargetsCommand>(*parse({"list-targets"}).command));
    EXPECT_TRUE(std::holds_alternative<ListAlgosCommand>(*parse({"list-algos"}).command));
    EXPECT_FALSE(parse({}).command.has_value());
    EXPECT_FALSE(parse({"--"}).command.has_value());
}

TEST(ParserNames, ExactCaseSensitiveMatches)
{
    EXPECT_EQ(parse_algo("lzsa2"), Algo::lzsa2);
    EXPECT_EQ(parse_target("p3"), CpuTarget::p3);
    for (const char* bad : {"LZMA", "aplib ", "apl", "", "lzma\xff"})
        EXPECT_FALSE(parse_algo(bad).has_value()) << bad;
    for (const char* bad : {"P3", "Pentium", "80", "pentium-"})
        EXPECT_FALSE(parse_target(bad).has_value()) << bad;
}

TEST(Suggestions, JaroScoresAndThreshold)
{
    EXPECT_NEAR(jaro_similarity("martha", "marhta"), 0.944444, 1e-6);  // one transposition
    EXPECT_NEAR(jaro_similarity("P3", "p3"), 2.0 / 3.0, 1e-9);
    EXPECT_EQ(jaro_similarity("LZMA", "lzma"), 0.0);
    EXPECT_EQ(jaro_similarity("", ""), 1.0);
    EXPECT_EQ(jaro_similarity("a", ""), 0.0);
    // Characters, not bytes: one differing character out of three.
    EXPECT_NEAR(jaro_similarity("a\xC3\xA9"
                                "b",
                                "axb"),
                jaro_similarity("ayb", "axb"), 1e-9);

    const std::vector<std::string> commands{"pack",         "unpack",     "inspect",
                                            "list-targets", "list-algos", "help"};
    EXPECT_EQ(closest_candidate("pakc", commands), std::optional<std::string>("pack"));
    EXPECT_EQ(closest_candidate("frobnicate", commands), std::nullopt);
    const std::vector<std::string> targets{"8086",    "286",         "386", "486",
                                           "pentium", "pentium-mmx", "p2",  "p3"};
    EXPECT_EQ(closest_candidate("Pentium", targets), std::optional<std::string>("pentium"));
    EXPECT_EQ(closest_candidate("P3", targets), std::nullopt);
}

TEST(ProgramName, LastComponentWhenItIsAName)
{
    struct Case {
        const char* argv0;
        const char* name;
    };
    const Case cases[] = {
        {"ombrefold", "ombrefold"},
        {"/usr/local/bin/sfx", "sfx"},
        {"./tool", "tool"},
        {"dir/tool/", "tool"},
        {"dir/tool/.", "tool"},
        {"a//b", "b"},
        {".", "ombrefold"},
        {"..", "ombrefold"},
        {"a/..", "ombrefold"},
        {"/", "ombrefold"},
        {"", "ombrefold"},
        {"bin/\xff", "ombrefold"},
        {"bin/na\xC3\xAFve", "na\xC3\xAFve"},
        {"bin/a\x1b[31m\nError: x", "a\\x1b[31m\\x0aError: x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(program_name(c.argv0, "ombrefold"), c.name) << c.argv0;
}

TEST(ColourRule, OrderOfTheEnvironmentTests)
{
    // Fields: NO_COLOR, CLICOLOR_FORCE, CLICOLOR, TERM, CI; N = unset.
    const char* const N = nullptr;
    struct Case {
        ColorEnv env;
        bool terminal;
        bool colour;
    };
    const Case cases[] = {
        {{N, N, N, N, N}, false, false},
        {{N, N, N, N, N}, true, false},  // a terminal alone is not enough
        {{N, N, N, "xterm", N}, true, true},
        {{N, N, N, "dumb", N}, true, false},
        {{N, N, N, "dumb", ""}, true, true},  // CI counts when merely set
        {{N, N, "", N, N}, true, true},       // so does CLICOLOR
        {{N, N, N, "xterm", N}, false, false},
        {{N, "1", N, N, N}, false, true},
        {{N, "", N, N, N}, false, false},          // empty does not force
        {{"1", "1", N, "xterm", N}, true, false},  // NO_COLOR first
        {{"", "1", N, N, N}, false, true},
        {{N, "1", "0", N, N}, false, true},
        {{N, N, "0", "xterm", N}, true, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(color_wanted(cases[i].env, cases[i].terminal), cases[i].colour) << "case " << i;
}

}  // namespace
}  // namespace ombre
