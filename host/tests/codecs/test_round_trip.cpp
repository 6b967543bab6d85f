// Every encoder against the frame's promises: pieces in file order, each
// decoding alone back to its bytes, sizes, CRC, name and attribute as the
// record needs them, payloads within the algorithm's ceiling.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "archive/crc32.h"
#include "support/test_bytes.h"
#include "compress/aplib/aplib.h"
#include "compress/encoders.h"
#include "compress/lzma/lzma.h"
#include "compress/lzsa2/lzsa2.h"

namespace ombre {
namespace {

using test::random_bytes;
using test::text_bytes;

// Decodes one chunk alone; nullopt when the decoder refuses it.
std::optional<Bytes> decode_alone(Algo algo, const Chunk& c)
{
    Bytes out(c.uncompressed_len);
    std::optional<size_t> produced;
    switch (algo) {
    case Algo::stored: return c.data;
    case Algo::aplib: produced = aplib_decode_block(c.data, out); break;
    case Algo::lzsa2: produced = lzsa2_decode_block(c.data, out); break;
    case Algo::lzma: {
        auto run = microlzma_decompress(c.data.data(), c.data.size(), out.data(), out.size());
        if (run && run->status == XzRet::StreamEnd)
            produced = run->out_pos;
        break;
    }
    }
    if (produced != out.size())
        return std::nullopt;
    return out;
}

// The largest payload each encoder may return: the stubs' input buffers.
size_t csize_ceiling(Algo algo)
{
    switch (algo) {
    case Algo::stored: return 65535;
    case Algo::aplib: return APLIB_CSIZE_CEILING;
    case Algo::lzsa2: return LZSA2_CSIZE_CEILING;
    case Algo::lzma: return LZMA_CSIZE_CEILING;
    }
    return 0;
}

struct Case {
    Algo algo;
    uint64_t chunk_size;
    size_t len;
    bool random;  // incompressible content
};

std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    const Case& c = info.param;
    return fmt::format("{}_chunk{}_len{}{}", *algo_name(static_cast<uint8_t>(c.algo)), c.chunk_size,
                       c.len, c.random ? "_random" : "");
}

std::vector<Case> cases()
{
    const std::pair<Algo, std::vector<uint64_t>> chunk_sizes[] = {
        {Algo::stored, {1, 7, 16384, 65535}},
        {Algo::aplib, {1, 7, 16384}},
        {Algo::lzsa2, {1, 7, 16384}},
        {Algo::lzma, {1, 7, 16384}},
    };
    std::vector<Case> out;
    for (const auto& [algo, sizes] : chunk_sizes) {
        for (uint64_t cs : sizes) {
            for (size_t len : {size_t{0}, size_t{1}, size_t{16384}, size_t{16385}, size_t(3 * cs)})
                out.push_back({algo, cs, len, false});
            out.push_back({algo, cs, 40000, true});
        }
    }
    return out;
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, EveryChunkDecodesAloneToItsPieceAndTheRecordDescribesTheFile)
{
    const Case& c = GetParam();
    const Bytes content = c.random ? random_bytes(c.len, 99) : text_bytes(c.len, 7);
    auto entry = compress_file(c.algo, "DATA.BIN", 0x5A2B1C3D, content, c.chunk_size);
    ASSERT_TRUE(entry.ok()) << entry.error().message();

    EXPECT_EQ(entry->name, std::string("DATA.BIN\0", 9));
    EXPECT_EQ(entry->dos_datetime, 0x5A2B1C3Du);
    EXPECT_EQ(entry->attribute, 0x20);
    EXPECT_EQ(entry->crc32, content.empty() ? 0u : crc32(content.data(), content.size()));

    if (content.empty()) {
        ASSERT_EQ(entry->chunks.size(), 1u);
        EXPECT_TRUE(entry->chunks[0].data.empty());
        EXPECT_EQ(entry->chunks[0].uncompressed_len, 0);
        return;
    }
    ASSERT_EQ(entry->chunks.size(), planned_chunk_count(c.len, c.chunk_size));
    size_t off = 0;
    for (size_t i = 0; i < entry->chunks.size(); ++i) {
        const Chunk& ch = entry->chunks[i];
        const size_t n = std::min<size_t>(c.chunk_size, c.len - off);
        ASSERT_EQ(ch.uncompressed_len, n) << "chunk " << i;
        ASSERT_LE(ch.data.size(), csize_ceiling(c.algo)) << "chunk " << i;
        if (c.algo == Algo::stored) {
            ASSERT_EQ(ch.data.size(), n) << "chunk " << i;
        }
        auto decoded = decode_alone(c.algo, ch);
        ASSERT_TRUE(decoded) << "chunk " << i << " does not decode";
        ASSERT_TRUE(std::equal(decoded->begin(), decoded->end(), content.begin() + off))
            << "chunk " << i;
        off += n;
    }
    EXPECT_EQ(off, c.len);
}

INSTANTIATE_TEST_SUITE_P(Encoders, RoundTrip, ::testing::ValuesIn(cases()), case_name);

TEST(ChunkSizeCeiling, StoredIsTheSixteenBitFieldAndTheCodersTheStubOutputBuffer)
{
    EXPECT_EQ(chunk_size_ceiling(Algo::stored), 65535u);
    EXPECT_EQ(chunk_size_ceiling(Algo::aplib), 16384u);
    EXPECT_EQ(chunk_size_ceiling(Algo::lzsa2), 16384u);
    EXPECT_EQ(chunk_size_ceiling(Algo::lzma), 16384u);
}

TEST(CompressFile, RandomFullPieceStaysWithinEachCodersWorstCaseBound)
{
    const Bytes piece = random_bytes(16384, 21);
    const std::pair<Algo, size_t> bounds[] = {
        {Algo::aplib, 18434}, {Algo::lzsa2, 16393}, {Algo::lzma, LZMA_CSIZE_CEILING}};
    for (const auto& [algo, bound] : bounds) {
        auto entry = compress_file(algo, "R", 0, piece, 16384);
        ASSERT_TRUE(entry.ok()) << entry.error().message();
        EXPECT_LE(entry->chunks.at(0).data.size(), bound) << *algo_name(static_cast<uint8_t>(algo));
    }
}

// A FileEncoder keeps its piece encoder's buffers and coder state from file
// to file: what a larger, other file leaves in them must not show in the
// next file's chunks.
TEST(FileEncoder, CodesEachFileAsAFreshEncoderWould)
{
    // A long run of zeros in the large file's last piece, short ones in the
    // small file: a source the small file's pieces do not have.
    Bytes large = text_bytes(40000, 5);
    std::fill(large.begin() + 35000, large.begin() + 35400, uint8_t{0});
    const Bytes small = random_bytes(3000, 6, 4);
    for (const Algo algo : {Algo::aplib, Algo::lzsa2, Algo::lzma}) {
        FileEncoder encoder;
        ASSERT_TRUE(encoder.encode(algo, "L", 0, large, 16384).ok());
        auto kept = encoder.encode(algo, "S", 0, small, 1000);
        auto fresh = compress_file(algo, "S", 0, small, 1000);
        ASSERT_TRUE(kept.ok() && fresh.ok());
        ASSERT_EQ(kept->chunks.size(), fresh->chunks.size());
        for (size_t i = 0; i < kept->chunks.size(); ++i)
            EXPECT_EQ(kept->chunks[i].data, fresh->chunks[i].data)
                << *algo_name(static_cast<uint8_t>(algo)) << " chunk " << i;
    }
}

}  // namespace
}  // namespace ombre
