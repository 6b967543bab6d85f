// Fuzz target: the command-line parser on an arbitrary argument vector. The
// input is split at every NUL byte; the first piece is argv[0]. A parse ends
// in matches that turn into a Cli value, or in help, version or a usage error
// with its text; it must never end the process, and the outcome must hold
// together: status 0 on stdout, status 2 on stderr, colour changing nothing
// but escape sequences, and the same answer twice.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cli/ombrefold/cli.h"
#include "cli/parser.h"

namespace {

using namespace ombre;

// The rendered text without its SGR escapes, ESC bytes typed by the user
// included, so plain and coloured renders compare equal.
std::string without_escapes(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'))
                ++j;
            if (j < s.size() && s[j] == 'm') {
                i = j;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

void check_exit(const ParseExit& exit)
{
    if (exit.status == 0 ? !exit.to_stdout : (exit.status != 2 || exit.to_stdout))
        __builtin_trap();
    const std::string plain = exit.text.render(false);
    if (plain.empty() || plain.back() != '\n')
        __builtin_trap();
    if (exit.status == 2 && plain.compare(0, 7, "error: ") != 0)
        __builtin_trap();
    if (without_escapes(exit.text.render(true)) != without_escapes(plain))
        __builtin_trap();
}

void check_matches(const Matches& matches)
{
    const Cli cli = cli_from_matches(matches);
    if (!cli.command)
        return;
    if (const auto* p = std::get_if<PackCommand>(&*cli.command)) {
        if (p->output.empty() || p->inputs.empty())
            __builtin_trap();
        for (const std::string& in : p->inputs)
            if (in.empty())
                __builtin_trap();
        if (static_cast<unsigned>(p->algo) > 3 || static_cast<unsigned>(p->target) > 7)
            __builtin_trap();
        if (p->no_recurse && p->max_depth)
            __builtin_trap();
    } else if (const auto* u = std::get_if<UnpackCommand>(&*cli.command)) {
        if (u->input.empty() || u->dest.empty())
            __builtin_trap();
    } else if (const auto* i = std::get_if<InspectCommand>(&*cli.command)) {
        if (i->input.empty())
            __builtin_trap();
    }
}

// A summary of one outcome that two parses of the same words must share.
std::string fingerprint(const ParseOutcome& outcome)
{
    if (const auto* exit = std::get_if<ParseExit>(&outcome))
        return std::to_string(exit->status) + exit->text.render(true);
    std::string s;
    for (const Matches* m = &std::get<Matches>(outcome); m; m = m->sub.get()) {
        s += "[" + m->subcommand + "]";
        for (const MatchedArg& a : m->args) {
            s += a.id + (a.from_default ? "=d" : "=");
            for (const ParsedValue& v : a.values)
                s += v.raw + '\0' + std::to_string(v.number) + '\0';
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CommandDef definition = build_cli_command();

    std::vector<std::string> argv(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            argv.emplace_back();
        else
            argv.back().push_back(static_cast<char>(data[i]));
    }

    const ParseOutcome outcome = parse_command_line(definition, argv);
    if (const auto* exit = std::get_if<ParseExit>(&outcome))
        check_exit(*exit);
    else
        check_matches(std::get<Matches>(outcome));
    if (fingerprint(parse_command_line(definition, argv)) != fingerprint(outcome))
        __builtin_trap();
    return 0;
}
