// Building and rendering ErrorChain values.
#include "common/error.h"

#include <cstring>

#include <fmt/format.h>

namespace ombre {

ErrorChain ErrorChain::message(std::string text)
{
    ErrorChain e;
    e.message_ = std::move(text);
    return e;
}

std::string os_error_text(int errnum)
{
    // strerror_r's GNU form may return a static string instead of filling buf.
    char buf[256];
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, errnum);
}

ErrorChain ErrorChain::os(int errnum)
{
    return message(os_error_text(errnum));
}

ErrorChain ErrorChain::context(std::string line) &&
{
    ErrorChain e;
    e.message_ = std::move(line);
    e.causes_.reserve(causes_.size() + 1);
    e.causes_.push_back(std::move(message_));
    for (auto& c : causes_)
        e.causes_.push_back(std::move(c));
    return e;
}

// Indents every line after the first of a multi-line cause.
static void append_indented(std::string& out, std::string_view text, std::string_view indent)
{
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.append(text.substr(start));
            return;
        }
        out.append(text.substr(start, nl - start));
        out.push_back('\n');
        out.append(indent);
        start = nl + 1;
    }
}

std::string ErrorChain::render_report() const
{
    std::string out = "Error: " + message_;
    if (!causes_.empty()) {
        out += "\n\nCaused by:";
        if (causes_.size() == 1) {
            out += "\n    ";
            append_indented(out, causes_[0], "    ");
        } else {
            for (size_t i = 0; i < causes_.size(); ++i) {
                out += fmt::format("\n{:>5}: ", i);
                append_indented(out, causes_[i], "       ");
            }
        }
    }
    out += '\n';
    return out;
}

}  // namespace ombre
