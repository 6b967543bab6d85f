// The production decoder: it reads every published vector, and on damaged
// or hostile blocks it fails cleanly without writing past its output.
#include <gtest/gtest.h>

#include <cstring>

#include "compress/lzsa2/lzsa2.h"
#include "lzsa2/lzsa2_test_data.h"
#include "lzsa2/reference_decoder.h"

namespace ombre {
namespace {

using testing::read_file;
using testing::SHARED_DIR;

constexpr size_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0xA5;

// Decodes into a buffer of usize bytes followed by guard bytes and fails the
// test if any guard byte changed.
std::optional<size_t> decode_guarded(const std::vector<uint8_t>& block, size_t usize,
                                     std::vector<uint8_t>* out = nullptr)
{
    std::vector<uint8_t> src(block);  // exact size, so ASan sees over-reads
    std::vector<uint8_t> dst(usize + GUARD, GUARD_BYTE);
    const auto got = lzsa2_decode_block(src, std::span(dst).first(usize));
    for (size_t i = usize; i < dst.size(); ++i) {
        if (dst[i] != GUARD_BYTE) {
            ADD_FAILURE() << "decoder wrote " << (i - usize) << " bytes past the output";
            break;
        }
    }
    if (got) {
        EXPECT_LE(*got, usize);
    }
    if (out)
        out->assign(dst.begin(), dst.begin() + usize);
    return got;
}

std::vector<std::string> vector_names()
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(SHARED_DIR / "vectors"))
        if (e.path().extension() == ".lzsa2")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Lzsa2Decoder, EveryPublishedVectorDecodesToItsBin)
{
    const auto names = vector_names();
    ASSERT_GE(names.size(), 10u);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto block = read_file(SHARED_DIR / "vectors" / (name + ".lzsa2"));
        const auto expected = read_file(SHARED_DIR / "vectors" / (name + ".bin"));
        std::vector<uint8_t> out;
        const auto got = decode_guarded(block, expected.size(), &out);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, expected.size());
        EXPECT_EQ(out, expected);
        // The test's own reference decoder must agree, or it checks nothing.
        EXPECT_EQ(testing::reference_lzsa2_decode(block, expected.size()), expected);
    }
}

TEST(Lzsa2Decoder, WorkedExampleDecodesToFourA)
{
    std::vector<uint8_t> out;
    EXPECT_EQ(decode_guarded({0x09, 0x41, 0xFF, 0xE7, 0xE8}, 4, &out), 4u);
    EXPECT_EQ(out, std::vector<uint8_t>(4, 'A'));
}

struct FaultCase {
    const char* name;
    std::vector<uint8_t> block;
    size_t usize;
};

TEST(Lzsa2Decoder, MalformedBlocksFail)
{
    const FaultCase cases[] = {
        {"empty payload", {}, 16},
        {"no EOD after the last command", {0x09, 0x41, 0xFF}, 16},
        {"output room smaller than the match", {0x09, 0x41, 0xFF, 0xE7, 0xE8}, 3},
        {"output room smaller than the literals", {0xF7, 0x41, 0x42, 0xF0, 0xE8}, 1},
        {"repeat match before any match", {0xE8, 0x41, 0xE7, 0xF0, 0xE8}, 16},
        {"distance 2 with one byte written", {0x28, 0x41, 0xFF, 0xE7, 0xE8}, 16},
        {"distance 1 before any byte", {0x01, 0xF0, 0xE7, 0xF0, 0xE8}, 16},
        {"literal count longer than the payload", {0xFF, 0xFF, 0xEF, 0x2C, 0x01, 0x41}, 400},
        {"two-byte length cut short", {0x0F, 0x41, 0xFF, 0xE9, 0x2B}, 400},
        {"two-byte distance cut short", {0xC8, 0x41, 0xFF}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_guarded(c.block, c.usize), std::nullopt);
    }
}

TEST(Lzsa2Decoder, ShortBlockReportsItsCountForTheCallerToCheck)
{
    EXPECT_EQ(decode_guarded({0x09, 0x41, 0xFF, 0xE7, 0xE8}, 100), 4u);
}

TEST(Lzsa2Decoder, EveryTruncationOfAValidBlockFails)
{
    const auto block = read_file(SHARED_DIR / "vectors" / "text-16384.lzsa2");
    ASSERT_FALSE(block.empty());
    for (size_t len = 0; len < block.size(); ++len) {
        const std::vector<uint8_t> cut(block.begin(), block.begin() + len);
        ASSERT_EQ(decode_guarded(cut, 16384), std::nullopt) << "truncated to " << len;
    }
}

TEST(Lzsa2Decoder, BitFlipsNeverOverrunTheOutput)
{
    for (const char* name : {"bios-16384", "runs-300", "tail-1000"}) {
        SCOPED_TRACE(name);
        const auto block = read_file(SHARED_DIR / "vectors" / (std::string(name) + ".lzsa2"));
        const size_t usize =
            read_file(SHARED_DIR / "vectors" / (std::string(name) + ".bin")).size();
        const size_t step = std::max<size_t>(1, block.size() / 512);
        for (size_t i = 0; i < block.size(); i += step) {
            for (int bit = 0; bit < 8; ++bit) {
                auto damaged = block;
                damaged[i] ^= static_cast<uint8_t>(1u << bit);
                decode_guarded(damaged, usize);
            }
        }
    }
}

TEST(Lzsa2Decoder, RandomBytesNeverOverrunTheOutput)
{
    for (uint32_t seed = 1; seed <= 2000; ++seed) {
        const auto block = testing::random_bytes(1 + seed % 97, seed);
        decode_guarded(block, seed % 300);
    }
}

}  // namespace
}  // namespace ombre
