// Exhaustive match finding over one block coded alone (no history): for every
// position, the nearest earlier occurrence for each match length worth having,
// i.e. the front of offset against length where a longer match always sits
// farther back. A suffix array (libdivsufsort) and its LCP array give the LCP
// interval tree; walking each suffix's leaf-to-root path in text order, with
// every interval labelled by the latest suffix that passed through it, yields
// exactly that front. The tree is cut at a length cap so each walk is short;
// the nearest match reaching the cap is then extended to its true length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ombre {

struct Match {
    uint32_t offset;  // distance back from the position, at least 1
    uint32_t length;  // at least 2
};

class MatchFinder {
public:
    // Lengths above tree_cap (at least 2) are seen only for the nearest
    // match that reaches it. Empty on a suffix-sorting failure.
    static std::optional<MatchFinder> build(std::span<const uint8_t> block, uint32_t tree_cap);

    // The matches at pos: offsets and lengths both strictly ascending.
    std::span<const Match> at(size_t pos) const
    {
        return {matches_.data() + first_[pos], matches_.data() + first_[pos + 1]};
    }

private:
    MatchFinder() = default;

    std::vector<Match> matches_;
    std::vector<uint32_t> first_;  // first_[pos] .. first_[pos + 1] index matches_
};

}  // namespace ombre
