// The gap finders: which earlier places they report around a gap.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "compress/lzsa2/matches.h"
#include "lzsa2/lzsa2_test_data.h"

namespace ombre {
namespace {

using Data = std::vector<uint8_t>;

constexpr size_t RECORD = 12;

// Records of "PQ", middle(i), "RS" and random filler, 12 bytes each.
Data table_of_records(size_t records, uint32_t seed, const std::function<uint8_t(size_t)>& middle)
{
    const Data filler = testing::random_bytes(RECORD * records, seed);
    Data block;
    for (size_t i = 0; i < records; ++i) {
        const uint8_t head[] = {'P', 'Q', middle(i), 'R', 'S'};
        block.insert(block.end(), head, head + sizeof head);
        block.insert(block.end(), filler.begin() + RECORD * i,
                     filler.begin() + RECORD * i + RECORD - sizeof head);
    }
    return block;
}

// The distances the short finder reports at the last record's "RS" for a
// gap of one byte.
std::set<uint32_t> reported_at_last_record(const Data& block)
{
    const size_t last = block.size() - RECORD + 3;
    Lzsa2GapFinder finder;
    finder.reset(block);
    std::set<uint32_t> at_last;
    Lzsa2GapReach reach;
    for (size_t pos = 0; pos + 2 <= block.size(); ++pos)
        finder.visit(
            pos,
            [&](uint32_t distance, uint32_t gap) {
                if (pos == last && gap == 1)
                    at_last.insert(distance);
            },
            reach);
    return at_last;
}

// Around the varying middle byte every record has the same four bytes, so
// a record is a gap-1 place for each later one. The finder must reach its
// full depth of records back, not only the nearest few: binaries hold such
// tables, and the far record is often the one whose distance pays again and
// again.
TEST(Lzsa2GapFinder, ReportsTheFarRecordsOfALongTableAroundAOneByteGap)
{
    constexpr uint32_t FAR = Lzsa2GapFinder::WALK_DEPTH;
    const Data block =
        table_of_records(FAR + 8, 3, [](size_t i) { return static_cast<uint8_t>(i); });

    std::set<uint32_t> expected;
    for (uint32_t back = 1; back <= FAR; ++back)
        expected.insert(static_cast<uint32_t>(RECORD * back));
    EXPECT_EQ(reported_at_last_record(block), expected);
}

// The 41 nearest records have the last one's middle byte: there a match
// runs on through the gap, so they are no gap places, and they would use
// up the whole walk. The far records, each with a byte of its own, must
// still be reported.
TEST(Lzsa2GapFinder, WalksPastPlacesWhereTheMatchRunsOnIntoTheGap)
{
    constexpr size_t FAR = 8;
    constexpr size_t RECORDS = FAR + 41;
    const Data block = table_of_records(
        RECORDS, 7, [](size_t i) { return i < FAR ? static_cast<uint8_t>(i) : uint8_t{'z'}; });

    std::set<uint32_t> expected;
    for (size_t i = 0; i < FAR; ++i)
        expected.insert(static_cast<uint32_t>(RECORD * (RECORDS - 1 - i)));
    EXPECT_EQ(reported_at_last_record(block), expected);
}

// The same table, but only the first and the last few records share four
// bytes each side of the varying one: the first lies beyond the short
// finder's reach, behind records that share only two. The long finder must
// report it, and not again the near ones the short finder has reported.
TEST(Lzsa2LongGapFinder, ReportsTheFarRecordBeyondTheShortChainsOnceOnly)
{
    constexpr size_t RECORDS = 48;
    const Data filler = testing::random_bytes(RECORD * RECORDS, 5);
    Data block;
    for (size_t i = 0; i < RECORDS; ++i) {
        const bool ends = i == 0 || i + 6 >= RECORDS;
        const uint8_t head[] = {static_cast<uint8_t>(ends ? 'A' : 'x'),
                                static_cast<uint8_t>(ends ? 'B' : 'y'),
                                'P',
                                'Q',
                                static_cast<uint8_t>(i),
                                'R',
                                'S',
                                static_cast<uint8_t>(ends ? 'C' : 'x'),
                                static_cast<uint8_t>(ends ? 'D' : 'y')};
        block.insert(block.end(), head, head + sizeof head);
        block.insert(block.end(), filler.begin() + RECORD * i,
                     filler.begin() + RECORD * i + RECORD - sizeof head);
    }
    const size_t last = RECORD * (RECORDS - 1) + 5;  // the last record's "RS"

    Lzsa2GapFinder short_finder;
    Lzsa2LongGapFinder long_finder;
    short_finder.reset(block);
    long_finder.reset(block);
    std::multiset<uint32_t> at_last;
    for (size_t pos = 0; pos + 2 <= block.size(); ++pos) {
        const auto record = [&](uint32_t distance, uint32_t gap) {
            if (pos == last && gap == 1)
                at_last.insert(distance);
        };
        Lzsa2GapReach reach;
        short_finder.visit(pos, record, reach);
        long_finder.visit_beyond(pos, reach, record);
    }

    std::multiset<uint32_t> expected;
    for (uint32_t back = 1; back <= Lzsa2GapFinder::WALK_DEPTH; ++back)
        expected.insert(static_cast<uint32_t>(RECORD * back));
    expected.insert(static_cast<uint32_t>(RECORD * (RECORDS - 1)));
    EXPECT_EQ(at_last, expected);
}

// The parse walks the longer gaps only when it reaches a position, long
// after the look-ahead inserted it and later ones: the walk must report
// what walking at insertion would have, chain skips and all.
TEST(Lzsa2GapFinder, RevisitReportsWhatAVisitAtInsertionWould)
{
    // Records with a varying middle byte over a few values, so that every
    // gap's chains hold places that share the key and places whose match
    // runs on into the gap.
    const Data block =
        table_of_records(300, 9, [](size_t i) { return static_cast<uint8_t>("abca"[i % 4]); });
    using Found = std::multiset<std::pair<uint32_t, uint32_t>>;
    constexpr uint32_t LATER = Lzsa2GapFinder::ALL_GAPS & ~1u;  // all but one literal

    Lzsa2GapFinder at_once;
    Lzsa2LongGapFinder at_once_long;
    Lzsa2GapFinder later;
    Lzsa2LongGapFinder later_long;
    for (auto* f : {&at_once, &later})
        f->reset(block);
    for (auto* f : {&at_once_long, &later_long})
        f->reset(block);
    std::vector<Found> expected(block.size());
    for (size_t pos = 0; pos < block.size(); ++pos) {
        const auto record = [&](uint32_t distance, uint32_t gap) {
            if ((LATER >> (gap - 1) & 1) != 0)
                expected[pos].insert({distance, gap});
        };
        Lzsa2GapReach reach;
        at_once.visit(pos, record, reach);
        at_once_long.visit_beyond(pos, reach, record);
        Lzsa2GapReach unused;
        later.visit(
            pos, [](uint32_t, uint32_t) {}, unused, ~LATER);
        later_long.visit_beyond(
            pos, unused, [](uint32_t, uint32_t) {}, ~LATER);
    }
    size_t places = 0;
    for (size_t pos = 0; pos < block.size(); ++pos) {
        Found found;
        const auto record = [&](uint32_t distance, uint32_t gap) { found.insert({distance, gap}); };
        Lzsa2GapReach reach;
        later.revisit(pos, record, reach, LATER);
        later_long.revisit_beyond(pos, reach, record, LATER);
        ASSERT_EQ(found, expected[pos]) << "at " << pos;
        places += found.size();
    }
    EXPECT_GT(places, block.size()) << "the table should give every position places";
}

// Records that start with the same eight bytes: the tree reports the
// nearest, and the context finder the nearest 16 that match as long.
// Inside a run every place matches and none is reported.
TEST(Lzsa2ContextFinder, ReportsTheFarRecordsThatMatchAsLongAsTheNearest)
{
    constexpr size_t RECORDS = 40;
    const Data filler = testing::random_bytes(RECORD * RECORDS, 13);
    Data block;
    for (size_t i = 0; i < RECORDS; ++i) {
        const uint8_t tag[] = {'T', 'A', 'G', 0, 0, 0, 0, 1};
        block.insert(block.end(), tag, tag + sizeof tag);
        block.insert(block.end(), filler.begin() + RECORD * i,
                     filler.begin() + RECORD * i + RECORD - sizeof tag);
    }
    const size_t last = RECORD * (RECORDS - 1);
    block.insert(block.end(), 64, 0);
    const size_t in_run = block.size() - 32;

    Lzsa2ContextFinder finder;
    finder.reset(block);
    std::vector<uint32_t> at_last;
    std::vector<uint32_t> at_run;
    for (size_t pos = 0; pos < block.size(); ++pos)
        finder.visit(pos, true, [&](uint32_t distance) {
            if (pos == last)
                at_last.push_back(distance);
            if (pos == in_run)
                at_run.push_back(distance);
        });

    std::vector<uint32_t> expected;
    for (uint32_t back = 1; back <= 16; ++back)
        expected.push_back(static_cast<uint32_t>(RECORD * back));
    EXPECT_EQ(at_last, expected);
    EXPECT_TRUE(at_run.empty());
}

}  // namespace
}  // namespace ombre
