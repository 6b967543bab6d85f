// The encoder: its blocks decode, with the test's own reference decoder and
// with the production one, to the input; they stay within the bound; the
// extended length forms come out byte for byte as the format lays them out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "compress/encoders.h"
#include "compress/lzsa2/lzsa2.h"
#include "lzsa2/lzsa2_test_data.h"
#include "lzsa2/reference_decoder.h"

namespace ombre {
namespace {

using Data = std::vector<uint8_t>;

// A pattern of `period` random bytes, repeated to n bytes.
Data periodic(size_t period, size_t n)
{
    const Data pattern = testing::random_bytes(period, 21);
    Data d;
    while (d.size() < n)
        d.push_back(pattern[d.size() % period]);
    return d;
}

// Records of `width` zero bytes, each with one random byte at its start.
Data sparse_table(size_t width, size_t n, uint32_t seed)
{
    const Data random = testing::random_bytes(n / width + 1, seed);
    Data d(n, 0);
    for (size_t at = 0; at < n; at += width)
        d[at] = random[at / width];
    return d;
}

Data encode(const Data& in)
{
    Data block(lzsa2_encode_bound(in.size()));
    const auto size = lzsa2_encode_block(in, block);
    EXPECT_TRUE(size.has_value());
    block.resize(size.value_or(0));
    return block;
}

// Both decoders must give back exactly the input.
void expect_round_trip(const Data& in, const Data& block)
{
    EXPECT_LE(block.size(), lzsa2_encode_bound(in.size()));
    EXPECT_EQ(testing::reference_lzsa2_decode(block, in.size()), in) << "reference decoder";
    Data out(in.size());
    EXPECT_EQ(lzsa2_decode_block(block, out), in.size());
    EXPECT_EQ(out, in) << "production decoder";
}

TEST(Lzsa2Encoder, WorkedExampleFourA)
{
    EXPECT_EQ(encode(Data(4, 'A')), (Data{0x09, 0x41, 0xFF, 0xE7, 0xE8}));
}

TEST(Lzsa2Encoder, LiteralRunLengthForms)
{
    struct Case {
        size_t literals;
        Data head;  // bytes before the literals
    };
    // Token 0xFF: extended count, repeat code, match-length field 7. The EOD
    // nibble fills the low half of the byte the count nibble reserved.
    const Case cases[] = {
        {2, {0xF7}},
        {3, {0xFF, 0x0F}},
        {17, {0xFF, 0xEF}},
        {18, {0xFF, 0xFF, 0x00}},
        {255, {0xFF, 0xFF, 0xED}},
        {256, {0xFF, 0xFF, 0xEF, 0x00, 0x01}},
        {300, {0xFF, 0xFF, 0xEF, 0x2C, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literals);
        const Data in = testing::matchless_bytes(c.literals);
        const Data block = encode(in);
        Data expected = c.head;
        expected.insert(expected.end(), in.begin(), in.end());
        if (c.literals < 3)
            expected.push_back(0xF0);
        expected.push_back(0xE8);
        EXPECT_EQ(block, expected);
        expect_round_trip(in, block);
    }
}

TEST(Lzsa2Encoder, MatchLengthForms)
{
    struct Case {
        size_t run;  // 'A' x run: one literal, then a match at distance 1
        Data expected;
    };
    // The distance nibble (15: distance 1) and the length nibble share a
    // byte. Each run is chosen so that the single match is strictly cheapest.
    const Case cases[] = {
        {9, {0x0E, 0x41, 0xFF, 0xE7, 0xE8}},                            // 8: in the token
        {10, {0x0F, 0x41, 0xF0, 0xE7, 0xF0, 0xE8}},                     // 9: nibble 0
        {24, {0x0F, 0x41, 0xFE, 0xE7, 0xF0, 0xE8}},                     // 23: nibble 14
        {26, {0x0F, 0x41, 0xFF, 0x01, 0xE7, 0xF0, 0xE8}},               // 25: byte 1
        {256, {0x0F, 0x41, 0xFF, 0xE7, 0xE7, 0xF0, 0xE8}},              // 255: byte 231
        {300, {0x0F, 0x41, 0xFF, 0xE9, 0x2B, 0x01, 0xE7, 0xF0, 0xE8}},  // 299: two bytes
        {1000, {0x0F, 0x41, 0xFF, 0xE9, 0xE7, 0x03, 0xE7, 0xF0, 0xE8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        const Data in(c.run, 'A');
        const Data block = encode(in);
        EXPECT_EQ(block, c.expected);
        expect_round_trip(in, block);
    }
}

TEST(Lzsa2Encoder, RoundTripsShapedInputs)
{
    struct Case {
        const char* name;
        std::function<Data()> make;
    };
    const Case cases[] = {
        {"one byte", [] { return Data{0x42}; }},
        {"two bytes",
         [] {
             return Data{0x42, 0x43};
         }},
        {"two equal bytes",
         [] {
             return Data{7, 7};
         }},
        {"zeros 16384", [] { return Data(16384, 0); }},
        {"runs of varied lengths",
         [] {
             Data d;
             for (int i = 0; i < 400; ++i)
                 d.insert(d.end(), 1 + (i * 37) % 300, static_cast<uint8_t>(i));
             return d;
         }},
        {"repeated record with changing fields",
         [] {
             Data d;
             for (uint32_t i = 0; i < 1500; ++i) {
                 const uint8_t rec[] = {
                     'R', 'E', 'C', static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                     0,   0,   0xFF};
                 d.insert(d.end(), rec, rec + sizeof rec);
             }
             return d;
         }},
        {"distances in every class",
         [] {
             Data d = testing::random_bytes(12000, 5);
             for (size_t dist : {3, 31, 32, 33, 511, 512, 513, 8704, 8705, 11000}) {
                 const size_t at = d.size();
                 for (size_t i = 0; i < 40; ++i) {
                     const uint8_t b = d[at - dist + i];
                     d.push_back(b);
                 }
                 d.push_back(static_cast<uint8_t>(dist));
             }
             return d;
         }},
        {"long match after long literals",
         [] {
             Data d = testing::random_bytes(600, 9);
             const Data copy(d.begin(), d.begin() + 500);
             d.insert(d.end(), copy.begin(), copy.end());
             return d;
         }},
        {"random 16384", [] { return testing::random_bytes(16384, 1); }},
        // Inputs whose parse takes shortcuts: long matches taken where they
        // start, and left for a match that runs past their end.
        {"zeros of the largest block", [] { return Data(LZSA2_MAX_BLOCK, 0); }},
        {"period of 3 bytes", [] { return periodic(3, 16384); }},
        {"long run then a copy of what surrounds an earlier one",
         [] {
             Data d = testing::random_bytes(3000, 4);
             const Data head(d.begin() + 100, d.begin() + 200);
             d.insert(d.end(), 1500, 'z');
             d.insert(d.end(), head.begin(), head.end());
             d.insert(d.end(), 700, 'z');
             d.insert(d.end(), d.begin() + 3000 - 50, d.begin() + 3000 + 400);
             return d;
         }},
        {"sparse table", [] { return sparse_table(16, 16384, 6); }},
        {"four symbols", [] { return testing::random_bytes(16384, 7, 4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Data in = c.make();
        expect_round_trip(in, encode(in));
    }
}

TEST(Lzsa2Encoder, RandomPieceStaysWithinTheBound)
{
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const Data block = encode(testing::random_bytes(16384, seed));
        EXPECT_LE(block.size(), 16393u);
    }
}

// Random bytes with one short repeat near the start, as in a gzip header:
// the best block is its literals, the repeat, then one run of literals to
// the end. A parse that keeps a chance two-byte match out there instead
// splits that run and pays a second literal count for it.
TEST(Lzsa2Encoder, NoMatchSplitsALiteralRunWhereTheLiteralsCostLess)
{
    Data in = testing::random_bytes(16384, 11);
    for (size_t i = 5; i < 8; ++i)
        in[i] = in[i - 2];  // a match of 3 at distance 2
    const Data block = encode(in);
    expect_round_trip(in, block);
    EXPECT_LE(block.size(), in.size() + 5);
}

TEST(Lzsa2Encoder, EveryCorpusPieceRoundTripsThroughBothDecoders)
{
    size_t total = 0;
    for (const auto& piece : testing::corpus_pieces(16384)) {
        SCOPED_TRACE(piece.label);
        const Data block = encode(piece.bytes);
        expect_round_trip(piece.bytes, block);
        total += block.size();
    }
    // A regression in the parser shows up here before anywhere else: the
    // corpus codes to 646,452 bytes today, and the public coder's 646,459
    // is the bar.
    EXPECT_LE(total, 646459u);
}

// In a table of records the distance that pays is often a far record's,
// which the tree does not report: the context finders do. Without them
// these pieces code to 7,556 bytes, with them 7,521.
TEST(Lzsa2Encoder, SparseTableFindsTheFarRecordsThatMatchAgain)
{
    size_t total = 0;
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        const Data in = sparse_table(8, 16384, seed);
        const Data block = encode(in);
        expect_round_trip(in, block);
        total += block.size();
    }
    EXPECT_LE(total, 7521u);
}

// One encoder codes block after block on tables it keeps: nothing left of
// an earlier block may reach a later one, whatever their sizes.
TEST(Lzsa2Encoder, ReusedEncoderCodesEachBlockAsAFreshOneDoes)
{
    const auto pieces = testing::corpus_pieces(16384);
    std::vector<Data> blocks;
    for (size_t i = 0; i < pieces.size(); i += 12)
        blocks.push_back(pieces[i].bytes);
    blocks.push_back(Data(pieces[0].bytes.begin(), pieces[0].bytes.begin() + 5000));
    blocks.push_back(Data(3000, 'A'));
    blocks.push_back(sparse_table(8, 16384, 3));
    blocks.push_back(Data(16384, 0));
    blocks.push_back(pieces[0].bytes);
    Lzsa2BlockEncoder reused;
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        Data block(lzsa2_encode_bound(blocks[i].size()));
        const auto size = reused.encode(blocks[i], block);
        ASSERT_TRUE(size.has_value());
        block.resize(*size);
        EXPECT_EQ(block, encode(blocks[i]));
    }
}

TEST(Lzsa2Encoder, SmallChunkSizesCodeEachPieceAlone)
{
    const Data file = testing::read_file(testing::SHARED_DIR / "corpus" / "gpl-3.txt");
    const Data content(file.begin(), file.begin() + 700);
    for (uint64_t chunk_size : {1, 7}) {
        SCOPED_TRACE(chunk_size);
        auto entry = compress_lzsa2("GPL.TXT", 0x12345678, content, chunk_size);
        ASSERT_TRUE(entry.ok()) << entry.error().message();
        ASSERT_EQ(entry->chunks.size(), (content.size() + chunk_size - 1) / chunk_size);
        Data joined;
        for (const auto& chunk : entry->chunks) {
            Data out(chunk.uncompressed_len);
            ASSERT_EQ(lzsa2_decode_block(chunk.data, out), size_t{chunk.uncompressed_len});
            joined.insert(joined.end(), out.begin(), out.end());
        }
        EXPECT_EQ(joined, content);
        EXPECT_EQ(entry->dos_datetime, 0x12345678u);
    }
}

TEST(Lzsa2Encoder, BlockThatDoesNotFitTheCallersBufferFails)
{
    const Data in = testing::corpus_pieces(16384).front().bytes;
    const Data block = encode(in);
    Data dst(block.size() + 1, 0xA5);
    Lzsa2BlockEncoder encoder;
    EXPECT_EQ(encoder.encode(in, std::span(dst).first(block.size() - 1)), std::nullopt);
    EXPECT_EQ(dst.back(), 0xA5) << "wrote past the buffer it was given";
    EXPECT_EQ(encoder.encode(in, std::span(dst).first(block.size())), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), dst.begin()));
    EXPECT_EQ(dst.back(), 0xA5);
}

TEST(Lzsa2Encoder, BlockLargerThanTheFormatAllowsFails)
{
    const Data in(LZSA2_MAX_BLOCK + 1, 'q');
    Data dst(lzsa2_encode_bound(in.size()));
    EXPECT_EQ(lzsa2_encode_block(in, dst), std::nullopt);
    EXPECT_TRUE(lzsa2_encode_block(std::span(in).first(LZSA2_MAX_BLOCK), dst).has_value());
}

TEST(Lzsa2Encoder, OversizedPieceFailsWithTheCoderText)
{
    const Data content(70000, 'q');
    auto entry = compress_lzsa2("BIG.BIN", 0, content, 70000);
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error().kind(), ArchiveError::Kind::Lzsa2Failed);
    EXPECT_EQ(entry.error().message(),
              "lzsa2: lzsa_compress_inmem failed (input 70000 bytes, output buffer 70012 bytes)");
}

}  // namespace
}  // namespace ombre
