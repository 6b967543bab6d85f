// The match finder against a brute-force front: every earlier position is
// tried and only the matches longer than every nearer one are kept.
#include "compress/aplib/match_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_bytes.h"

namespace ombre {
namespace {

// The front cut at cap: points shorter than cap, then the nearest one that
// reaches cap at its full length.
std::vector<Match> brute_front(const std::vector<uint8_t>& b, size_t pos, uint32_t cap)
{
    std::vector<Match> front;
    uint32_t best = 1;
    for (size_t d = 1; d <= pos; ++d) {
        uint32_t len = 0;
        while (pos + len < b.size() && b[pos + len] == b[pos + len - d])
            ++len;
        if (len > best) {
            front.push_back({static_cast<uint32_t>(d), len});
            best = len;
            if (len >= cap)
                break;
        }
    }
    return front;
}

void expect_front_matches(const std::vector<uint8_t>& b, uint32_t cap)
{
    MatchFinder finder;
    ASSERT_TRUE(finder.build(b, cap));
    const MatchFinder* mf = &finder;
    for (size_t pos = 0; pos < b.size(); ++pos) {
        const auto want = brute_front(b, pos, cap);
        const auto got = mf->at(pos);
        ASSERT_EQ(got.size(), want.size()) << "pos " << pos << " cap " << cap;
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got[k].offset, want[k].offset) << "pos " << pos << " k " << k;
            EXPECT_EQ(got[k].length, want[k].length) << "pos " << pos << " k " << k;
        }
    }
}

using test::random_bytes;

TEST(MatchFinder, FrontEqualsBruteForceOnSmallAlphabets)
{
    for (unsigned alphabet : {2u, 3u, 4u, 26u})
        for (uint32_t cap : {2u, 3u, 8u, 4096u})
            expect_front_matches(random_bytes(700, alphabet * 31 + cap, alphabet), cap);
}

TEST(MatchFinder, LongRunsExtendPastTheTreeCap)
{
    std::vector<uint8_t> b(600, 0);
    b[300] = 1;  // two runs, the second repeating the first's tail
    expect_front_matches(b, 16);
    std::string text;
    for (int k = 0; k < 40; ++k)
        text += "abcabd" + std::to_string(k % 3);
    expect_front_matches(std::vector<uint8_t>(text.begin(), text.end()), 5);
}

TEST(MatchFinder, ExtraLabelsReportTheNearestOffsetsAtTheirTrueLength)
{
    const auto b = random_bytes(500, 7, 3);
    MatchFinder finder;
    ASSERT_TRUE(finder.build(b, 4096, 4));
    const MatchFinder* mf = &finder;
    for (size_t pos = 0; pos < b.size(); ++pos) {
        uint32_t last_offset = 0;
        for (const Match& m : mf->at(pos)) {
            ASSERT_GT(m.offset, last_offset);
            ASSERT_LE(m.offset, pos);
            uint32_t len = 0;
            while (pos + len < b.size() && b[pos + len] == b[pos + len - m.offset])
                ++len;
            EXPECT_EQ(m.length, len) << "pos " << pos << " offset " << m.offset;
            last_offset = m.offset;
        }
    }
}

// With m labels per node: for every length from the cap down, the m
// latest earlier positions sharing that many bytes, each reported once at
// the longest length that names it, offsets ascending; the nearest reaching
// the cap at its full length.
std::vector<Match> brute_labels(const std::vector<uint8_t>& b, size_t pos, uint32_t cap, size_t m)
{
    auto common = [&](size_t j) {
        uint32_t len = 0;
        while (pos + len < b.size() && b[pos + len] == b[j + len])
            ++len;
        return len;
    };
    std::vector<Match> found;
    std::vector<bool> named(pos, false);
    for (uint32_t len = cap; len >= 2; --len) {
        size_t latest = 0;
        for (size_t j = pos; j-- > 0 && latest < m;)
            if (std::min(common(j), cap) >= len) {
                ++latest;
                if (!named[j]) {
                    named[j] = true;
                    found.push_back({static_cast<uint32_t>(pos - j), len});
                }
            }
    }
    std::sort(found.begin(), found.end(),
              [](const Match& x, const Match& y) { return x.offset < y.offset; });
    for (Match& f : found)
        if (f.length == cap) {
            f.length = common(pos - f.offset);
            break;
        }
    return found;
}

// Runs longer than the cap put many positions under one node, where the
// finder lists their matches without walking the tree.
TEST(MatchFinder, ExtraLabelsEqualBruteForceInRunsPastTheCap)
{
    std::vector<uint8_t> b;
    const auto noise = random_bytes(40, 5, 3);
    for (size_t k = 0; k < 6; ++k) {
        b.insert(b.end(), 20 + 9 * k, static_cast<uint8_t>(k % 2));
        b.insert(b.end(), noise.begin(), noise.begin() + 3 + 5 * k);
    }
    for (const uint32_t cap : {2u, 5u, 16u})
        for (const uint32_t m : {1u, 4u}) {
            MatchFinder finder;
            ASSERT_TRUE(finder.build(b, cap, m));
            const MatchFinder* mf = &finder;
            for (size_t pos = 0; pos < b.size(); ++pos) {
                const auto want = brute_labels(b, pos, cap, m);
                const auto got = mf->at(pos);
                ASSERT_EQ(got.size(), want.size()) << "pos " << pos << " cap " << cap << " m " << m;
                for (size_t k = 0; k < want.size(); ++k) {
                    EXPECT_EQ(got[k].offset, want[k].offset) << "pos " << pos << " k " << k;
                    EXPECT_EQ(got[k].length, want[k].length) << "pos " << pos << " k " << k;
                }
            }
        }
}

TEST(MatchFinder, CommonLengthEqualsDirectComparison)
{
    const auto b = random_bytes(300, 11, 2);
    MatchFinder finder;
    ASSERT_TRUE(finder.build(b, 8));
    const MatchFinder* mf = &finder;
    for (size_t x = 0; x < b.size(); ++x)
        for (size_t y = 0; y < b.size(); ++y) {
            uint32_t len = 0;
            while (x + len < b.size() && y + len < b.size() && b[x + len] == b[y + len])
                ++len;
            ASSERT_EQ(mf->common_length(x, y), len) << x << " " << y;
        }
}

TEST(MatchFinder, TinyBlocksHaveNoMatches)
{
    for (size_t n : {0u, 1u}) {
        MatchFinder finder;
        ASSERT_TRUE(finder.build(std::vector<uint8_t>(n, 7), 64));
        const MatchFinder* mf = &finder;
        for (size_t pos = 0; pos < n; ++pos)
            EXPECT_TRUE(mf->at(pos).empty());
    }
}

}  // namespace
}  // namespace ombre
