// Exhaustive match finding for the LZSA2 parser: a binary tree of all earlier
// suffixes of the block, one tree per leading byte pair, ordered
// lexicographically with the newest suffix at the root. The search path of a
// new suffix passes the nearest earlier occurrence of every prefix length, so
// the matches it reports are exactly the front where each longer match sits
// farther back. Comparisons stop at a length cap; the nearest match that
// reaches the cap is then extended to its true length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ombre {

struct Lzsa2Match {
    uint32_t length;    // at least 2
    uint32_t distance;  // at least 1
};

class Lzsa2MatchFinder {
public:
    // Lengths up to tree_cap are compared in the tree (tree_cap >= 2).
    Lzsa2MatchFinder(std::span<const uint8_t> block, uint32_t tree_cap);

    // Most matches one find() call can report.
    size_t max_matches() const { return tree_cap_; }

    // Inserts pos and writes its matches to out (room for max_matches()),
    // lengths and distances both strictly ascending; returns their count.
    // Positions must be visited once each, in increasing order.
    size_t find(size_t pos, Lzsa2Match* out);

private:
    static constexpr uint32_t NONE = UINT32_MAX;

    std::span<const uint8_t> block_;
    uint32_t tree_cap_;
    std::vector<uint32_t> root_;      // per leading byte pair
    std::vector<uint32_t> children_;  // 2 per position: smaller, larger
};

}  // namespace ombre
