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
// per gap, keyed by those four bytes. A place whose gap starts with the byte
// ours does is no such place (the match runs on into the gap), and in runs
// of zeros most are: each link can skip the links right behind it that
// share its key and that byte, so a walk reaches past them. A walk may wait:
// a position inserted once can be revisited later with the same result.
//
// Lzsa2LongGapFinder does the same with four bytes a side, for the few
// shortest gaps, and goes on where the short chains were cut off: in tables
// of records the near places that share only two bytes a side fill those
// chains, and the far place whose long matches on both sides pay most lies
// behind them.
//
// Lzsa2ContextFinder: the nearest earlier places whose next few bytes equal
// the current position's, by hash chains. In a table of records many far
// records match as long as the nearest one does, so the tree reports only
// the nearest; the distance that pays is often a farther one, whose later
// records match again after the bytes that differ.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "compress/lzsa2/format.h"

namespace ombre {

// How many bytes a and b share, up to limit: eight at a time, since the
// matches of runs and tables are long.
inline uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t limit)
{
    uint32_t len = 0;
    while (len + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) {
            // The first differing byte is the lowest one in memory order.
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(x ^ y)
                                                                       : std::countl_zero(x ^ y);
            return len + static_cast<uint32_t>(bit / 8);
        }
        len += 8;
    }
    while (len < limit && a[len] == b[len])
        ++len;
    return len;
}

struct Lzsa2Match {
    uint32_t length;    // at least 2
    uint32_t distance;  // at least 1
};

struct Lzsa2MatchList {
    static constexpr size_t MAX_OTHERS = 16;      // from the tree's search path
    static constexpr size_t MAX_ALL_OTHERS = 32;  // with the context finders'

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
    // The last match extended past the cap: where it ends and its distance.
    // A later position before that end, at the same distance, matches up to
    // that end exactly, so a run is measured once, not once a position.
    size_t run_end_ = 0;
    uint32_t run_distance_ = 0;
};

// Hash chains keyed by the WIDTH bytes at a position (WIDTH at most 8),
// each walked for up to DEPTH places whose bytes are those.
template <uint32_t WIDTH, uint32_t DEPTH>
class Lzsa2ContextFinderOf {
public:
    static_assert(WIDTH >= 2 && WIDTH <= 8);

    // Starts over on a new block, keeping the memory of the last one.
    void reset(std::span<const uint8_t> block)
    {
        block_ = block;
        if (heads_.empty() || next_base_ > UINT32_MAX - block.size() - 1) {
            heads_.assign(BUCKETS, 0);
            next_base_ = 1;
        }
        base_ = next_base_;
        next_base_ = base_ + static_cast<uint32_t>(block.size());
        links_.resize(block.size());
    }

    // Inserts pos and, where walk is set, calls found(distance) for the
    // nearest earlier places whose WIDTH bytes equal those at pos, up to
    // DEPTH of them. None where those bytes are one byte repeated: inside
    // runs every place matches, and the tree finds the runs. Positions must
    // be inserted once each, in increasing order.
    template <typename Found>
    void visit(size_t pos, bool walk, Found&& found)
    {
        if (pos + sizeof(uint64_t) > block_.size())
            return;
        const uint8_t* const d = block_.data();
        const uint64_t key = key_at(d + pos);
        uint32_t& head = heads_[bucket(key)];
        const uint32_t here = base_ + static_cast<uint32_t>(pos);
        uint32_t cand = head;
        links_[pos] = cand >= base_ ? static_cast<uint16_t>(here - cand) : 0;
        head = here;
        if (!walk || key == (key & 0xFF) * (MASK / 0xFF))
            return;
        // Other keys' links are few in 2^16 buckets; a bound on the walk
        // keeps a crowded bucket from costing more.
        for (uint32_t reported = 0, links = 0;
             reported < DEPTH && cand >= base_ && links < 4 * DEPTH; ++links) {
            const size_t q = cand - base_;
            if (key_at(d + q) == key) {
                found(static_cast<uint32_t>(pos - q));
                ++reported;
            }
            cand = links_[q] == 0 ? 0 : cand - links_[q];
        }
    }

private:
    static constexpr uint64_t MASK = WIDTH == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * WIDTH)) - 1;
    static constexpr uint32_t BUCKET_BITS = 16;
    static constexpr uint32_t BUCKETS = 1u << BUCKET_BITS;

    // The WIDTH bytes as one little-endian word, so that the hash and the
    // output are the same on every machine.
    static uint64_t key_at(const uint8_t* p)
    {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        return word & MASK;
    }
    static uint32_t bucket(uint64_t key)
    {
        return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15u) >> (64 - BUCKET_BITS));
    }

    std::span<const uint8_t> block_;
    // Heads hold base_ + position, so that one below base_, left by an
    // earlier block, is an empty chain: the heads are cleared only when the
    // numbers run out, not for every block.
    uint32_t base_ = 0;
    uint32_t next_base_ = 0;
    std::vector<uint32_t> heads_;
    std::vector<uint16_t> links_;  // per position, how far back the chain goes on; 0 ends it
};

