// Jaro similarity: matches within half the longer length minus one,
// transpositions counted over the matched characters in order.
#include "cli/suggest.h"

#include <algorithm>
#include <cstdint>

namespace ombre {

namespace {

// Splits UTF-8 into code points; an invalid byte stands for itself, which is
// enough for scoring (callers pass display_host_text output anyway).
std::vector<uint32_t> code_points(std::string_view s)
{
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<uint8_t>(s[i]);
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + len > s.size())
            len = 1;
        uint32_t cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

}  // namespace

double jaro_similarity(std::string_view a_text, std::string_view b_text)
{
    const std::vector<uint32_t> a = code_points(a_text);
    const std::vector<uint32_t> b = code_points(b_text);
    if (a.empty() && b.empty())
        return 1.0;
    if (a.empty() || b.empty())
        return 0.0;

    size_t range = std::max(a.size(), b.size()) / 2;
    range = range > 0 ? range - 1 : 0;

    std::vector<bool> a_matched(a.size()), b_matched(b.size());
    size_t matches = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const size_t lo = i > range ? i - range : 0;
        const size_t hi = std::min(b.size(), i + range + 1);
        for (size_t j = lo; j < hi; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0)
        return 0.0;

    size_t transpositions = 0;
    size_t j = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i])
            continue;
        while (!b_matched[j])
            ++j;
        if (a[i] != b[j])
            ++transpositions;
        ++j;
    }
    transpositions /= 2;

    const double m = static_cast<double>(matches);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            static_cast<double>(matches - transpositions) / m) /
           3.0;
}

std::optional<std::string> closest_candidate(std::string_view word,
                                             const std::vector<std::string>& candidates)
{
    std::optional<std::string> best;
    double best_score = 0.7;
    for (const std::string& c : candidates) {
        const double score = jaro_similarity(word, c);
        if (score > 0.7 && score >= best_score) {
            best = c;
            best_score = score;
        }
    }
    return best;
}

}  // namespace ombre
