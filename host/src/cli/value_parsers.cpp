// Integer parsing follows the usual decimal rules digit by digit from the
// left, so an overflow is reported even when a bad character follows it.
#include "cli/value_parsers.h"

#include "common/text.h"

namespace ombre {

Result<uint64_t, ValueError> parse_path_value(std::string_view raw)
{
    if (raw.empty())
        return ValueError{ValueError::Kind::empty, {}};
    return uint64_t{0};
}

Result<uint64_t, ValueError> parse_text_value(std::string_view raw)
{
    if (!is_valid_utf8(raw))
        return ValueError{ValueError::Kind::invalid_utf8, {}};
    return uint64_t{0};
}

Result<uint64_t, ValueError> parse_u64_value(std::string_view raw)
{
    if (!is_valid_utf8(raw))
        return ValueError{ValueError::Kind::invalid_utf8, {}};
    if (raw.empty())
        return ValueError{ValueError::Kind::invalid, "cannot parse integer from empty string"};
    const ValueError bad_digit{ValueError::Kind::invalid, "invalid digit found in string"};
    std::string_view digits = raw;
    if (digits.front() == '+' || digits.front() == '-') {
        if (digits.size() == 1)
            return bad_digit;
        // Only '+' is a sign for an unsigned number; '-' is a bad digit.
        if (digits.front() == '+')
            digits.remove_prefix(1);
    }
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return bad_digit;
        const auto d = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10)
            return ValueError{ValueError::Kind::invalid, "number too large to fit in target type"};
        value = value * 10 + d;
    }
    return value;
}

}  // namespace ombre