// Eight bytes, and six for records shorter than that; 16 places each.
using Lzsa2ContextFinder = Lzsa2ContextFinderOf<8, 16>;
using Lzsa2ShortContextFinder = Lzsa2ContextFinderOf<6, 16>;

// How far back a gap finder's chains were walked at one position, per gap:
// every place at most that far back with the same bytes around the gap was
// reported. ALL where the chain ended first.
struct Lzsa2GapReach {
    static constexpr uint32_t ALL = UINT32_MAX;
    static constexpr uint32_t MAX_GAP = 9;
    uint32_t distance[MAX_GAP];
};

// Hash chains keyed by SIDE bytes each side of a gap, for gaps of 1 to
// MAX_GAP, each walked DEPTH links deep, or RUN_DEPTH where the key is one
// byte repeated: inside runs (the zeros of a sparse table) the places are
// many and alike, each another byte in the gap of a run, and a far one
// seldom pays more than a near one.
template <uint32_t SIDE, uint32_t MAX_GAP_, uint32_t DEPTH, uint32_t RUN_DEPTH>
class Lzsa2GapFinderOf {
public:
    static constexpr uint32_t MAX_GAP = MAX_GAP_;
    static_assert(MAX_GAP <= Lzsa2GapReach::MAX_GAP && RUN_DEPTH <= DEPTH);
    static constexpr uint32_t WALK_DEPTH = DEPTH;  // places reported per gap at most

    // Starts over on a new block, keeping the memory of the last one.
    void reset(std::span<const uint8_t> block)
    {
        block_ = block;
        if (heads_.empty() || next_base_ > UINT32_MAX - block.size() - 1) {
            heads_.assign(MAX_GAP * BUCKETS, 0);
            next_base_ = 1;
        }
        base_ = next_base_;
        next_base_ = base_ + static_cast<uint32_t>(block.size());
        links_.resize(MAX_GAP * block.size());
    }

    // A set of gaps, bit g - 1 for gap g.
    static constexpr uint32_t ALL_GAPS = (1u << MAX_GAP) - 1;

    // Inserts pos into the chains of the first `inserted` gaps and calls
    // found(distance, gap) for the nearest few earlier places with the same
    // bytes around a gap in `walked`, gap by gap, nearest first, at most
    // `depth` a gap; reach tells how far back each gap was looked at (ALL
    // for a gap not walked). Positions must be inserted once each, in
    // increasing order; a gap inserted for none of a block's positions is
    // never to be walked in it.
    template <typename Found>
    void visit(size_t pos, Found&& found, Lzsa2GapReach& reach, uint32_t walked = ALL_GAPS,
               uint32_t depth = DEPTH, uint32_t inserted = MAX_GAP)
    {
        walk<true>(pos, found, nullptr, &reach, walked, depth, inserted);
    }

    // The same, but reports only places beyond those another finder with
    // fewer bytes a side has reported (its reach), and walks no chain where
    // that finder saw all there was.
    template <typename Found>
    void visit_beyond(size_t pos, const Lzsa2GapReach& reported, Found&& found,
                      uint32_t walked = ALL_GAPS)
    {
        walk<true>(pos, found, &reported, nullptr, walked, DEPTH, MAX_GAP);
    }

    // visit, walking no gap: for positions whose places nobody asks for.
    void insert(size_t pos, uint32_t inserted = MAX_GAP)
    {
        const auto none = [](uint32_t, uint32_t) {};
        walk<true>(pos, none, nullptr, nullptr, 0, 0, inserted);
    }

