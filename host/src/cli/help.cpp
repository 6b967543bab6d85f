// Help layout: about, usage, then the Commands, Arguments and Options
// sections and the after-help. Short help puts each entry on one line with
// the texts of a section in one column; long help puts an argument's text on
// the next line, indented, with its annotations after an empty line.
#include "cli/help.h"

#include <algorithm>
#include <string>

namespace ombre {

namespace {

constexpr std::string_view NEXT_LINE_INDENT = "          ";

bool is_builtin(const ArgDef& a)
{
    return a.action == ArgAction::help || a.action == ArgAction::version;
}

// The "[default: ...]" and "[possible values: ...]" annotations.
std::vector<std::string> annotations(const ArgDef& a)
{
    std::vector<std::string> out;
    if (a.takes_value() && a.default_value)
        out.push_back("[default: " + *a.default_value + "]");
    if (!a.possible_values.empty()) {
        std::string list = "[possible values: ";
        for (size_t i = 0; i < a.possible_values.size(); ++i) {
            if (i)
                list += ", ";
            list += a.possible_values[i];
        }
        out.push_back(list + "]");
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += sep;
        out += parts[i];
    }
    return out;
}

// Every line after the first gets the indent, empty ones included.
std::string indent_following_lines(std::string_view text, std::string_view indent)
{
    std::string out;
    for (const char c : text) {
        out.push_back(c);
        if (c == '\n')
            out.append(indent);
    }
    return out;
}

size_t display_width(std::string_view s)
{
    size_t n = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

StyledText arg_form(const ArgDef& a)
{
    StyledText t;
    if (a.positional())
        return t.add(a.display());
    if (a.short_name)
        t.add(std::string("-") + a.short_name, Style::literal);
    else
        t.add("    ");
    if (!a.long_name.empty()) {
        if (a.short_name)
            t.add(", ");
        t.add("--" + a.long_name, Style::literal);
    }
    if (a.takes_value())
        t.add(" <" + a.value_name + ">");
    return t;
}

StyledText arg_section(const std::vector<const ArgDef*>& args, bool long_help)
{
    size_t longest = 2;
    for (const ArgDef* a : args)
        longest = std::max(longest, display_width(a->display()));

    StyledText out;
    for (size_t i = 0; i < args.size(); ++i) {
        const ArgDef& a = *args[i];
        if (i)
            out.add(long_help ? "\n\n" : "\n");
        out.add("  ").add(arg_form(a));

        const std::string& text = long_help && !a.long_help.empty() ? a.long_help : a.help;
        const std::vector<std::string> notes = annotations(a);
        std::string body = text;
        if (!notes.empty()) {
            if (!body.empty())
                body += long_help ? "\n\n" : " ";
            body += join(notes, long_help ? "\n" : " ");
        }
        if (long_help) {
            out.add("\n").add(NEXT_LINE_INDENT).add(indent_following_lines(body, NEXT_LINE_INDENT));
        } else {
            out.add(std::string(longest + 2 - display_width(a.display()), ' ')).add(body);
        }
    }
    return out;
}

StyledText command_section(const CommandDef& cmd)
{
    size_t longest = 2;
    for (const CommandDef& sub : cmd.subcommands)
        longest = std::max(longest, display_width(sub.name));
    StyledText out;
    for (size_t i = 0; i < cmd.subcommands.size(); ++i) {
        const CommandDef& sub = cmd.subcommands[i];
        if (i)
            out.add("\n");
        out.add("  ").add(sub.name, Style::literal);
        out.add(std::string(longest + 2 - display_width(sub.name), ' ')).add(sub.about);
    }
    return out;
}

}  // namespace

StyledText usage_line(const CommandDef& cmd, std::string_view usage_name)
{
    StyledText t;
    t.add(usage_name, Style::literal);
    if (std::any_of(cmd.args.begin(), cmd.args.end(), [](const ArgDef& a) {
            return !a.positional() && !is_builtin(a) && !a.required;
        }))
        t.add(" [OPTIONS]");
    for (const ArgDef* a : cmd.positionals())
        t.add(" ").add(a->display());
    if (!cmd.subcommands.empty())
        t.add(" [COMMAND]");
    return t;
}

StyledText render_help(const CommandDef& cmd, std::string_view usage_name, bool long_help)
{
    long_help = long_help && cmd.has_long_help();
    StyledText out;
    const std::string& about = long_help && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
    if (!about.empty())
        out.add(about).add("\n\n");
    out.add("Usage:", Style::heading).add(" ").add(usage_line(cmd, usage_name));

    std::vector<std::pair<std::string_view, StyledText>> sections;
    if (!cmd.subcommands.empty())
        sections.emplace_back("Commands:", command_section(cmd));
    std::vector<const ArgDef*> positionals, options;
    for (const ArgDef& a : cmd.args)
        (a.positional() ? positionals : options).push_back(&a);
    if (!positionals.empty())
        sections.emplace_back("Arguments:", arg_section(positionals, long_help));
    if (!options.empty())
        sections.emplace_back("Options:", arg_section(options, long_help));

    for (const auto& [heading, body] : sections)
        out.add("\n\n").add(heading, Style::heading).add("\n").add(body);
    if (!cmd.after_help.empty())
        out.add("\n\n").add(cmd.after_help);
    out.trim_end();
    out.add("\n");
    return out;
}

}  // namespace ombre
