// The usage-error texts. Quoted words are styled: the offending word yellow,
// argument forms bold, valid and suggested words green.
#include "cli/usage_error.h"

#include "cli/suggest.h"

namespace ombre {

namespace {

UsageError with_message(StyledText message)
{
    return UsageError{std::move(message), std::nullopt};
}

void add_possible_values(StyledText& t, const std::vector<std::string>& names)
{
    if (names.empty())
        return;
    t.add("\n  [possible values: ");
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            t.add(", ");
        t.add(names[i], Style::valid);
    }
    t.add("]");
}

}  // namespace

UsageError unexpected_argument(std::string_view word)
{
    return with_message(
        StyledText("unexpected argument '").add(word, Style::invalid).add("' found"));
}

UsageError unrecognized_subcommand(std::string_view word)
{
    return with_message(StyledText("unrecognized subcommand '").add(word, Style::invalid).add("'"));
}

UsageError unexpected_value(std::string_view value, std::string_view arg)
{
    return with_message(StyledText("unexpected value '")
                            .add(value, Style::invalid)
                            .add("' for '")
                            .add(arg, Style::literal)
                            .add("' found; no more were expected"));
}

UsageError invalid_name(std::string_view value, std::string_view arg,
                        const std::vector<std::string>& names)
{
    StyledText t("invalid value '");
    t.add(value, Style::invalid).add("' for '").add(arg, Style::literal).add("'");
    add_possible_values(t, names);
    UsageError e = with_message(std::move(t));
    if (auto best = closest_candidate(value, names))
        e.tip = similar_exists_tip("value", *best);
    return e;
}

UsageError value_required(std::string_view arg, const std::vector<std::string>& names)
{
    StyledText t("a value is required for '");
    t.add(arg, Style::invalid).add("' but none was supplied");
    add_possible_values(t, names);
    return with_message(std::move(t));
}

UsageError invalid_number(std::string_view value, std::string_view arg, std::string_view reason)
{
    return with_message(StyledText("invalid value '")
                            .add(value, Style::invalid)
                            .add("' for '")
                            .add(arg, Style::literal)
                            .add("': ")
                            .add(reason));
}

UsageError missing_required(const std::vector<std::string>& args)
{
    StyledText t("the following required arguments were not provided:");
    for (const std::string& a : args)
        t.add("\n  ").add(a, Style::valid);
    return with_message(std::move(t));
}

UsageError conflicting_arguments(std::string_view arg, std::string_view other)
{
    return with_message(StyledText("the argument '")
                            .add(arg, Style::invalid)
                            .add("' cannot be used with '")
                            .add(other, Style::invalid)
                            .add("'"));
}

UsageError used_multiple_times(std::string_view arg)
{
    return with_message(StyledText("the argument '")
                            .add(arg, Style::invalid)
                            .add("' cannot be used multiple times"));
}

UsageError invalid_utf8()
{
    return with_message(StyledText("invalid UTF-8 was detected in one or more arguments"));
}

StyledText similar_exists_tip(std::string_view kind, std::string_view word)
{
    StyledText t("a similar ");
    t.add(kind).add(" exists: '").add(word, Style::valid).add("'");
    return t;
}

StyledText pass_as_value_tip(std::string_view word)
{
    StyledText t("to pass '");
    t.add(word, Style::invalid)
        .add("' as a value, use '")
        .add(std::string("-- ") + std::string(word), Style::valid)
        .add("'");
    return t;
}

StyledText remove_double_dash_tip(std::string_view subcommand)
{
    StyledText t("subcommand '");
    t.add(subcommand, Style::valid)
        .add("' exists; to use it, remove the '")
        .add("--", Style::invalid)
        .add("' before it");
    return t;
}

StyledText render_usage_error(const UsageError& error, const StyledText& usage)
{
    StyledText t;
    t.add("error:", Style::error).add(" ").add(error.message);
    if (error.tip)
        t.add("\n\n  ").add("tip:", Style::valid).add(" ").add(*error.tip);
    t.add("\n\n").add("Usage:", Style::heading).add(" ").add(usage);
    t.add("\n\nFor more information, try '").add("--help", Style::literal).add("'.\n");
    return t;
}

}  // namespace ombre