    // visit and visit_beyond for a position inserted already, later
    // positions too maybe: they report what those would have reported when
    // it was inserted, for gaps that were not walked then. A chain's links
    // never change once written, so the walk can wait until its results are
    // wanted, or are known not to be.
    template <typename Found>
    void revisit(size_t pos, Found&& found, Lzsa2GapReach& reach, uint32_t walked,
                 uint32_t depth = DEPTH)
    {
        walk<false>(pos, found, nullptr, &reach, walked, depth, MAX_GAP);
    }
    template <typename Found>
    void revisit_beyond(size_t pos, const Lzsa2GapReach& reported, Found&& found, uint32_t walked)
    {
        walk<false>(pos, found, &reported, nullptr, walked, DEPTH, MAX_GAP);
    }

private:
    using Key = std::conditional_t<SIDE <= 2, uint32_t, uint64_t>;
    static_assert(SIDE >= 2 && 2 * SIDE <= sizeof(Key));

    // How far back the chain's next link is, and the first link past those
    // skip passes (see set_skip); 0 ends the chain. Four bytes a link keep
    // the chains of a piece in cache; a place's key and gap byte are read
    // from the block, which stays there too.
    struct Link {
        uint16_t prev;
        uint16_t skip;
    };
    static_assert(LZSA2_MAX_BLOCK <= UINT16_MAX, "links reach back a block at most");

    // 2^15 heads a gap: twice a 16 KiB piece's positions, so that a walk
    // meets few links of other keys, which are loads from all over the
    // chains; more heads cost more in cache misses than they save.
    static constexpr uint32_t BUCKET_BITS = 15;
    static constexpr uint32_t BUCKETS = 1u << BUCKET_BITS;

    template <bool INSERT, typename Found>
    void walk(size_t pos, Found& found, const Lzsa2GapReach* reported, Lzsa2GapReach* reach,
              uint32_t walked, uint32_t max_depth, uint32_t inserted)
    {
        const uint8_t* const d = block_.data();
        if (pos + SIDE > block_.size() || pos < 1 + SIDE) {
            if (reach != nullptr)
                std::fill_n(reach->distance, Lzsa2GapReach::MAX_GAP, Lzsa2GapReach::ALL);
            return;
        }
        const uint32_t gaps =
            static_cast<uint32_t>(std::min<size_t>(std::min(inserted, MAX_GAP), pos - SIDE));
        // The gaps' chains are walked side by side, a link of each in turn:
        // each walk is a chain of dependent loads, and interleaved they
        // overlap. The places are reported gap by gap all the same.
        Key keys[MAX_GAP];
        uint8_t gap_bytes[MAX_GAP];
        uint32_t cands[MAX_GAP];
        uint32_t depths[MAX_GAP];
        Link* chains[MAX_GAP];
        const uint32_t here = base_ + static_cast<uint32_t>(pos);
        for (uint32_t g = 0; g < gaps; ++g) {
            keys[g] = key_at(d, pos, g + 1);
            gap_bytes[g] = d[pos - g - 1];
            depths[g] = std::min(
                max_depth,
                keys[g] == static_cast<uint8_t>(keys[g]) * (~Key{0} / 0xFF) ? RUN_DEPTH : DEPTH);
            Link* const chain = &links_[g * block_.size()];
            chains[g] = chain;
            const bool seen_all =
                reported != nullptr && reported->distance[g] == Lzsa2GapReach::ALL;
            const bool walking = (walked >> g & 1) != 0 && !seen_all;
            if constexpr (INSERT) {
                uint32_t& head = heads_[g * BUCKETS + bucket(keys[g])];
                cands[g] = walking ? head : 0;  // 0 is below every base_: an empty chain
                const uint16_t back = head >= base_ ? static_cast<uint16_t>(here - head) : 0;
                chain[pos] = Link{back, back};
                if (head >= base_) {
                    const size_t q = head - base_;
                    set_skip(chain, pos, q,
                             keys[g] == key_at(d, q, g + 1) && gap_bytes[g] == d[q - g - 1]);
                }
                head = here;
            } else {
                cands[g] = walking ? back_from(here, chain[pos].prev) : 0;
            }
        }
        uint32_t found_at[MAX_GAP][DEPTH];
        uint32_t found_count[MAX_GAP] = {};
        // The gaps still walking: a chain ends, or reaches its depth, once.
        uint32_t active[MAX_GAP];
        uint32_t active_count = 0;
        for (uint32_t g = 0; g < gaps; ++g)
            if (cands[g] >= base_)
                active[active_count++] = g;
        for (uint32_t depth = 0; active_count > 0; ++depth) {
            uint32_t still = 0;
            for (uint32_t a = 0; a < active_count; ++a) {
                const uint32_t g = active[a];
                const uint32_t cand = cands[g];
                if (cand < base_ || depth == depths[g])
                    continue;
                active[still++] = g;
                const size_t q = cand - base_;
                const Link link = chains[g][q];
                const bool same_key = key_at(d, q, g + 1) == keys[g];
                const bool same_gap_byte = d[q - g - 1] == gap_bytes[g];
                if (!same_key) {
                    cands[g] = back_from(cand, link.prev);
                } else if (!same_gap_byte) {
                    found_at[g][found_count[g]++] = static_cast<uint32_t>(pos + base_ - cand);
                    cands[g] = back_from(cand, link.prev);
                } else {
                    cands[g] = back_from(cand, link.skip);
                }
            }
            active_count = still;
        }
        if (reach != nullptr)
            for (uint32_t g = 0; g < Lzsa2GapReach::MAX_GAP; ++g)
                reach->distance[g] = g < gaps && cands[g] >= base_
                                         ? static_cast<uint32_t>(pos + base_ - cands[g]) - 1
                                         : Lzsa2GapReach::ALL;
        for (uint32_t g = 0; g < gaps; ++g)
            for (uint32_t i = 0; i < found_count[g]; ++i)
                if (reported == nullptr || found_at[g][i] > reported->distance[g])
                    found(found_at[g][i], g + 1);
    }

