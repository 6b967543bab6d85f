// Match finding for the LZSA2 parser, over one block with no history.
//
// Lzsa2MatchFinder: a binary tree of all earlier suffixes, one tree per
// leading byte pair, ordered lexicographically with the newest suffix at the
// root. The search path of a new suffix passes the nearest earlier occurrence
// of every prefix length, so it yields exactly the front where each longer
// match sits farther back; the other nodes it passes are kept too, a few, as
// alternative distances a later repeat match may reuse. Comparisons stop at
// a length cap; the nearest match reaching the cap is extended to its end.
//
// Lzsa2GapFinder: earlier places whose two bytes before a gap of g bytes and
// two bytes after it equal those around the current position, i.e. a match,
// g literals, then a repeat match at the same distance. Hash chains, one set
// per gap, keyed by those four bytes.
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

struct Lzsa2MatchList {
    static constexpr size_t MAX_OTHERS = 16;

    std::vector<Lzsa2Match> front;   // lengths and distances strictly ascending
    std::vector<Lzsa2Match> others;  // no longer than a nearer front match
};

class Lzsa2MatchFinder {
public:
    // Lengths up to tree_cap (at least 2) are compared in the tree.
    explicit Lzsa2MatchFinder(uint32_t tree_cap);

    // Starts over on a new block, keeping the memory of the last one.
    void reset(std::span<const uint8_t> block);

    // Inserts pos and fills out with its matches. Positions must be visited
    // once each, in increasing order.
    void find(size_t pos, Lzsa2MatchList& out);

private:
    static constexpr uint32_t NONE = UINT32_MAX;

    std::span<const uint8_t> block_;
    uint32_t tree_cap_;
    // Roots hold base_ + position, so that a root below base_, left by an
    // earlier block, is an empty tree: the roots are cleared only when the
    // numbers run out, not for every block.
    uint32_t base_ = 0;
    uint32_t next_base_ = 0;
    std::vector<uint32_t> root_;      // per leading byte pair
    std::vector<uint32_t> children_;  // 2 per position: smaller, larger; written on insertion
};

class Lzsa2GapFinder {
public:
    static constexpr uint32_t MAX_GAP = 8;

    // Starts over on a new block, keeping the memory of the last one.
    void reset(std::span<const uint8_t> block);

    // Inserts pos and calls found(distance, gap) for the nearest few earlier
    // places with the same bytes around a gap of 1 to MAX_GAP. Positions must
    // be visited once each, in increasing order.
    template <typename Found>
    void visit(size_t pos, Found&& found)
    {
        const uint8_t* const d = block_.data();
        if (pos + 2 > block_.size())
            return;
        for (uint32_t gap = 1; gap <= MAX_GAP && pos >= gap + 2; ++gap) {
            const uint32_t key = key_at(d, pos, gap);
            uint32_t& head = heads_[(gap - 1) * BUCKETS + bucket(key)];
            Link* const links = &links_[(gap - 1) * block_.size()];
            uint32_t cand = head;
            for (uint32_t depth = 0; cand >= base_ && depth < DEPTH; ++depth) {
                const Link& link = links[cand - base_];
                if (link.key == key)
                    found(static_cast<uint32_t>(pos + base_ - cand), gap);
                cand = link.prev;
            }
            links[pos] = Link{head, key};
            head = base_ + static_cast<uint32_t>(pos);
        }
    }

private:
    // 2^14 heads a gap: few enough to stay in cache, and enough that a
    // 16 KiB piece's chains hold about the same places as with more.
    static constexpr uint32_t BUCKET_BITS = 14;
    static constexpr uint32_t BUCKETS = 1u << BUCKET_BITS;
    // Places looked at per gap: the far ones that line up with a whole
    // table of records sit behind many near ones with the same four bytes.
    static constexpr uint32_t DEPTH = 32;

    static uint32_t key_at(const uint8_t* d, size_t pos, uint32_t gap)
    {
        return uint32_t{d[pos - gap - 2]} | uint32_t{d[pos - gap - 1]} << 8 |
               uint32_t{d[pos]} << 16 | uint32_t{d[pos + 1]} << 24;
    }
    static uint32_t bucket(uint32_t key) { return (key * 2654435761u) >> (32 - BUCKET_BITS); }

    std::span<const uint8_t> block_;
    // Chains hold base_ + position, so that everything below base_, left
    // by earlier blocks, ends a chain: the tables are cleared only when
    // the numbers run out, not for every block.
    uint32_t base_ = 0;
    uint32_t next_base_ = 0;
    // The key rides along with each link so that a chain walk reads no
    // block bytes.
    struct Link {
        uint32_t prev;
        uint32_t key;
    };

    std::vector<uint32_t> heads_;  // MAX_GAP tables of BUCKETS
    std::vector<Link> links_;      // MAX_GAP chains of one link per position, each
                                   // written before it is read
};

}  // namespace ombre
