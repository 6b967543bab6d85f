// Match front per position from the LCP interval tree of one block.
//
// Each internal node of the tree is an LCP interval: the suffixes sharing a
// prefix of node.lcp bytes. Visiting positions in text order and labelling
// every node on a suffix's path with that position, the label a node holds
// when position i arrives is the latest j < i sharing node.lcp bytes with i.
// Going up the path the lengths shrink and the labels can only get later, so
// each change of label is one point of the front.
#include "compress/aplib/match_finder.h"

#include <divsufsort.h>

#include <algorithm>
#include <bit>
#include <climits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombre {
namespace {

constexpr uint32_t NO_NODE = UINT32_MAX;
constexpr uint32_t NO_POS = UINT32_MAX;

// lcp[r] = common prefix of the suffixes at ranks r - 1 and r (Kasai et
// al.), lcp[0] = 0.
void lcp_array(std::span<const uint8_t> block, const std::vector<saidx_t>& sa,
               const std::vector<uint32_t>& rank, std::vector<uint32_t>& lcp)
{
    const size_t n = block.size();
    lcp.assign(n, 0);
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
        lcp[r] = static_cast<uint32_t>(h);
        if (h > 0)
            --h;
    }
}

// i becomes the first of the m labels, the others move down one. Four
// labels, the encoder's count, move as one vector: a shifted copy would
// cost a library call per node.
inline void push_front(uint32_t* labels, size_t m, uint32_t i)
{
#if defined(__SSE2__)
    if (m == 4) {
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(labels));
        const __m128i moved =
            _mm_or_si128(_mm_slli_si128(old, 4), _mm_cvtsi32_si128(static_cast<int>(i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(labels), moved);
        return;
    }
#endif
    for (size_t k = m - 1; k > 0; --k)
        labels[k] = labels[k - 1];
    labels[0] = i;
}

}  // namespace

