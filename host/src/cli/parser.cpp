// One parse level per command. Words are read left to right: "--" ends the
// options, "--name[=value]" and "-x[value]" clusters are options, anything
// else is a value for the option waiting for one or the next positional.
// A value is checked when its argument is complete (the next option or
// positional, or the end), so an unknown argument found first wins over a
// bad value given before it. Conflicts and missing positionals are checked
// after the last word.
#include "cli/parser.h"

#include <optional>
#include <span>

#include "cli/help.h"
#include "cli/suggest.h"
#include "cli/usage_error.h"
#include "common/text.h"

namespace ombre {

const MatchedArg* Matches::get(std::string_view id) const
{
    for (const MatchedArg& m : args)
        if (m.id == id)
            return &m;
    return nullptr;
}

std::string program_name(std::string_view argv0, std::string_view fallback)
{
    // The last path component, where empty components and "." (except as the
    // first of a relative path) are dropped; only a plain name counts, not a
    // root, "." or "..".
    std::optional<std::string_view> last_name;
    size_t start = 0;
    for (size_t index = 0; start <= argv0.size(); ++index) {
        size_t slash = argv0.find('/', start);
        if (slash == std::string_view::npos)
            slash = argv0.size();
        const std::string_view part = argv0.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || (part == "." && index > 0))
            continue;
        last_name = (part == "." || part == "..") ? std::nullopt : std::optional(part);
    }
    // Shown in usage and help lines: a control byte in it must not reach
    // the terminal as one.
    if (last_name && is_valid_utf8(*last_name))
        return display_host_text(*last_name);
    return std::string(fallback);
}

namespace {

enum class Ident { long_form, short_form, index };

struct Pending {
    const ArgDef* arg;
    std::vector<std::string> raw;
    Ident ident;
};

// Length of the UTF-8 character at s[0], or 0 when it is not one.
size_t utf8_char_len(std::string_view s)
{
    for (size_t n = 1; n <= 4 && n <= s.size(); ++n)
        if (is_valid_utf8(s.substr(0, n)))
            return n;
    return 0;
}

uint32_t decode_code_point(std::string_view c)
{
    const auto b0 = static_cast<uint8_t>(c[0]);
    if (c.size() == 1)
        return b0;
    uint32_t cp = b0 & (0xFF >> (c.size() + 1));
    for (size_t k = 1; k < c.size(); ++k)
        cp = (cp << 6) | (static_cast<uint8_t>(c[k]) & 0x3F);
    return cp;
}

class Level {
public:
    Level(const CommandDef& cmd, std::string usage_name)
        : cmd_(cmd), name_(std::move(usage_name)), positionals_(cmd.positionals())
    {}

    // Parses words into out; a help, version or error text ends it early.
    std::optional<ParseExit> run(std::span<const std::string> words, Matches& out);

private:
    enum class State { values_done, option, positional };

    ParseExit fail(const UsageError& e) const
    {
        return ParseExit{render_usage_error(e, usage_line(cmd_, name_)), false, 2};
    }

    std::optional<ParseExit> long_option(std::string_view word);
    std::optional<ParseExit> short_cluster(std::string_view word);
    ParseExit unknown_long(std::string_view name);
    ParseExit unmatched_word(const std::string& word, bool after_double_dash) const;
    ParseExit help_subcommand(std::span<const std::string> names) const;
    std::optional<ParseExit> react(const ArgDef& arg, std::vector<std::string> raw, Ident ident);
    std::optional<ParseExit> resolve_pending();
    std::optional<ParseExit> store(const ArgDef& arg, const std::vector<std::string>& raw);
    std::optional<ParseExit> finish();
    UsageError value_error(const ArgDef& arg, std::string_view raw, const ValueError& e) const;
    ParseExit unknown_short(std::string_view flag);

    const CommandDef& cmd_;
    std::string name_;
    std::vector<const ArgDef*> positionals_;
    Matches* out_ = nullptr;
    std::optional<Pending> pending_;
    State state_ = State::values_done;
};

std::optional<ParseExit> Level::run(std::span<const std::string> words, Matches& out)
{
    out_ = &out;
    bool trailing = false;
    size_t next_positional = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!trailing) {
            if (state_ == State::values_done && !cmd_.subcommands.empty()) {
                const CommandDef* sub = is_valid_utf8(word) ? cmd_.find_subcommand(word) : nullptr;
                if (sub && sub->is_help_subcommand)
                    return help_subcommand(words.subspan(i + 1));
                if (sub) {
                    out.subcommand = sub->name;
                    out.sub = std::make_unique<Matches>();
                    Level child(*sub, name_ + " " + sub->name);
                    if (auto exit = child.run(words.subspan(i + 1), *out.sub))
                        return exit;
                    return finish();
                }
            }
            if (word == "--") {
                trailing = true;
                continue;
            }
            if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
                if (auto exit = long_option(word))
                    return exit;
                continue;
            }
            if (word.size() > 1 && word[0] == '-' && word[1] != '-') {
                if (auto exit = short_cluster(word))
                    return exit;
                continue;
            }
            if (state_ == State::option) {
                pending_->raw.push_back(word);
                state_ = State::values_done;
                continue;
            }
        }
        if (next_positional >= positionals_.size()) {
            pending_.reset();  // the unmatched word is the error to report
            return unmatched_word(word, trailing);
        }
        const ArgDef* arg = positionals_[next_positional];
        if (!pending_ || pending_->arg != arg || !arg->multiple()) {
            if (auto exit = resolve_pending())
                return exit;
            pending_ = Pending{arg, {}, Ident::index};
        }
        pending_->raw.push_back(word);
        if (arg->multiple()) {
            state_ = State::positional;
        } else {
            ++next_positional;
            state_ = State::values_done;
        }
    }
    return finish();
}

