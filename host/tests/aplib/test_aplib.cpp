// The aPLib encoder and decoder: third-party payloads decode, every corpus
// piece round-trips through the fast decoder and through a second, plain
// decoder written here bit by bit, damaged payloads never overrun, and the
// chunk frame cuts files as asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "compress/aplib/aplib.h"
#include "compress/aplib/format.h"
#include "compress/encoders.h"
#include "support/test_bytes.h"

namespace ombre {
namespace {

using Buffer = std::vector<uint8_t>;

struct DecodedMatch {
    size_t position;
    size_t offset;
    size_t length;
};

// The format read the obvious way: one bit, one byte at a time, every
// rule checked where it applies. Empty on any fault. It keeps the matches
// it copied, so a test can see which offsets the encoder chose.
class ReferenceDecoder {
public:
    explicit ReferenceDecoder(const Buffer& src) : src_(src) {}

    std::optional<Buffer> decode(size_t usize)
    {
        Buffer out;
        const auto first = byte();
        if (!first)
            return std::nullopt;
        out.push_back(*first);
        bool after_literal = true;
        size_t prev_offset = 0;
        for (;;) {
            const auto b0 = bit();
            if (!b0)
                return std::nullopt;
            if (*b0 == 0) {
                const auto lit = byte();
                if (!lit || out.size() == usize)
                    return std::nullopt;
                out.push_back(*lit);
                after_literal = true;
                continue;
            }
            const auto b1 = bit();
            if (!b1)
                return std::nullopt;
            size_t offset = 0;
            size_t length = 0;
            if (*b1 == 0) {
                const auto g = gamma();
                if (!g)
                    return std::nullopt;
                if (after_literal && *g == APLIB_REPEAT_MATCH_GAMMA) {
                    if (prev_offset == 0)
                        return std::nullopt;
                    offset = prev_offset;
                    const auto len = gamma();
                    if (!len)
                        return std::nullopt;
                    length = *len;
                } else {
                    const size_t high = *g - APLIB_HIGH_PART_BIAS - (after_literal ? 1 : 0);
                    const auto low = byte();
                    const auto len = gamma();
                    if (!low || !len)
                        return std::nullopt;
                    offset = high * 256 + *low;
                    length = *len;
                    if (offset < APLIB_NEAR_OFFSET || offset >= APLIB_FAR_OFFSET)
                        length += 2;
                    else if (offset >= APLIB_MID_OFFSET)
                        length += 1;
                }
            } else {
                const auto b2 = bit();
                if (!b2)
                    return std::nullopt;
                if (*b2 == 0) {
                    const auto b = byte();
                    if (!b)
                        return std::nullopt;
                    if (*b == APLIB_END_MARKER)
                        return out;
                    offset = *b >> 1;
                    length = 2 + (*b & 1);
                } else {
                    size_t o = 0;
                    for (int k = 0; k < 4; ++k) {
                        const auto x = bit();
                        if (!x)
                            return std::nullopt;
                        o = o * 2 + *x;
                    }
                    if (o > out.size() || out.size() == usize)
                        return std::nullopt;
                    out.push_back(o == 0 ? 0 : out[out.size() - o]);
                    after_literal = true;
                    continue;
                }
            }
            if (offset == 0 || offset > out.size() || out.size() + length > usize)
                return std::nullopt;
            matches_.push_back({out.size(), offset, length});
            for (size_t k = 0; k < length; ++k)
                out.push_back(out[out.size() - offset]);
            prev_offset = offset;
            after_literal = false;
        }
    }

    const std::vector<DecodedMatch>& matches() const { return matches_; }

private:
    std::optional<uint8_t> byte()
    {
        if (next_ == src_.size())
            return std::nullopt;
        return src_[next_++];
    }

    std::optional<unsigned> bit()
    {
        if (bits_left_ == 0) {
            const auto t = byte();
            if (!t)
                return std::nullopt;
            tag_ = *t;
            bits_left_ = 8;
        }
        --bits_left_;
        return (tag_ >> bits_left_) & 1;
    }

    std::optional<size_t> gamma()
    {
        size_t v = 1;
        for (;;) {
            const auto b = bit();
            const auto more = bit();
            if (!b || !more || v > (size_t{1} << 40))
                return std::nullopt;
            v = v * 2 + *b;
            if (*more == 0)
                return v;
        }
    }

