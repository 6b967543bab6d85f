// Look-ups over a definition and the built-in help and version arguments.
#include "cli/command_def.h"

namespace ombre {

std::string ArgDef::display() const
{
    if (positional()) {
        std::string s = required ? "<" + value_name + ">" : "[" + value_name + "]";
        if (multiple())
            s += "...";
        return s;
    }
    std::string s = long_name.empty() ? std::string("-") + short_name : "--" + long_name;
    if (takes_value())
        s += " <" + value_name + ">";
    return s;
}

const ArgDef* CommandDef::find_long(std::string_view n) const
{
    for (const ArgDef& a : args)
        if (!a.long_name.empty() && a.long_name == n)
            return &a;
    return nullptr;
}

const ArgDef* CommandDef::find_short(uint32_t code_point) const
{
    for (const ArgDef& a : args)
        if (a.short_name != 0 && static_cast<uint32_t>(a.short_name) == code_point)
            return &a;
    return nullptr;
}

const ArgDef* CommandDef::find_id(std::string_view id) const
{
    for (const ArgDef& a : args)
        if (a.id == id)
            return &a;
    return nullptr;
}

const CommandDef* CommandDef::find_subcommand(std::string_view n) const
{
    for (const CommandDef& c : subcommands)
        if (c.name == n)
            return &c;
    return nullptr;
}

std::vector<const ArgDef*> CommandDef::positionals() const
{
    std::vector<const ArgDef*> out;
    for (const ArgDef& a : args)
        if (a.positional())
            out.push_back(&a);
    return out;
}

bool CommandDef::has_long_help() const
{
    if (!long_about.empty())
        return true;
    for (const ArgDef& a : args)
        if (!a.long_help.empty())
            return true;
    return false;
}

void add_builtin_args(CommandDef& cmd)
{
    for (CommandDef& sub : cmd.subcommands)
        add_builtin_args(sub);

    if (!cmd.subcommands.empty()) {
        CommandDef help_cmd;
        help_cmd.name = "help";
        help_cmd.is_help_subcommand = true;
        help_cmd.about = "Print this message or the help of the given subcommand(s)";
        ArgDef names;
        names.id = "subcommand";
        names.value_name = "COMMAND";
        names.action = ArgAction::append;
        names.help = "Print help for the subcommand(s)";
        help_cmd.args.push_back(std::move(names));
        // The help subcommand has no -h of its own: `help help` explains it.
        cmd.subcommands.push_back(std::move(help_cmd));
    }

    ArgDef help;
    help.id = "help";
    help.long_name = "help";
    help.short_name = 'h';
    help.action = ArgAction::help;
    if (cmd.has_long_help()) {
        help.help = "Print help (see more with '--help')";
        help.long_help = "Print help (see a summary with '-h')";
    } else {
        help.help = "Print help";
    }
    cmd.args.push_back(std::move(help));

    if (!cmd.version.empty()) {
        ArgDef version;
        version.id = "version";
        version.long_name = "version";
        version.short_name = 'V';
        version.action = ArgAction::version;
        version.help = "Print version";
        cmd.args.push_back(std::move(version));
    }
}

}  // namespace ombre
