// MicroLZMA specifics: the exact framing of a known input, the 0xA2 first
// byte on every payload, and a decoder that turns damaged payloads into a
// status instead of a crash or a silent success.
#include <gtest/gtest.h>

#include "support/test_bytes.h"
#include "compress/encoders.h"
#include "compress/lzma/lzma.h"

namespace ombre {
namespace {

using test::random_bytes;
using test::text_bytes;

Bytes lzma_payload(const Bytes& piece)
{
    auto entry = compress_lzma("P", 0, piece, 16384);
    EXPECT_TRUE(entry.ok()) << entry.error().message();
    EXPECT_EQ(entry->chunks.size(), 1u);
    return entry->chunks[0].data;
}

MicroLzmaRun decode(const Bytes& payload, size_t usize, Bytes* out = nullptr)
{
    Bytes buf(usize);
    auto run = microlzma_decompress(payload.data(), payload.size(), buf.data(), usize);
    EXPECT_TRUE(run.has_value());
    if (out)
        *out = std::move(buf);
    return run.value_or(MicroLzmaRun{XzRet::MemError, 0, 0});
}

TEST(MicroLzma, FourLettersEncodeToTheKnownSevenBytes)
{
    EXPECT_EQ(lzma_payload({'A', 'A', 'A', 'A'}),
              (Bytes{0xA2, 0x20, 0xE8, 0x7C, 0x00, 0x00, 0x00}));
}

TEST(MicroLzma, EveryPayloadStartsWithInvertedPropertiesByte)
{
    auto entry = compress_lzma("P", 0, random_bytes(5000, 3), 7);
    ASSERT_TRUE(entry.ok());
    for (const Chunk& c : entry->chunks)
        ASSERT_EQ(c.data.at(0), 0xA2);
    EXPECT_EQ(lzma_payload({0x00}).at(0), 0xA2);
}

TEST(MicroLzma, RandomFullPieceStaysWithinStubSourceBuffer)
{
    const Bytes payload = lzma_payload(random_bytes(16384, 11));
    EXPECT_LE(payload.size(), LZMA_CSIZE_CEILING);
    Bytes out;
    EXPECT_EQ(decode(payload, 16384, &out).status, XzRet::StreamEnd);
    EXPECT_EQ(out, random_bytes(16384, 11));
}

TEST(MicroLzma, DecoderReportsConsumedAndProducedCounts)
{
    const Bytes piece = text_bytes(16384, 1);
    const Bytes payload = lzma_payload(piece);
    Bytes out;
    const MicroLzmaRun run = decode(payload, piece.size(), &out);
    EXPECT_EQ(run.status, XzRet::StreamEnd);
    EXPECT_EQ(run.in_pos, payload.size());
    EXPECT_EQ(run.out_pos, piece.size());
    EXPECT_EQ(out, piece);
}

TEST(MicroLzma, TruncatedPayloadNeverReachesStreamEnd)
{
    const Bytes payload = lzma_payload(text_bytes(16384, 2));
    for (size_t keep : {size_t{1}, size_t{5}, payload.size() / 2, payload.size() - 1}) {
        const Bytes cut(payload.begin(), payload.begin() + keep);
        const MicroLzmaRun run = decode(cut, 16384);
        EXPECT_NE(run.status, XzRet::StreamEnd) << "kept " << keep;
        EXPECT_LE(run.out_pos, 16384u);
    }
}

TEST(MicroLzma, WrongDeclaredSizesAreRejected)
{
    const Bytes payload = lzma_payload(text_bytes(16384, 4));
    EXPECT_NE(decode(payload, 16383).status, XzRet::StreamEnd);
    EXPECT_NE(decode(payload, 16385).status, XzRet::StreamEnd);
    Bytes longer = payload;
    longer.push_back(0);
    EXPECT_NE(decode(longer, 16384).status, XzRet::StreamEnd);
}

TEST(MicroLzma, ImpossiblePropertiesByteIsAnOptionsError)
{
    Bytes payload = lzma_payload(text_bytes(1000, 5));
    payload[0] = 0x00;  // properties 0xFF: beyond lc/lp/pb's range
    EXPECT_EQ(decode(payload, 1000).status, XzRet::OptionsError);
}

TEST(MicroLzma, RandomBytesAndBitFlipsGiveAStatusNotACrash)
{
    Bytes junk = random_bytes(3000, 6);
    junk[0] = 0xA2;
    EXPECT_EQ(decode(junk, 16384).status, XzRet::DataError);

    const Bytes piece = text_bytes(8000, 8);
    const Bytes payload = lzma_payload(piece);
    int undetected = 0;
    for (size_t bit = 0; bit < payload.size() * 8; bit += 13) {
        Bytes flipped = payload;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        Bytes out;
        const MicroLzmaRun run = decode(flipped, piece.size(), &out);
        ASSERT_LE(run.out_pos, piece.size());
        if (run.status == XzRet::StreamEnd && out != piece)
            ++undetected;
    }
    // With exact sizes on both sides, a flip that still decodes cleanly to
    // the wrong bytes is left to the file CRC; it should be rare.
    EXPECT_LE(undetected, 2);
}

TEST(MicroLzma, StatusNamesMatchTheirCodes)
{
    const std::pair<XzRet, const char*> names[] = {
        {XzRet::Ok, "Ok"},
        {XzRet::StreamEnd, "StreamEnd"},
        {XzRet::UnsupportedCheck, "UnsupportedCheck"},
        {XzRet::MemError, "MemError"},
        {XzRet::MemlimitError, "MemlimitError"},
        {XzRet::FormatError, "FormatError"},
        {XzRet::OptionsError, "OptionsError"},
        {XzRet::DataError, "DataError"},
        {XzRet::BufError, "BufError"},
    };
    for (size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(static_cast<uint32_t>(names[i].first), i);
        EXPECT_EQ(xz_ret_name(names[i].first), names[i].second);
    }
}

}  // namespace
}  // namespace ombre
