// Every encoder against the frame's promises: pieces in file order, each
// decoding alone back to its bytes, sizes, CRC, name and attribute as the
// record needs them, payloads within the algorithm's ceiling.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "archive/crc32.h"
#include "codecs/test_data.h"
#include "compress/encoders.h"
#include "compress/lzma/lzma.h"

namespace ombre {
namespace {

using testing::random_bytes;
using testing::text_bytes;

// Decodes one chunk alone; nullopt when the decoder refuses it.
std::optional<Bytes> decode_alone(Algo algo, const Chunk& c)
{
    if (algo == Algo::stored)
        return c.data;
    Bytes out(c.uncompressed_len);
    auto run = microlzma_decompress(c.data.data(), c.data.size(), out.data(), out.size());
    if (!run || run->status != XzRet::StreamEnd || run->out_pos != out.size())
        return std::nullopt;
    return out;
}

Result<FileEntry, ArchiveError> encode(Algo algo, std::string_view name, uint32_t dos_datetime,
                                       ByteSpan content, uint64_t chunk_size)
{
    return algo == Algo::stored ? compress_stored(name, dos_datetime, content, chunk_size)
                                : compress_lzma(name, dos_datetime, content, chunk_size);
}

size_t csize_ceiling(Algo algo)
{
    return algo == Algo::stored ? 65535 : LZMA_CSIZE_CEILING;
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
    return fmt::format("{}_chunk{}_len{}{}", *algo_name(static_cast<uint8_t>(c.algo)), c.chunk_size, c.len,
                       c.random ? "_random" : "");
}

std::vector<Case> cases()
{
    const std::pair<Algo, std::vector<uint64_t>> chunk_sizes[] = {
        {Algo::stored, {1, 7, 16384, 65535}},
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
    auto entry = encode(c.algo, "DATA.BIN", 0x5A2B1C3D, content, c.chunk_size);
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
        ASSERT_TRUE(std::equal(decoded->begin(), decoded->end(), content.begin() + off)) << "chunk " << i;
        off += n;
    }
    EXPECT_EQ(off, c.len);
}

INSTANTIATE_TEST_SUITE_P(Encoders, RoundTrip, ::testing::ValuesIn(cases()), case_name);

}  // namespace
}  // namespace ombre
