// Text with styled spans, for help and usage errors. The same value renders
// either with ANSI escape sequences or as plain text, so the colour decision
// is made once, per stream, at the moment of writing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombre {

enum class Style {
    plain,
    error,    // bold red: "error:"
    heading,  // bold underlined: section headings and "Usage:"
    literal,  // bold: option and command names
    valid,    // green: suggested and accepted words
    invalid,  // yellow: the offending word
};

class StyledText {
public:
    StyledText() = default;
    StyledText(std::string_view text) { add(text); }

    StyledText& add(std::string_view text, Style style = Style::plain);
    StyledText& add(const StyledText& other);

    // Drops trailing spaces and line feeds.
    void trim_end();

    std::string render(bool color) const;
    std::string plain() const { return render(false); }

private:
    std::vector<std::pair<Style, std::string>> spans_;
};

// The environment variables of the colour rule; nullptr when unset.
struct ColorEnv {
    const char* no_color = nullptr;
    const char* clicolor_force = nullptr;
    const char* clicolor = nullptr;
    const char* term = nullptr;
    const char* ci = nullptr;

    static ColorEnv from_process();
};

// The colour rule: NO_COLOR, CLICOLOR_FORCE, CLICOLOR, the terminal test,
// TERM and CI, in that order.
bool color_wanted(const ColorEnv& env, bool is_terminal);

// color_wanted for descriptor fd with the process environment.
bool stream_wants_color(int fd);

}  // namespace ombre
