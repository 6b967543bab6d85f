// Rendering of styled spans and the per-stream colour decision.
#include "cli/styled_text.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace ombre {

namespace {

std::string_view escape_for(Style style)
{
    switch (style) {
    case Style::plain: return "";
    case Style::error: return "\x1b[1m\x1b[31m";
    case Style::heading: return "\x1b[1m\x1b[4m";
    case Style::literal: return "\x1b[1m";
    case Style::valid: return "\x1b[32m";
    case Style::invalid: return "\x1b[33m";
    }
    return "";
}

bool set_and_not_empty(const char* value)
{
    return value != nullptr && value[0] != '\0';
}

}  // namespace

StyledText& StyledText::add(std::string_view text, Style style)
{
    if (text.empty())
        return *this;
    // Styled spans stay apart: each one gets its own escape and reset.
    if (style == Style::plain && !spans_.empty() && spans_.back().first == Style::plain)
        spans_.back().second.append(text);
    else
        spans_.emplace_back(style, std::string(text));
    return *this;
}

StyledText& StyledText::add(const StyledText& other)
{
    for (const auto& [style, text] : other.spans_)
        add(text, style);
    return *this;
}

void StyledText::trim_end()
{
    while (!spans_.empty()) {
        std::string& text = spans_.back().second;
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
            text.pop_back();
        if (!text.empty())
            return;
        spans_.pop_back();
    }
}

std::string StyledText::render(bool color) const
{
    std::string out;
    for (const auto& [style, text] : spans_) {
        const bool styled = color && style != Style::plain;
        if (styled)
            out.append(escape_for(style));
        out.append(text);
        if (styled)
            out.append("\x1b[0m");
    }
    return out;
}

ColorEnv ColorEnv::from_process()
{
    ColorEnv env;
    env.no_color = std::getenv("NO_COLOR");
    env.clicolor_force = std::getenv("CLICOLOR_FORCE");
    env.clicolor = std::getenv("CLICOLOR");
    env.term = std::getenv("TERM");
    env.ci = std::getenv("CI");
    return env;
}

bool color_wanted(const ColorEnv& env, bool is_terminal)
{
    if (set_and_not_empty(env.no_color))
        return false;
    if (set_and_not_empty(env.clicolor_force))
        return true;
    if (env.clicolor != nullptr && std::strcmp(env.clicolor, "0") == 0)
        return false;
    if (!is_terminal)
        return false;
    return (env.term != nullptr && std::strcmp(env.term, "dumb") != 0) || env.clicolor != nullptr ||
           env.ci != nullptr;
}

bool stream_wants_color(int fd)
{
    return color_wanted(ColorEnv::from_process(), ::isatty(fd) == 1);
}

}  // namespace ombre