std::optional<ParseExit> Level::long_option(std::string_view word)
{
    std::string_view name = word.substr(2);
    std::optional<std::string_view> value;
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
    }
    const ArgDef* arg = is_valid_utf8(name) ? cmd_.find_long(name) : nullptr;
    if (!arg) {
        pending_.reset();
        return unknown_long(display_host_text(name));
    }
    if (!arg->takes_value()) {
        if (value) {
            pending_.reset();
            return fail(unexpected_value(display_host_text(*value), arg->display()));
        }
        state_ = State::values_done;
        return react(*arg, {}, Ident::long_form);
    }
    if (value) {
        state_ = State::values_done;
        return react(*arg, {std::string(*value)}, Ident::long_form);
    }
    if (auto exit = resolve_pending())
        return exit;
    pending_ = Pending{arg, {}, Ident::long_form};
    state_ = State::option;
    return std::nullopt;
}

std::optional<ParseExit> Level::short_cluster(std::string_view word)
{
    size_t k = 1;
    while (k < word.size()) {
        const size_t len = utf8_char_len(word.substr(k));
        // Bytes that are no character end the cluster: all of them are shown.
        if (len == 0)
            return unknown_short("-" + display_host_text(word.substr(k)));
        const std::string_view ch = word.substr(k, len);
        const ArgDef* arg = cmd_.find_short(decode_code_point(ch));
        if (!arg)
            return unknown_short("-" + std::string(ch));
        k += len;
        if (!arg->takes_value()) {
            state_ = State::values_done;
            if (auto exit = react(*arg, {}, Ident::short_form))
                return exit;
            continue;
        }
        if (k < word.size()) {
            std::string_view attached = word.substr(k);
            if (attached.front() == '=')
                attached.remove_prefix(1);
            state_ = State::values_done;
            return react(*arg, {std::string(attached)}, Ident::short_form);
        }
        if (auto exit = resolve_pending())
            return exit;
        pending_ = Pending{arg, {}, Ident::short_form};
        state_ = State::option;
    }
    return std::nullopt;
}

ParseExit Level::unknown_short(std::string_view flag)
{
    pending_.reset();
    UsageError e = unexpected_argument(flag);
    if (!positionals_.empty())
        e.tip = pass_as_value_tip(flag);
    return fail(e);
}

ParseExit Level::unknown_long(std::string_view name)
{
    std::vector<std::string> longs;
    for (const ArgDef& a : cmd_.args)
        if (!a.long_name.empty())
            longs.push_back(a.long_name);
    const std::string word = "--" + std::string(name);
    UsageError e = unexpected_argument(word);
    if (auto best = closest_candidate(name, longs))
        e.tip = similar_exists_tip("argument", "--" + *best);
    else if (!positionals_.empty())
        e.tip = pass_as_value_tip(word);
    return fail(e);
}

ParseExit Level::unmatched_word(const std::string& word, bool after_double_dash) const
{
    const std::string shown = display_host_text(word);
    if (after_double_dash && is_valid_utf8(word) && cmd_.find_subcommand(word)) {
        UsageError e = unexpected_argument(shown);
        e.tip = remove_double_dash_tip(shown);
        return fail(e);
    }
    if (!cmd_.subcommands.empty()) {
        std::vector<std::string> names;
        for (const CommandDef& sub : cmd_.subcommands)
            names.push_back(sub.name);
        UsageError e = unrecognized_subcommand(shown);
        if (auto best = closest_candidate(shown, names)) {
            e.tip = similar_exists_tip("subcommand", *best);
            return fail(e);
        }
        if (positionals_.empty())
            return fail(e);
    }
    return fail(unexpected_argument(shown));
}

