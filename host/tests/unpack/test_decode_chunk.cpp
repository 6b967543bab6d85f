// One chunk at a time, as extraction decodes it: the checks made before any
// decoder runs, the codec faults wrapped once with the entry name, and the
// decoded bytes landing in exactly the span given, nothing written around
// it.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "compress/chunk_decode.h"
#include "support/test_bytes.h"
#include "compress/encoders.h"

namespace ombre {
namespace {

Chunk raw_chunk(Bytes data, uint16_t usize)
{
    return Chunk{std::move(data), usize};
}

Chunk lzma_chunk(const Bytes& piece)
{
    auto entry = compress_lzma("P", 0, piece, 16384);
    EXPECT_TRUE(entry.ok());
    return entry->chunks.at(0);
}

// A chunk coded by the named encoder, then declared with another usize.
Chunk coded_chunk(Algo algo, const Bytes& piece, uint16_t declared)
{
    auto entry = compress_file(algo, "P", 0, piece, 16384);
    EXPECT_TRUE(entry.ok());
    Chunk c = entry->chunks.at(0);
    c.uncompressed_len = declared;
    return c;
}

std::string failure(Algo algo, const Chunk& chunk)
{
    Bytes out(chunk.uncompressed_len);
    Status st = decode_chunk(algo, "DATA.BIN", chunk.data, out);
    return st.ok() ? std::string("<ok>") : st.error().what();
}

struct FaultCase {
    const char* label;
    Algo algo;
    Chunk chunk;
    std::string message;
};

TEST(DecodeChunk, RefusesChunksWhoseSizesCannotBeRight)
{
    const Bytes seven(7, 0x55);
    const FaultCase cases[] = {
        {"stored csize differs from usize", Algo::stored, raw_chunk({1, 2, 3}, 5),
         "DATA.BIN: stored chunk size mismatch (3 vs declared 5)"},
        {"aplib bytes for an empty chunk", Algo::aplib, raw_chunk(seven, 0),
         "DATA.BIN: aplib chunk declares 0 uncompressed bytes but carries 7 compressed"},
        {"aplib chunk with no payload reaches the decoder", Algo::aplib, raw_chunk({}, 100),
         "DATA.BIN: aplib: apultra_decompress failed (input 0 bytes, expected 100 bytes out)"},
        {"aplib stream ends before usize", Algo::aplib,
         coded_chunk(Algo::aplib, Bytes(10, 'k'), 12),
         "DATA.BIN: aplib: decompressed 10 bytes but chunk declared 12"},
        {"lzsa2 bytes for an empty chunk", Algo::lzsa2, raw_chunk(seven, 0),
         "DATA.BIN: lzsa2 chunk declares 0 uncompressed bytes but carries 7 compressed"},
        {"lzsa2 chunk with no payload", Algo::lzsa2, raw_chunk({}, 100),
         "DATA.BIN: lzsa2: chunk declares 100 uncompressed bytes but carries no compressed data"},
        {"lzsa2 block ends before usize", Algo::lzsa2, coded_chunk(Algo::lzsa2, Bytes(10, 'k'), 12),
         "DATA.BIN: lzsa2: decompressed 10 bytes but chunk declared 12"},
        {"lzma bytes for an empty chunk", Algo::lzma, raw_chunk(seven, 0),
         "DATA.BIN: lzma chunk declares 0 uncompressed bytes but carries 7 compressed"},
        {"lzma chunk with no payload", Algo::lzma, raw_chunk({}, 100),
         "DATA.BIN: lzma: chunk declares 100 uncompressed bytes but carries no compressed data"},
    };
    for (const FaultCase& c : cases)
        EXPECT_EQ(failure(c.algo, c.chunk), c.message) << c.label;

    const Chunk overlong = coded_chunk(Algo::aplib, Bytes(12, 'k'), 10);
    EXPECT_EQ(
        failure(Algo::aplib, overlong),
        fmt::format(
            "DATA.BIN: aplib: apultra_decompress failed (input {} bytes, expected 10 bytes out)",
            overlong.data.size()));
    const Chunk overlong_lzsa2 = coded_chunk(Algo::lzsa2, Bytes(12, 'k'), 10);
    EXPECT_EQ(
        failure(Algo::lzsa2, overlong_lzsa2),
        fmt::format(
            "DATA.BIN: lzsa2: lzsa_decompress_inmem failed (input {} bytes, expected 10 bytes out)",
            overlong_lzsa2.data.size()));
}

TEST(DecodeChunk, DamagedLzmaPayloadsReportTheDecoderStatusUnderTheEntryName)
{
    const Bytes piece = test::text_bytes(9000, 3);
    const Chunk good = lzma_chunk(piece);

    Chunk flipped = good;
    flipped.data[1] ^= 0x80;
    Chunk bad_props = good;
    bad_props.data[0] = 0x00;
    Chunk truncated = good;
    truncated.data.resize(good.data.size() / 2);
    Chunk junk = raw_chunk(test::random_bytes(500, 9), 9000);
    junk.data[0] = 0xA2;

    EXPECT_EQ(failure(Algo::lzma, flipped), "DATA.BIN: lzma: decoder returned DataError");
    EXPECT_EQ(failure(Algo::lzma, bad_props), "DATA.BIN: lzma: decoder returned OptionsError");
    EXPECT_EQ(failure(Algo::lzma, junk), "DATA.BIN: lzma: decoder returned DataError");
    const std::string cut = failure(Algo::lzma, truncated);
    EXPECT_EQ(
        cut.rfind(fmt::format(
                      "DATA.BIN: lzma: decoder returned XZ_OK without StreamEnd (in_pos={} of {}, "
                      "out_pos=",
                      truncated.data.size(), truncated.data.size()),
                  0),
        0u)
        << cut;
    EXPECT_NE(cut.find("of 9000); MicroLZMA contract says this shouldn't happen when comp/uncomp "
                       "sizes are exact"),
              std::string::npos)
        << cut;
}

TEST(DecodeChunk, EmptyChunkDecodesToNothingUnderEveryAlgorithm)
{
    for (Algo algo : {Algo::stored, Algo::aplib, Algo::lzsa2, Algo::lzma})
        EXPECT_TRUE(decode_chunk(algo, "E", {}, {}).ok()) << static_cast<int>(algo);
}

// Chunks decoded one after another into one buffer, as extraction fills its
// output window: each lands in its own span and no decoder writes a byte
// before or after it.
TEST(DecodeChunk, EveryAlgorithmWritesExactlyTheSpanItIsGiven)
{
    constexpr uint8_t GUARD = 0xEE;
    const Bytes piece = test::text_bytes(16384, 1);
    const Bytes tail = test::random_bytes(300, 2);
    for (Algo algo : {Algo::stored, Algo::aplib, Algo::lzsa2, Algo::lzma}) {
        SCOPED_TRACE(static_cast<int>(algo));
        const Chunk first = coded_chunk(algo, piece, 16384);
        const Chunk second = coded_chunk(algo, tail, 300);
        Bytes buffer(1 + piece.size() + tail.size() + 1, GUARD);
        ASSERT_TRUE(decode_chunk(algo, "F", first.data, {buffer.data() + 1, piece.size()}).ok());
        ASSERT_TRUE(
            decode_chunk(algo, "F", second.data, {buffer.data() + 1 + piece.size(), tail.size()})
                .ok());

        Bytes expected(buffer.size(), GUARD);
        std::copy(piece.begin(), piece.end(), expected.begin() + 1);
        std::copy(tail.begin(), tail.end(), expected.begin() + 1 + piece.size());
        EXPECT_EQ(buffer, expected);
    }
}

}  // namespace
}  // namespace ombre
