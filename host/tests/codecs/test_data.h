// Deterministic inputs for the codec tests: text-like runs that compress,
// and random bytes that do not.
#pragma once

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace ombre::testing {

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// Words drawn from a small vocabulary, so matches at every distance occur.
inline std::vector<uint8_t> text_bytes(size_t n, uint32_t seed)
{
    static constexpr std::string_view words[] = {"the ", "chunk ", "archive ", "of ", "DOS ",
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

}  // namespace ombre::testing
