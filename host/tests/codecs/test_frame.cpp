// The shared frame: the chunk-count limit is checked before any byte is
// touched, empty files skip the coder, and a failing piece leaves only the
// error.
#include <gtest/gtest.h>

#include "compress/encoders.h"

namespace ombre {
namespace {

// A span whose bytes must never be read: reading them would crash.
ByteSpan unreadable(size_t len)
{
    return ByteSpan(reinterpret_cast<const uint8_t*>(uintptr_t{16}), len);
}

TEST(Frame, TooManyChunksIsRefusedBeforeTheContentIsRead)
{
    auto stored = compress_stored("BIG.BIN", 0, unreadable(65536), 1);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().kind(), ArchiveError::Kind::TooManyChunks);
    EXPECT_EQ(stored.error().message(), "file would need 65536 chunks; on-disk chunk_count is u16");

    // The largest stored file that fits, plus one byte.
    auto lzma = compress_lzma("BIG.BIN", 0, unreadable(uint64_t{65535} * 16384 + 1), 16384);
    ASSERT_FALSE(lzma.ok());
    EXPECT_EQ(lzma.error().message(), "file would need 65536 chunks; on-disk chunk_count is u16");
}

TEST(Frame, SixtyFiveThousandFiveHundredThirtyFiveChunksStillFit)
{
    const Bytes content(65535, 'x');
    auto entry = compress_stored("MANY.BIN", 0, content, 1);
    ASSERT_TRUE(entry.ok()) << entry.error().message();
    EXPECT_EQ(entry->chunks.size(), 65535u);
}

TEST(Frame, EmptyFileNeverCallsTheCoder)
{
    auto entry = encode_file("EMPTY", 0, {}, 16384, [](ByteSpan) -> Result<Bytes, ArchiveError> {
        ADD_FAILURE() << "coder called for an empty file";
        return Bytes{};
    });
    ASSERT_TRUE(entry.ok());
    ASSERT_EQ(entry->chunks.size(), 1u);
    EXPECT_TRUE(entry->chunks[0].data.empty());
    EXPECT_EQ(entry->chunks[0].uncompressed_len, 0);
    EXPECT_EQ(entry->crc32, 0u);
    EXPECT_EQ(entry->name, std::string("EMPTY\0", 6));
}

TEST(Frame, FailingThirdPieceStopsCodingAndReturnsOnlyTheError)
{
    const Bytes content(50, 'z');
    int calls = 0;
    auto entry =
        encode_file("F", 0, content, 10, [&](ByteSpan piece) -> Result<Bytes, ArchiveError> {
            if (++calls == 3)
                return ArchiveError::lzma_failed("lzma: write failed: boom");
            return Bytes(piece.begin(), piece.end());
        });
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error().message(), "lzma: write failed: boom");
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace ombre
