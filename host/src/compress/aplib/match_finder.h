// Exhaustive match finding over one block coded alone (no history): for every
// position, the nearest earlier occurrence for each match length worth having,
// i.e. the front of offset against length where a longer match always sits
// farther back. A suffix array (libdivsufsort) and its LCP array give the LCP
// interval tree; walking each suffix's leaf-to-root path in text order, with
// every interval labelled by the latest suffixes that passed through it,
// yields that front and, with more labels, further offsets. The tree is cut
// at a length cap so each walk is short; the nearest match reaching the cap
// is then extended to its true length.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ombre {

struct Match {
    uint32_t offset;  // distance back from the position, at least 1
    uint32_t length;  // at least 2
};

class MatchFinder {
public:
    // Finds the matches of block, reusing the buffers of the block before.
    // Lengths above tree_cap (at least 2) are seen only for the nearest
    // match that reaches it; farther ones report tree_cap. With
    // labels_per_node = m, the m nearest positions sharing each prefix
    // length are reported, not only the nearest, so a parser can pick the
    // offset a later repeat match wants. False on a suffix-sorting failure.
    bool build(std::span<const uint8_t> block, uint32_t tree_cap, uint32_t labels_per_node = 1);

    // The matches at pos, offsets ascending, each at its full length (up to
    // the cap). With one label per node the lengths ascend too: each match
    // is then the nearest of its length.
    std::span<const Match> at(size_t pos) const
    {
        return {matches_.data() + first_[pos], matches_.data() + first_[pos + 1]};
    }

    // The number of bytes the suffixes at a and b share, in constant time
    // (a range minimum over the LCP array).
    uint32_t common_length(size_t a, size_t b) const;

    // The suffix order of the block: the rank of the suffix at pos, the
    // suffix at rank r, and the bytes shared by the suffixes at ranks r - 1
    // and r (0 for r = 0). Valid after a build of at least two bytes.
    uint32_t rank(size_t pos) const { return rank_[pos]; }
    uint32_t suffix(size_t r) const { return static_cast<uint32_t>(sa_[r]); }
    uint32_t adjacent_common_length(size_t r) const { return lcp_[r]; }

private:
    struct Interval {
        uint32_t lcp;
        uint32_t parent;
    };

    std::vector<uint32_t> rank_;     // suffix position -> rank
    std::vector<uint32_t> min_lcp_;  // levels_ rows: minima of lcp over 2^k ranks
    size_t levels_ = 0;

    std::vector<Match> matches_;
    std::vector<uint32_t> first_;  // first_[pos] .. first_[pos + 1] index matches_
    // Scratch kept between blocks.
    std::vector<int32_t> sa_;
    std::vector<uint32_t> lcp_;
    std::vector<Interval> nodes_;
    std::vector<uint32_t> leaf_parent_;
    std::vector<uint32_t> stack_;
    std::vector<uint32_t> labels_;
    std::vector<uint32_t> taken_;
};

}  // namespace ombre