bool MatchFinder::build(std::span<const uint8_t> block, uint32_t tree_cap, uint32_t labels_per_node)
{
    const size_t n = block.size();
    MatchFinder& mf = *this;
    mf.matches_.clear();
    mf.first_.assign(n + 1, 0);
    if (n < 2) {
        mf.rank_.assign(n, 0);
        return true;
    }
    if (n > static_cast<size_t>(INT32_MAX) || tree_cap < 2 || labels_per_node < 1)
        return false;

    std::vector<saidx_t>& sa = sa_;
    sa.resize(n);
    if (divsufsort(block.data(), sa.data(), static_cast<saidx_t>(n)) != 0)
        return false;
    std::vector<uint32_t>& rank = mf.rank_;
    rank.resize(n);
    for (size_t r = 0; r < n; ++r)
        rank[static_cast<size_t>(sa[r])] = static_cast<uint32_t>(r);
    std::vector<uint32_t>& lcp = lcp_;
    lcp_array(block, sa, rank, lcp);

    // Sparse table of range minima over lcp for common_length().
    mf.levels_ = std::bit_width(n - 1);
    mf.min_lcp_.resize(mf.levels_ * n);
    std::copy(lcp.begin(), lcp.end(), mf.min_lcp_.begin());
    for (size_t k = 1; k < mf.levels_; ++k) {
        const uint32_t* below = &mf.min_lcp_[(k - 1) * n];
        uint32_t* level = &mf.min_lcp_[k * n];
        const size_t half = size_t{1} << (k - 1);
        for (size_t r = 0; r + 2 * half <= n; ++r)
            level[r] = std::min(below[r], below[r + half]);
    }

    // Bottom-up interval construction over the boundaries between ranks.
    // After boundary b the stack top is the interval of lcp[b]; leaf b - 1
    // hangs from the deeper of the intervals on its two sides.
    std::vector<Interval>& nodes = nodes_;
    nodes.clear();
    std::vector<uint32_t>& leaf_parent = leaf_parent_;
    leaf_parent.resize(n);
    std::vector<uint32_t>& stack = stack_;
    stack.clear();
    nodes.push_back({0, NO_NODE});
    stack.push_back(0);
    for (size_t b = 1; b <= n; ++b) {
        const uint32_t h = b < n ? std::min(lcp[b], tree_cap) : 0;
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

    // Each node keeps its latest labels_per_node visitors, latest first.
    const size_t m = labels_per_node;
    std::vector<uint32_t>& labels = labels_;
    labels.assign(nodes.size() * m, NO_POS);
    std::vector<uint32_t>& taken = taken_;  // taken[j] == i: j already reported for i
    taken.assign(n, NO_POS);
    std::vector<Match>& matches = mf.matches_;
    Match prev_long{0, 0};        // the previous position's nearest match reaching the cap
    size_t same_leaf_before = 0;  // positions just before pos that hang from its node
    for (size_t pos = 0; pos < n; ++pos) {
        const uint32_t i = static_cast<uint32_t>(pos);
        const size_t first = matches.size();
        const uint32_t leaf = leaf_parent[rank[pos]];
        same_leaf_before = pos > 0 && leaf_parent[rank[pos - 1]] == leaf ? same_leaf_before + 1 : 0;
        if (same_leaf_before >= m && nodes[leaf].lcp >= 2) {
            // Inside a run of one byte longer than the cap every position
            // hangs from the same node and walks the same path: the m
            // positions before are the labels of every node on it, all met
            // first at the leaf's node. So the matches are known without
            // the walk, and the labels need writing only by the last m of
            // the stretch, which leave them as the walk would have.
            for (uint32_t k = 1; k <= m; ++k)
                matches.push_back({k, nodes[leaf].lcp});
            bool stretch_goes_on = pos + m < n;
            for (size_t k = 1; k <= m && stretch_goes_on; ++k)
                stretch_goes_on = leaf_parent[rank[pos + k]] == leaf;
            if (!stretch_goes_on)
                for (uint32_t node = leaf; node != NO_NODE && nodes[node].lcp >= 2;
                     node = nodes[node].parent)
                    push_front(&labels[node * m], m, i);
        } else {
            for (uint32_t node = leaf; node != NO_NODE && nodes[node].lcp >= 2;
                 node = nodes[node].parent) {
                uint32_t* visitors = &labels[node * m];
                // The first node that names a position is the deepest one
                // holding both it and i, so its lcp is their common length.
                for (size_t k = 0; k < m && visitors[k] != NO_POS; ++k) {
                    if (taken[visitors[k]] != i) {
                        taken[visitors[k]] = i;
                        matches.push_back({i - visitors[k], nodes[node].lcp});
                    }
                }
                push_front(visitors, m, i);
            }
        }
        // Offsets ascending; the lists are short, so insertion sort.
        Match* const walk = matches.data() + first;
        const size_t count = matches.size() - first;
        for (size_t k = 1; k < count; ++k) {
            const Match x = walk[k];
            size_t at = k;
            for (; at > 0 && walk[at - 1].offset > x.offset; --at)
                walk[at] = walk[at - 1];
            walk[at] = x;
        }

        // The nearest match reaching the cap gets its true length.
        Match* capped =
            std::find_if(walk, walk + count, [&](const Match& w) { return w.length == tree_cap; });
        if (capped != walk + count) {
            if (prev_long.offset == capped->offset && prev_long.length > tree_cap) {
                capped->length = prev_long.length - 1;  // same copy, one byte further on
            } else {
                size_t len = tree_cap;
                while (pos + len < n && block[pos + len] == block[pos + len - capped->offset])
                    ++len;
                capped->length = static_cast<uint32_t>(len);
            }
            prev_long = *capped;
        } else {
            prev_long = {0, 0};
        }
        mf.first_[pos + 1] = static_cast<uint32_t>(matches.size());
    }
    return true;
}

uint32_t MatchFinder::common_length(size_t a, size_t b) const
{
    const size_t n = rank_.size();
    if (a == b)
        return static_cast<uint32_t>(n - a);
    const size_t lo = std::min(rank_[a], rank_[b]) + 1;  // lcp[lo .. hi] spans the pair
    const size_t hi = std::max(rank_[a], rank_[b]);
    const size_t k = std::bit_width(hi - lo + 1) - 1;
    return std::min(min_lcp_[k * n + lo], min_lcp_[k * n + hi + 1 - (size_t{1} << k)]);
}

}  // namespace ombre
