// Turns the matches of a successful parse into the Cli value: the
// subcommand picks the variant, each field comes from the argument of the
// same id (defaults already applied by the parser).
#include "cli/ombrefold/cli.h"

namespace ombre {

namespace {

const ParsedValue* first_value(const Matches& m, std::string_view id)
{
    const MatchedArg* arg = m.get(id);
    return arg && !arg->values.empty() ? &arg->values.front() : nullptr;
}

std::string path_of(const Matches& m, std::string_view id)
{
    const ParsedValue* v = first_value(m, id);
    return v ? v->raw : std::string();
}

bool flag_of(const Matches& m, std::string_view id)
{
    return first_value(m, id) != nullptr;
}

PackCommand pack_from(const Matches& m)
{
    PackCommand p;
    p.output = path_of(m, "output");
    if (const MatchedArg* inputs = m.get("inputs"))
        for (const ParsedValue& v : inputs->values)
            p.inputs.push_back(v.raw);
    if (const ParsedValue* v = first_value(m, "algo"))
        p.algo = static_cast<Algo>(v->number);
    if (const ParsedValue* v = first_value(m, "target"))
        p.target = CPU_TIERS[v->number].target;
    p.preserve_timestamps = flag_of(m, "preserve_timestamps");
    if (const ParsedValue* v = first_value(m, "chunk_size"))
        p.chunk_size = v->number;
    if (const ParsedValue* v = first_value(m, "run_after"))
        p.run_after = v->raw;
    p.no_recurse = flag_of(m, "no_recurse");
    if (const ParsedValue* v = first_value(m, "max_depth"))
        p.max_depth = v->number;
    return p;
}

}  // namespace

Cli cli_from_matches(const Matches& matches)
{
    Cli cli;
    if (!matches.sub)
        return cli;
    const Matches& m = *matches.sub;
    const std::string& name = matches.subcommand;
    if (name == "pack")
        cli.command = pack_from(m);
    else if (name == "unpack")
        cli.command = UnpackCommand{path_of(m, "input"), path_of(m, "dest")};
    else if (name == "inspect")
        cli.command = InspectCommand{path_of(m, "input")};
    else if (name == "list-targets")
        cli.command = ListTargetsCommand{};
    else if (name == "list-algos")
        cli.command = ListAlgosCommand{};
    return cli;
}

}  // namespace ombre
