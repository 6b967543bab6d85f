#include "support/test_bytes.h"

#include <iterator>
#include <random>
#include <string_view>

namespace ombre::test {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, unsigned alphabet)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng() % alphabet);
    return out;
}

std::vector<uint8_t> text_bytes(size_t n, uint32_t seed)
{
    static constexpr std::string_view words[] = {"the ",   "chunk ",   "archive ",    "of ", "DOS ",
                                                 "stub\n", "decoder ", "0123456789 ", "a"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(n + 16);
    while (out.size() < n) {
        auto w = words[rng() % std::size(words)];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(n);
    return out;
}

}  // namespace ombre::test
