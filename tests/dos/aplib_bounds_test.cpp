// The aplib depacker of every generic blob on hand-made streams that sit
// exactly on its bounds: each match kind ending at usize and one byte past
// it, reaching the first output byte and one byte before it, offset 0, a
// repeat before any match, gamma codes too long for their field, streams
// that end short or read past csize. Round trips of packed files seldom
// land on these edges; the depacker checks each kind on its own path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depack_bounds.h"
#include "stub_rig.h"

namespace dosh::test {
namespace {

// aPLib bits as an encoder lays them out: a tag byte is reserved where the
// previous one ran out, its bits filled in later, most significant first.
class AplibStream {
public:
    explicit AplibStream(uint8_t first) : out_{first} {}

    AplibStream& Literal(uint8_t v) { return Bit(0).Byte(v); }
    AplibStream& Literals(const std::string& text)
    {
        for (char c : text)
            Literal(static_cast<uint8_t>(c));
        return *this;
    }
    // A far match; its code depends on whether a literal came last.
    AplibStream& Far(bool after_literal, uint32_t offset, uint32_t length)
    {
        const uint32_t grow = offset < 128 || offset >= 32000 ? 2 : offset >= 1280 ? 1 : 0;
        Bit(1).Bit(0).Gamma((offset >> 8) + (after_literal ? 3 : 2)).Byte(offset & 0xFF);
        return Gamma(length - grow);
    }
    AplibStream& Repeat(uint32_t length) { return Bit(1).Bit(0).Gamma(2).Gamma(length); }
    AplibStream& Short(uint8_t code_byte) { return Bit(1).Bit(1).Bit(0).Byte(code_byte); }
    AplibStream& Nibble(uint32_t offset)
    {
        Bit(1).Bit(1).Bit(1);
        for (int i = 3; i >= 0; --i)
            Bit((offset >> i) & 1);
        return *this;
    }
    std::vector<uint8_t> End() { return Short(0).out_; }
    // Gamma code of v (2 and up; wider than 16 bits for overflow cases).
    AplibStream& Gamma(uint64_t v)
    {
        int top = 63;
        while (!((v >> top) & 1))
            --top;
        for (int i = top - 1; i >= 0; --i)
            Bit((v >> i) & 1).Bit(i > 0);
        return *this;
    }

private:
    AplibStream& Bit(int b)
    {
        if (bits_left_ == 0) {
            tag_at_ = out_.size();
            out_.push_back(0);
            bits_left_ = 8;
        }
        --bits_left_;
        if (b)
            out_[tag_at_] |= static_cast<uint8_t>(1u << bits_left_);
        return *this;
    }
    AplibStream& Byte(uint8_t v)
    {
        out_.push_back(v);
        return *this;
    }

    std::vector<uint8_t> out_;
    size_t tag_at_ = 0;
    int bits_left_ = 0;
};

// "ABCD" as the untagged first byte and three literals.
AplibStream Abcd()
{
    return std::move(AplibStream('A').Literals("BCD"));
}

struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    uint16_t usize;
    std::string decoded;  // empty: the depacker must refuse the chunk
};

std::vector<Case> Cases()
{
    const std::string x200(200, 'x');
    std::vector<Case> cases = {
        {"far match ending at usize", Abcd().Far(true, 4, 4).End(), 8, "ABCDABCD"},
        {"far match one byte past usize", Abcd().Far(true, 4, 4).End(), 7, ""},
        {"far match from the first output byte", Abcd().Far(true, 4, 5).End(), 9, "ABCDABCDA"},
        {"far match from one byte before the output", Abcd().Far(true, 5, 4).End(), 9, ""},
        {"far match after a match", Abcd().Far(true, 4, 4).Far(false, 3, 4).End(), 12,
         "ABCDABCDBCDB"},
        {"far match of offset 0", Abcd().Far(true, 0, 4).End(), 8, ""},
        {"far offset 200, length as coded", AplibStream('y').Literals(x200).Far(true, 200, 3).End(),
         204, "y" + x200 + "xxx"},
        {"far offset 201 from 201 bytes", AplibStream('y').Literals(x200).Far(true, 201, 3).End(),
         204, "y" + x200 + "yxx"},
        {"far offset 202 from 201 bytes", AplibStream('y').Literals(x200).Far(true, 202, 3).End(),
         204, ""},
        {"far offset high part over 255", Abcd().Far(true, 253u << 8, 4).End(), 8, ""},
        {"far length over 32767", Abcd().Far(true, 4, 0x8002).End(), 16384, ""},
        {"repeat match ending at usize", Abcd().Far(true, 2, 4).Literal('E').Repeat(2).End(), 11,
         "ABCDCDCDEDE"},
        {"repeat match one byte past usize", Abcd().Far(true, 2, 4).Literal('E').Repeat(2).End(),
         10, ""},
        {"repeat match before any match", Abcd().Repeat(2).End(), 6, ""},
        {"short match ending at usize", Abcd().Short(4 << 1 | 1).End(), 7, "ABCDABC"},
        {"short match one byte past usize", Abcd().Short(4 << 1 | 1).End(), 6, ""},
        {"short match from one byte before the output", Abcd().Short(5 << 1).End(), 6, ""},
        {"short match of offset 0", Abcd().Short(1).End(), 6, ""},
        {"one byte from the first output byte", Abcd().Nibble(4).End(), 5, "ABCDA"},
        {"one byte from one byte before the output", Abcd().Nibble(5).End(), 5, ""},
        {"zero byte", Abcd().Nibble(0).End(), 5, std::string("ABCD\0", 5)},
        {"one byte past usize", Abcd().Nibble(1).End(), 4, ""},
        {"literal past usize", Abcd().End(), 3, ""},
        {"stream ending short of usize", Abcd().End(), 5, ""},
    };
    // The end marker's zero byte cut off: the depacker reads past csize.
    std::vector<uint8_t> cut = Abcd().Far(true, 4, 4).End();
    cut.pop_back();
    cases.push_back({"end marker past csize", cut, 8, ""});
    return cases;
}

TEST(AplibDepackerBounds, DecodesUpToEachBoundAndRefusesOneByteBeyond)
{
    const std::vector<Depacker> depackers = BlobDepackers("aplib");
    if (depackers.empty())
        GTEST_SKIP() << "the blobs are placeholders";
    for (const Depacker& depacker : depackers) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(depacker.name + ": " + c.what);
            ExpectDepacks(depacker, c.payload, c.usize, c.decoded);
        }
    }
}

}  // namespace
}  // namespace dosh::test