    // A link's skip passes over the links right behind it with its own key
    // and gap byte: a walk that meets it with that gap byte (the match at
    // that place would run on into the gap) can pass over them too. alike:
    // whether the link at q, the one right behind pos, has that key and
    // gap byte.
    static void set_skip(Link* chain, size_t pos, size_t q, bool alike)
    {
        if (alike)
            chain[pos].skip =
                chain[q].skip == 0 ? 0 : static_cast<uint16_t>(pos - q + chain[q].skip);
    }
    // The chain position (base_ + position) a link's distance leads to from
    // cand, or 0, below every base_, where the chain ends.
    static uint32_t back_from(uint32_t cand, uint16_t distance)
    {
        return distance == 0 ? 0 : cand - distance;
    }

    // Each side read as one little-endian word, so that the hash and the
    // output are the same on every machine.
    using Side = std::conditional_t<SIDE == 2, uint16_t, uint32_t>;
    static_assert(sizeof(Side) == SIDE);
    static Key side_at(const uint8_t* p)
    {
        Side side;
        std::memcpy(&side, p, SIDE);
        if constexpr (std::endian::native == std::endian::big)
            side = SIDE == 2 ? __builtin_bswap16(side) : __builtin_bswap32(side);
        return side;
    }
    static Key key_at(const uint8_t* d, size_t pos, uint32_t gap)
    {
        return side_at(d + pos - gap - SIDE) | side_at(d + pos) << (8 * SIDE);
    }
    static uint32_t bucket(Key key)
    {
        if constexpr (sizeof(Key) == 4)
            return (key * 2654435761u) >> (32 - BUCKET_BITS);
        else
            return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15u) >> (64 - BUCKET_BITS));
    }

    std::span<const uint8_t> block_;
    // Chains hold base_ + position, so that everything below base_, left
    // by earlier blocks, ends a chain: the tables are cleared only when
    // the numbers run out, not for every block.
    uint32_t base_ = 0;
    uint32_t next_base_ = 0;

    std::vector<uint32_t> heads_;  // MAX_GAP tables of BUCKETS
    std::vector<Link> links_;      // MAX_GAP chains of one link per position, each
                                   // written before it is read
};

// 24 places a gap: the far ones that line up with a whole table of records
// sit behind many near ones with the same four bytes. Deeper walks, and gaps
// past 9, cost more time than their seeds win back.
using Lzsa2GapFinder = Lzsa2GapFinderOf<2, 9, 24, 6>;
// Past the short chains only the shortest gaps pay for a walk, and a walk
// happens only where a short chain was cut off; four bytes a side keep these
// chains short, so 256 places cost little.
using Lzsa2LongGapFinder = Lzsa2GapFinderOf<4, 2, 256, 64>;

}  // namespace ombre