ParseExit Level::help_subcommand(std::span<const std::string> names) const
{
    const CommandDef* cur = &cmd_;
    std::string usage_name = name_;
    for (const std::string& word : names) {
        const CommandDef* sub = is_valid_utf8(word) ? cur->find_subcommand(word) : nullptr;
        if (!sub) {
            return ParseExit{render_usage_error(unrecognized_subcommand(display_host_text(word)),
                                                usage_line(*cur, usage_name)),
                             false, 2};
        }
        usage_name += " " + sub->name;
        cur = sub;
    }
    return ParseExit{render_help(*cur, usage_name, true), true, 0};
}

std::optional<ParseExit> Level::resolve_pending()
{
    if (!pending_)
        return std::nullopt;
    Pending p = std::move(*pending_);
    pending_.reset();
    return react(*p.arg, std::move(p.raw), p.ident);
}

std::optional<ParseExit> Level::react(const ArgDef& arg, std::vector<std::string> raw, Ident ident)
{
    if (auto exit = resolve_pending())
        return exit;
    if (arg.takes_value() && raw.empty())
        return fail(value_required(arg.display(), arg.possible_values));
    switch (arg.action) {
    case ArgAction::help:
        return ParseExit{render_help(cmd_, name_, ident != Ident::short_form), true, 0};
    case ArgAction::version:
        return ParseExit{StyledText(cmd_.name + " " + cmd_.version + "\n"), true, 0};
    case ArgAction::set_true:
    case ArgAction::set:
        if (out_->get(arg.id))
            return fail(used_multiple_times(arg.display()));
        break;
    case ArgAction::append: break;
    }
    if (arg.action == ArgAction::set_true)
        raw = {"true"};
    return store(arg, raw);
}

std::optional<ParseExit> Level::store(const ArgDef& arg, const std::vector<std::string>& raw)
{
    std::vector<ParsedValue> values;
    for (const std::string& r : raw) {
        uint64_t number = 0;
        if (arg.parser) {
            auto parsed = arg.parser(r);
            if (!parsed.ok())
                return fail(value_error(arg, r, parsed.error()));
            number = parsed.value();
        }
        values.push_back(ParsedValue{r, number});
    }
    for (MatchedArg& m : out_->args) {
        if (m.id == arg.id) {
            m.values.insert(m.values.end(), values.begin(), values.end());
            return std::nullopt;
        }
    }
    out_->args.push_back(MatchedArg{arg.id, std::move(values), false});
    return std::nullopt;
}

UsageError Level::value_error(const ArgDef& arg, std::string_view raw, const ValueError& e) const
{
    switch (e.kind) {
    case ValueError::Kind::empty: return value_required(arg.display(), arg.possible_values);
    case ValueError::Kind::not_a_name:
        return invalid_name(display_host_text(raw), arg.display(), arg.possible_values);
    case ValueError::Kind::invalid_utf8: return invalid_utf8();
    case ValueError::Kind::invalid: break;
    }
    return invalid_number(display_host_text(raw), arg.display(), e.reason);
}

std::optional<ParseExit> Level::finish()
{
    if (auto exit = resolve_pending())
        return exit;

    // Conflicts between explicit arguments, named in the order given.
    const std::vector<MatchedArg>& given = out_->args;
    for (const MatchedArg& m : given) {
        const ArgDef& a = *cmd_.find_id(m.id);
        for (const MatchedArg& n : given) {
            const ArgDef& b = *cmd_.find_id(n.id);
            const auto names = [](const ArgDef& x, const ArgDef& y) {
                for (const std::string& c : x.conflicts_with)
                    if (c == y.id)
                        return true;
                return false;
            };
            if (&a != &b && (names(a, b) || names(b, a)))
                return fail(conflicting_arguments(a.display(), b.display()));
        }
    }

    std::vector<std::string> missing;
    for (const ArgDef& a : cmd_.args)
        if (a.required && !out_->get(a.id))
            missing.push_back(a.display());
    if (!missing.empty())
        return fail(missing_required(missing));

    for (const ArgDef& a : cmd_.args) {
        if (!a.default_value || out_->get(a.id))
            continue;
        uint64_t number = 0;
        if (a.parser) {
            auto parsed = a.parser(*a.default_value);
            if (parsed.ok())
                number = parsed.value();
        }
        out_->args.push_back(MatchedArg{a.id, {ParsedValue{*a.default_value, number}}, true});
    }
    return std::nullopt;
}

}  // namespace

ParseOutcome parse_command_line(const CommandDef& root, const std::vector<std::string>& argv)
{
    const std::string name = argv.empty() ? root.name : program_name(argv[0], root.name);
    const std::span<const std::string> words =
        argv.empty() ? std::span<const std::string>() : std::span(argv).subspan(1);
    Matches matches;
    Level level(root, name);
    if (auto exit = level.run(words, matches))
        return std::move(*exit);
    return matches;
}

}  // namespace ombre
