// Match front per position from the LCP interval tree of one block.
//
// Each internal node of the tree is an LCP interval: the suffixes sharing a
// prefix of node.lcp bytes. Visiting positions in text order and labelling
// every node on a suffix's path with that position, the label a node holds
// when position i arrives is the latest j < i sharing node.lcp bytes with i.
// Going up the path the lengths shrink and the labels can only get later, so
// each change of label is one point of the front.
#include "compress/match_finder.h"

#include <divsufsort.h>

#include <algorithm>
#include <climits>

namespace ombre {
namespace {

constexpr uint32_t NO_NODE = UINT32_MAX;
constexpr uint32_t NO_POS = UINT32_MAX;

struct Interval {
    uint32_t lcp;
    uint32_t parent;
};

// lcp[r] = common prefix of the suffixes at ranks r - 1 and r, capped
// (Kasai et al.; the carried length stays uncapped so the scan is linear).
std::vector<uint32_t> capped_lcp(std::span<const uint8_t> block, const std::vector<saidx_t>& sa,
                                 const std::vector<uint32_t>& rank, uint32_t cap)
{
    const size_t n = block.size();
    std::vector<uint32_t> lcp(n + 1, 0);
    size_t h = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = rank[i];
        if (r == 0) {
            h = 0;
            continue;
        }
        const size_t j = static_cast<size_t>(sa[r - 1]);
        while (i + h < n && j + h < n && block[i + h] == block[j + h])
            ++h;
        lcp[r] = static_cast<uint32_t>(std::min<size_t>(h, cap));
        if (h > 0)
            --h;
    }
    return lcp;
}

}  // namespace

std::optional<MatchFinder> MatchFinder::build(std::span<const uint8_t> block, uint32_t tree_cap)
{
    const size_t n = block.size();
    MatchFinder mf;
    mf.first_.assign(n + 1, 0);
    if (n < 2)
        return mf;
    if (n > static_cast<size_t>(INT32_MAX) || tree_cap < 2)
        return std::nullopt;

    std::vector<saidx_t> sa(n);
    if (divsufsort(block.data(), sa.data(), static_cast<saidx_t>(n)) != 0)
        return std::nullopt;
    std::vector<uint32_t> rank(n);
    for (size_t r = 0; r < n; ++r)
        rank[static_cast<size_t>(sa[r])] = static_cast<uint32_t>(r);
    const std::vector<uint32_t> lcp = capped_lcp(block, sa, rank, tree_cap);

    // Bottom-up interval construction over the boundaries between ranks.
    // After boundary b the stack top is the interval of lcp[b]; leaf b - 1
    // hangs from the deeper of the intervals on its two sides.
    std::vector<Interval> nodes;
    nodes.reserve(n);
    std::vector<uint32_t> leaf_parent(n);
    std::vector<uint32_t> stack;
    stack.reserve(n);
    nodes.push_back({0, NO_NODE});
    stack.push_back(0);
    for (size_t b = 1; b <= n; ++b) {
        const uint32_t h = b < n ? lcp[b] : 0;
        if (h > nodes[stack.back()].lcp) {
            leaf_parent[b - 1] = static_cast<uint32_t>(nodes.size());
            stack.push_back(static_cast<uint32_t>(nodes.size()));
            nodes.push_back({h, NO_NODE});
            continue;
        }
        leaf_parent[b - 1] = stack.back();
        while (nodes[stack.back()].lcp > h) {
            const uint32_t closed = stack.back();
            stack.pop_back();
            if (nodes[stack.back()].lcp >= h) {
                nodes[closed].parent = stack.back();
            } else {
                nodes[closed].parent = static_cast<uint32_t>(nodes.size());
                stack.push_back(static_cast<uint32_t>(nodes.size()));
                nodes.push_back({h, NO_NODE});
            }
        }
    }

    std::vector<uint32_t> label(nodes.size(), NO_POS);
    std::vector<Match> walk;
    walk.reserve(tree_cap);
    mf.matches_.reserve(n * 4);
    Match prev_long{0, 0};  // the previous position's match that reached the cap
    for (size_t pos = 0; pos < n; ++pos) {
        const uint32_t i = static_cast<uint32_t>(pos);
        walk.clear();
        uint32_t seen = NO_POS;
        for (uint32_t node = leaf_parent[rank[pos]]; node != NO_NODE && nodes[node].lcp >= 2;
             node = nodes[node].parent) {
            const uint32_t j = label[node];
            label[node] = i;
            if (j != NO_POS && j != seen) {
                walk.push_back({i - j, nodes[node].lcp});
                seen = j;
            }
        }
        if (!walk.empty() && walk.front().length == tree_cap) {
            Match& m = walk.front();
            if (prev_long.offset == m.offset && prev_long.length > tree_cap) {
                m.length = prev_long.length - 1;  // same copy, one byte further on
            } else {
                size_t len = tree_cap;
                while (pos + len < n && block[pos + len] == block[pos + len - m.offset])
                    ++len;
                m.length = static_cast<uint32_t>(len);
            }
            prev_long = m;
        } else {
            prev_long = {0, 0};
        }
        mf.matches_.insert(mf.matches_.end(), walk.rbegin(), walk.rend());
        mf.first_[pos + 1] = static_cast<uint32_t>(mf.matches_.size());
    }
    return mf;
}

}  // namespace ombre