    const Buffer& src_;
    std::vector<DecodedMatch> matches_;
    size_t next_ = 0;
    unsigned tag_ = 0;
    unsigned bits_left_ = 0;
};

Buffer read_file(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return Buffer{std::istreambuf_iterator<char>(f), {}};
}

Buffer compress(const Buffer& in, AplibBlockEncoder* reuse = nullptr)
{
    Buffer out(aplib_encode_bound(in.size()));
    const auto size = reuse ? reuse->encode(in, out) : aplib_encode_block(in, out);
    EXPECT_TRUE(size.has_value());
    out.resize(size.value_or(0));
    return out;
}

std::optional<Buffer> fast_decode(const Buffer& payload, size_t usize)
{
    Buffer out(usize);
    const auto n = aplib_decode_block(payload, out);
    if (!n)
        return std::nullopt;
    out.resize(*n);
    return out;
}

using test::random_bytes;

// Both decoders must give back exactly in.
// Returns the coded size.
size_t expect_round_trip(const Buffer& in, const std::string& what,
                         AplibBlockEncoder* reuse = nullptr)
{
    const Buffer packed = compress(in, reuse);
    EXPECT_LE(packed.size(), aplib_encode_bound(in.size())) << what;
    EXPECT_EQ(fast_decode(packed, in.size()), in) << what;
    EXPECT_EQ(ReferenceDecoder(packed).decode(in.size()), in) << what;
    return packed.size();
}

TEST(AplibVectors, ThirdPartyPayloadsDecodeExactly)
{
    size_t seen = 0;
    for (const auto& e : std::filesystem::directory_iterator(OMBREFOLD_SHARED_DIR "/vectors")) {
        if (e.path().extension() != ".aplib")
            continue;
        auto bin_path = e.path();
        bin_path.replace_extension(".bin");
        const Buffer payload = read_file(e.path());
        const Buffer want = read_file(bin_path);
        EXPECT_EQ(fast_decode(payload, want.size()), want) << e.path();
        EXPECT_EQ(ReferenceDecoder(payload).decode(want.size()), want) << e.path();
        ++seen;
    }
    EXPECT_GE(seen, 10u);
}

TEST(AplibVectors, WorkedExampleDecodes)
{
    const Buffer payload = {0x41, 0xD8, 0x03, 0x00};
    EXPECT_EQ(fast_decode(payload, 4), Buffer(4, 0x41));
    EXPECT_EQ(ReferenceDecoder(payload).decode(4), Buffer(4, 0x41));
}

TEST(AplibRoundTrip, EveryCorpusPieceThroughBothDecoders)
{
    AplibBlockEncoder encoder;  // one set of buffers for all pieces, as compress_aplib does
    size_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(OMBREFOLD_SHARED_DIR "/corpus")) {
        const Buffer data = read_file(e.path());
        for (size_t off = 0; off < data.size(); off += 16384) {
            const Buffer piece(data.begin() + off,
                               data.begin() + std::min(data.size(), off + 16384));
            total += expect_round_trip(
                piece, e.path().filename().string() + " @" + std::to_string(off), &encoder);
        }
    }
    // A regression in the parser shows up here first: the corpus codes to
    // 633,672 bytes today, and the public coder's 633,681 is the bar.
    EXPECT_LE(total, 633681u);
}

TEST(AplibRoundTrip, SmallAndDegenerateBlocks)
{
    Buffer runs;
    for (int k = 0; k < 40; ++k)
        runs.insert(runs.end(), static_cast<size_t>(k % 7 + 1),
                    static_cast<uint8_t>(k % 3 == 0 ? 0 : 'a' + k % 5));
    Buffer periodic;
    for (int k = 0; k < 3000; ++k)
        periodic.push_back(static_cast<uint8_t>("ab\0cdefgh"[k % 9] + (k % 97 == 0)));
    // Copies longer than the parse extends position by position: long
    // runs, a block repeated with one byte changed each time, and two
    // earlier copies that overlap (U Z, then Z V, then U Z V).
    Buffer long_runs;
    for (size_t k = 0; long_runs.size() < 16384; ++k)
        long_runs.insert(long_runs.end(), k * 397 % 4000 + 1, static_cast<uint8_t>(k * 7));
    long_runs.resize(16384);
    const Buffer block = random_bytes(2000, 4);
    Buffer flipped;
    for (size_t k = 0; k < 7; ++k) {
        flipped.insert(flipped.end(), block.begin(), block.end());
        flipped[flipped.size() - 1 - k * 271] ^= 0x40;
    }
    const Buffer u = random_bytes(500, 5), z = random_bytes(1000, 6), v = random_bytes(500, 7);
    Buffer overlapping;
    for (const Buffer* part : {&u, &z, &z, &v, &u, &z, &v})
        overlapping.insert(overlapping.end(), part->begin(), part->end());
    const std::vector<std::pair<std::string, Buffer>> cases = {
        {"one byte", {0x7F}},
        {"two bytes", {0x00, 0xFF}},
        {"two equal bytes", {0x55, 0x55}},
        {"three zeros", Buffer(3, 0)},
        {"runs", runs},
        {"16384 zeros", Buffer(16384, 0)},
        {"16384 of 0xFF", Buffer(16384, 0xFF)},
        {"periodic with flips", periodic},
        {"runs up to 4000 long", long_runs},
        {"a block repeated with flips", flipped},
        {"overlapping long copies", overlapping},
        {"random 1000", random_bytes(1000, 1)},
    };
    for (const auto& [what, in] : cases)
        expect_round_trip(in, what);
}

TEST(AplibRoundTrip, RandomPieceStaysWithinTheBound)
{
    const Buffer in = random_bytes(16384, 2);
    const Buffer packed = compress(in);
    EXPECT_LE(packed.size(), 18434u);
    EXPECT_EQ(aplib_encode_bound(16384), 18434u);
    EXPECT_EQ(fast_decode(packed, in.size()), in);
}

// From APLIB_MID_OFFSET on a length codes one shorter, so right after a
// match a 4-byte copy from 1300 back costs two bits less than one from 600
// to 1200 back, though the nearest-first match lists name only nearer ones.
TEST(AplibEncodeBlock, TakesAFartherMatchWhoseLengthCodesShorter)
{
    Buffer in = random_bytes(8000, 3);
    const Buffer word = {0xA5, 0x5A, 0xC3, 0x3C};
    const std::vector<size_t> at = {3000, 4500, 6000, 7500};
    auto put = [&](const Buffer& what, size_t where) {
        std::copy(what.begin(), what.end(), in.begin() + static_cast<ptrdiff_t>(where));
    };
    for (const size_t p : at) {
        // More nearer copies than the lists keep per length.
        for (const size_t back : {1300, 1200, 1100, 1000, 900, 800, 700, 600, 0})
            put(word, p - back);
        // A match from 100 back ends at p, its bytes found nowhere else.
        const Buffer before(in.begin() + static_cast<ptrdiff_t>(p - 106),
                            in.begin() + static_cast<ptrdiff_t>(p - 100));
        put(before, p - before.size());
    }
    const Buffer packed = compress(in);
    ReferenceDecoder reference(packed);
    ASSERT_EQ(reference.decode(in.size()), in);
    for (const size_t p : at) {
        const auto m = std::find_if(reference.matches().begin(), reference.matches().end(),
                                    [&](const DecodedMatch& d) { return d.position == p; });
        ASSERT_NE(m, reference.matches().end()) << p;
        EXPECT_EQ(m->offset, 1300u) << p;
        EXPECT_EQ(m->length, 4u) << p;
    }
}

TEST(AplibEncodeBlock, RefusesEmptyBlockAndTooSmallBuffer)
{
    Buffer out(8);
    EXPECT_FALSE(aplib_encode_block({}, out).has_value());
    const Buffer in = random_bytes(100, 3);
    EXPECT_FALSE(aplib_encode_block(in, out).has_value());
}

TEST(AplibDecodeBlock, RejectsRepeatMatchBeforeAnyMatch)
{
    // 'A', then tag 10 + gamma 2 (00) right after the literal: a repeat
    // match with no previous offset; then gamma 2 for its length.
    const Buffer payload = {0x41, 0b10000000, 0x00};
    EXPECT_FALSE(fast_decode(payload, 16).has_value());
    EXPECT_FALSE(ReferenceDecoder(payload).decode(16).has_value());
}

TEST(AplibDecodeBlock, RejectsOffsetBeforeOutputStart)
{
    // 'A', then 110 + byte (2 << 1): offset 2 with one byte written.
    const Buffer payload = {0x41, 0b11000000, 0x04, 0x00};
    EXPECT_FALSE(fast_decode(payload, 16).has_value());
    // 111 with nibble 2 after a single byte.
    const Buffer nibble = {0x41, 0b11100100};
    EXPECT_FALSE(fast_decode(nibble, 16).has_value());
}

TEST(AplibDecodeBlock, RejectsMatchOverrunningTheOutput)
{
    const Buffer packed = compress(Buffer(100, 'x'));
    EXPECT_FALSE(fast_decode(packed, 99).has_value());
    EXPECT_EQ(fast_decode(packed, 100), Buffer(100, 'x'));
}

TEST(AplibDecodeBlock, ReturnsCountBelowUsizeAndRejectsEmptyBuffers)
{
    const Buffer payload = {0x41, 0xD8, 0x03, 0x00};
    Buffer out(10);
    EXPECT_EQ(aplib_decode_block(payload, out), 4u);
    EXPECT_FALSE(aplib_decode_block({payload.data(), 0}, out).has_value());
    EXPECT_FALSE(aplib_decode_block(payload, {out.data(), 0}).has_value());
}

// Damaged payloads: every truncation, every single-bit flip and random
// bytes. The decoder may fail or produce bytes, but must stay in bounds
// (sanitizer builds check the memory side) and agree with the plain one.
TEST(AplibDecodeBlock, DamagedPayloadsNeverOverrun)
{
    Buffer in = read_file(OMBREFOLD_SHARED_DIR "/vectors/text-16384.bin");
    in.resize(1500);
    const Buffer packed = compress(in);
    const auto check = [&](const Buffer& bad, const std::string& what) {
        Buffer out(in.size() + 64, 0xEE);
        const auto n = aplib_decode_block(bad, {out.data(), in.size()});
        const auto ref = ReferenceDecoder(bad).decode(in.size());
        ASSERT_EQ(n.has_value(), ref.has_value()) << what;
        if (n) {
            ASSERT_LE(*n, in.size()) << what;
            ASSERT_TRUE(std::equal(ref->begin(), ref->end(), out.begin())) << what;
        }
        for (size_t k = in.size(); k < out.size(); ++k)
            ASSERT_EQ(out[k], 0xEE) << what << ": wrote past usize";
    };
    for (size_t len = 0; len < packed.size(); ++len)
        check(Buffer(packed.begin(), packed.begin() + len), "truncated to " + std::to_string(len));
    for (size_t bitpos = 0; bitpos < packed.size() * 8; ++bitpos) {
        Buffer bad = packed;
        bad[bitpos / 8] ^= static_cast<uint8_t>(1u << (bitpos % 8));
        check(bad, "bit " + std::to_string(bitpos) + " flipped");
    }
    for (uint32_t seed = 0; seed < 300; ++seed)
        check(random_bytes(1 + seed % 97, seed + 100), "random seed " + std::to_string(seed));
}

TEST(CompressAplib, ChunksDecodeToTheirPieces)
{
    const Buffer content = read_file(OMBREFOLD_SHARED_DIR "/corpus/services.txt");
    const Buffer small(content.begin(), content.begin() + 50);
    for (uint64_t chunk_size : {uint64_t{1}, uint64_t{7}, uint64_t{16384}}) {
        const Buffer& file = chunk_size == 16384 ? content : small;
        auto entry = compress_aplib("SERVICES.TXT", 0x12345678, file, chunk_size);
        ASSERT_TRUE(entry.ok());
        ASSERT_EQ(entry->chunks.size(), (file.size() + chunk_size - 1) / chunk_size);
        Buffer joined;
        for (const Chunk& c : entry->chunks) {
            EXPECT_LE(c.data.size(), aplib_encode_bound(c.uncompressed_len));
            const auto piece = fast_decode(c.data, c.uncompressed_len);
            ASSERT_TRUE(piece.has_value());
            EXPECT_EQ(piece->size(), c.uncompressed_len);
            joined.insert(joined.end(), piece->begin(), piece->end());
        }
        EXPECT_EQ(joined, file) << "chunk size " << chunk_size;
        EXPECT_EQ(entry->dos_datetime, 0x12345678u);
    }
}

TEST(CompressAplib, EmptyFileGivesOneEmptyChunk)
{
    auto entry = compress_aplib("EMPTY", 0, {}, 16384);
    ASSERT_TRUE(entry.ok());
    ASSERT_EQ(entry->chunks.size(), 1u);
    EXPECT_TRUE(entry->chunks[0].data.empty());
    EXPECT_EQ(entry->chunks[0].uncompressed_len, 0u);
}

}  // namespace
}  // namespace ombre
