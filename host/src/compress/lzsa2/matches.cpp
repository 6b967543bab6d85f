// The binary-tree match finder: see matches.h (the gap finders are templates
// there). Each insertion walks from the root of its byte-pair tree,
// re-linking the nodes it passes into the smaller and larger subtrees of the
// new root.
#include "compress/lzsa2/matches.h"

#include <algorithm>

namespace ombre {

Lzsa2MatchFinder::Lzsa2MatchFinder(uint32_t tree_cap) : tree_cap_(std::max<uint32_t>(tree_cap, 2))
{}

void Lzsa2MatchFinder::reset(std::span<const uint8_t> block)
{
    block_ = block;
    if (root_.empty() || next_base_ > UINT32_MAX - block.size() - 1) {
        root_.assign(65536, 0);
        next_base_ = 1;
    }
    base_ = next_base_;
    next_base_ = base_ + static_cast<uint32_t>(block.size());
    children_.resize(2 * block.size());
    run_end_ = 0;
    run_distance_ = 0;
}

void Lzsa2MatchFinder::find(size_t pos, Lzsa2MatchList& out)
{
    out.front.clear();
    out.others.clear();
    const size_t avail = block_.size() - pos;
    if (avail < 2)
        return;
    const uint8_t* const data = block_.data();
    const uint8_t* const cur = data + pos;
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(tree_cap_, avail));

    uint32_t& root = root_[cur[0] | cur[1] << 8];
    uint32_t node = root >= base_ ? root - base_ : NONE;
    root = base_ + static_cast<uint32_t>(pos);

    // Where the next node smaller (larger) than cur hangs, and how many bytes
    // cur shares with the last such node: every node met in between shares
    // at least the lesser of the two.
    uint32_t* smaller_slot = &children_[2 * pos];
    uint32_t* larger_slot = &children_[2 * pos + 1];
    uint32_t smaller_len = 2;
    uint32_t larger_len = 2;
    uint32_t best = 1;

    while (node != NONE) {
        const uint8_t* const cand = data + node;
        uint32_t len = std::min(smaller_len, larger_len);
        if (pos - node == run_distance_ && run_end_ >= pos + limit)
            len = limit;  // inside the run measured last
        else
            len += common_length(cand + len, cur + len, limit - len);
        const Lzsa2Match match{len, static_cast<uint32_t>(pos - node)};
        if (len > best) {
            best = len;
            out.front.push_back(match);
        } else if (out.others.size() < Lzsa2MatchList::MAX_OTHERS) {
            out.others.push_back(match);
        }
        if (len == limit) {
            // cur replaces node, which it dominates for every later search.
            *smaller_slot = children_[2 * node];
            *larger_slot = children_[2 * node + 1];
            if (limit < avail) {
                Lzsa2Match& longest = out.front.back();
                if (longest.distance == run_distance_ && run_end_ >= pos + limit)
                    longest.length = static_cast<uint32_t>(run_end_ - pos);
                else
                    longest.length += common_length(cur + limit, cur + limit - longest.distance,
                                                    static_cast<uint32_t>(avail - limit));
                run_end_ = pos + longest.length;
                run_distance_ = longest.distance;
            }
            return;
        }
        if (cand[len] < cur[len]) {
            *smaller_slot = node;
            smaller_slot = &children_[2 * node + 1];
            node = *smaller_slot;
            smaller_len = len;
        } else {
            *larger_slot = node;
            larger_slot = &children_[2 * node];
            node = *larger_slot;
            larger_len = len;
        }
    }
    *smaller_slot = NONE;
    *larger_slot = NONE;
}

}  // namespace ombre
