// The lzsa2 depacker of every generic blob on hand-made blocks that sit on
// its bounds, and on damaged blocks beside the host decoder. Each blob
// decodes most commands in a fast loop that checks the ends once per
// command and hands the ends, the long forms and the faults to an exact
// decoder; so each case is run both as the whole block and behind a runway
// of ordinary commands, where the fast loop is the one that meets it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compress/lzsa2/format.h"
#include "compress/lzsa2/lzsa2.h"
#include "depack_bounds.h"
#include "stub_rig.h"
#include "support/test_bytes.h"

namespace dosh::test {
namespace {

namespace lz = ombre::lzsa2;

enum class Form { kNibble, kByte, kNibbleByte, kWord, kRepeat };

// LZSA2 commands as an encoder lays them out, nibbles paired two to a byte
// in the order they are read.
class Lzsa2Stream {
public:
    // `literals`, then a match of `length` at `distance` in `form`.
    // `byte_length` writes a length of 256..279 in the byte form, past the
    // markers, where an encoder would write the word.
    Lzsa2Stream& Command(const std::string& literals, Form form, uint32_t distance,
                         uint32_t length, bool byte_length = false)
    {
        Token(literals.size(), form, distance, length - lz::MIN_MATCH);
        Count(static_cast<uint32_t>(literals.size()), lz::LITERALS_EXTENDED,
              lz::LITERALS_NIBBLE_FIRST, lz::LITERALS_BYTE_FIRST, lz::LONG_LITERALS_MARKER,
              lz::LONG_LITERALS_MARKER);
        out_.insert(out_.end(), literals.begin(), literals.end());
        Distance(form, distance);
        Count(length - lz::MIN_MATCH, lz::LENGTH_EXTENDED, lz::LENGTH_NIBBLE_FIRST - lz::MIN_MATCH,
              lz::LENGTH_BYTE_FIRST - lz::MIN_MATCH, byte_length ? 256 : lz::EOD_MARKER,
              lz::LONG_MATCH_MARKER);
        return *this;
    }
    std::vector<uint8_t> End()
    {
        out_.push_back(lz::EOD_TOKEN);
        Nibble(lz::NIBBLE_ESCAPE);
        out_.push_back(lz::EOD_MARKER);
        return out_;
    }

private:
    void Token(size_t literals, Form form, uint32_t distance, uint32_t length)
    {
        unsigned code = 0;
        // Z: the low bit of the nibble form's value, bit 8 of the others'.
        switch (form) {
        case Form::kNibble:
            code = lz::OFFSET_NIBBLE | ((((distance - 1) ^ lz::NIBBLE_DISTANCE_MASK) & 1) << 5);
            break;
        case Form::kByte:
            code = lz::OFFSET_BYTE | ((((distance - 1) ^ lz::BYTE_DISTANCE_MASK) >> 8) << 5);
            break;
        case Form::kNibbleByte:
            code = lz::OFFSET_NIBBLE_BYTE |
                   ((((distance - lz::BYTE_DISTANCE_MAX - 1) ^ lz::NIBBLE_BYTE_DISTANCE_MASK) >> 8 &
                     1)
                    << 5);
            break;
        case Form::kWord: code = lz::OFFSET_WORD; break;
        case Form::kRepeat: code = lz::OFFSET_REPEAT; break;
        }
        const unsigned ll = std::min<size_t>(literals, lz::LITERALS_EXTENDED);
        const unsigned mmm = std::min<uint32_t>(length, lz::LENGTH_EXTENDED);
        out_.push_back(static_cast<uint8_t>(code | ll << lz::LITERALS_SHIFT | mmm));
    }
    // A count past its token field: a nibble, the escape and a byte below
    // `byte_below`, or the escape, the long marker and a word.
    void Count(uint32_t n, unsigned field_top, uint32_t nibble_first, uint32_t byte_first,
               unsigned byte_below, unsigned marker)
    {
        if (n < field_top)
            return;
        if (n - nibble_first < lz::NIBBLE_ESCAPE)
            return Nibble(n - nibble_first);
        Nibble(lz::NIBBLE_ESCAPE);
        if (n - byte_first < byte_below) {
            out_.push_back(static_cast<uint8_t>(n - byte_first));
            return;
        }
        // The word holds the whole count: literals, or the match length.
        const uint32_t word = marker == lz::LONG_MATCH_MARKER ? n + lz::MIN_MATCH : n;
        out_.insert(out_.end(), {static_cast<uint8_t>(marker), static_cast<uint8_t>(word),
                                 static_cast<uint8_t>(word >> 8)});
    }
    void Distance(Form form, uint32_t distance)
    {
        switch (form) {
        case Form::kNibble: Nibble(((distance - 1) ^ lz::NIBBLE_DISTANCE_MASK) >> 1); break;
        case Form::kByte:
            out_.push_back(static_cast<uint8_t>((distance - 1) ^ lz::BYTE_DISTANCE_MASK));
            break;
        case Form::kNibbleByte: {
            const uint32_t v = (distance - lz::BYTE_DISTANCE_MAX - 1) ^ lz::NIBBLE_BYTE_DISTANCE_MASK;
            Nibble(v >> 9);
            out_.push_back(static_cast<uint8_t>(v));
            break;
        }
        case Form::kWord: {
            const uint32_t v = (distance - 1) ^ lz::WORD_DISTANCE_MASK;
            out_.insert(out_.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
            break;
        }
        case Form::kRepeat: break;
        }
    }
    void Nibble(unsigned v)
    {
        if (nibble_at_) {
            out_[*nibble_at_] |= static_cast<uint8_t>(v);
            nibble_at_.reset();
        } else {
            nibble_at_ = out_.size();
            out_.push_back(static_cast<uint8_t>(v << 4));
        }
    }

    std::vector<uint8_t> out_;
    std::optional<size_t> nibble_at_;
};

// Appends one command to `s` and its text to `decoded`; a match reaching
// before the output adds placeholders (the block is refused, but its usize
// still counts the match).
void Put(Lzsa2Stream& s, std::string& decoded, const std::string& literals, Form form,
         uint32_t distance, uint32_t length, bool byte_length = false)
{
    decoded += literals;
    for (uint32_t k = 0; k < length; ++k)
        decoded += distance <= decoded.size() ? decoded[decoded.size() - distance] : '?';
    s.Command(literals, form, distance, length, byte_length);
}

// Ten ordinary commands, 200 bytes, every distance form once (the 13-bit
// one once 513 bytes are out).
void Ordinary(Lzsa2Stream& s, std::string& decoded)
{
    const std::pair<Form, uint32_t> forms[] = {
        {Form::kNibble, 3},  {Form::kByte, 7},        {Form::kRepeat, 0}, {Form::kNibble, 12},
        {Form::kWord, 19},   {Form::kByte, 40},       {Form::kRepeat, 0}, {Form::kNibbleByte, 513},
        {Form::kNibble, 30}, {Form::kByte, 100}};
    uint32_t last = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string literals = std::string(1 + i % 3, static_cast<char>('a' + i)) + "_";
        auto [form, distance] = forms[i];
        if (form == Form::kRepeat)
            distance = last;
        else
            distance = std::min<uint32_t>(distance, static_cast<uint32_t>(decoded.size() + 1));
        if (form == Form::kNibbleByte && distance <= lz::BYTE_DISTANCE_MAX)
            form = Form::kByte;
        Put(s, decoded, literals, form, distance, 20 - static_cast<uint32_t>(literals.size()));
        last = distance;
    }
}

struct Case {
    const char* what;
    // Appends the case's command; `decoded` holds the text before it.
    std::function<void(Lzsa2Stream&, std::string&)> command;
    int usize_delta = 0;     // usize = the decoded size plus this; not 0: the case ends the block
    bool at_start = false;   // its distance counts from the block's first byte
    bool refused = false;
};

std::vector<Case> Cases()
{
    auto command = [](std::string literals, Form form, uint32_t distance, uint32_t length,
                      bool byte_length = false) {
        return [=](Lzsa2Stream& s, std::string& decoded) {
            Put(s, decoded, literals, form, distance, length, byte_length);
        };
    };
    // A match reaching `extra` bytes before the output.
    auto from_start = [](std::string literals, Form form, uint32_t extra, uint32_t length) {
        return [=](Lzsa2Stream& s, std::string& decoded) {
            const auto distance = static_cast<uint32_t>(decoded.size() + literals.size()) + extra;
            Put(s, decoded, literals, form, distance, length);
        };
    };
    const std::string x300(300, 'x');
    return {
        {"short match", command("AB", Form::kNibble, 2, 6)},
        {"short match one byte past usize", command("AB", Form::kByte, 1, 8), -1},
        {"literals one byte past usize", command("ABCDEFGHIJ", Form::kNibble, 1, 2), -3},
        {"nibble-long literals and match", command("ABCDEFGHIJKLMNOPQ", Form::kNibble, 17, 23)},
        {"nibble-long literals and match one byte past usize",
         command("ABCDEFGHIJKLMNOPQ", Form::kNibble, 17, 23), -1},
        {"byte-long literals", command(x300.substr(0, 200), Form::kByte, 3, 4)},
        {"word-long literals", command(x300, Form::kByte, 3, 4)},
        {"byte-long match", command("AB", Form::kNibble, 2, 100)},
        {"byte-long match one byte past usize", command("AB", Form::kNibble, 2, 100), -1},
        {"byte-long match of distance 1", command("AB", Form::kNibble, 1, 100)},
        {"byte-long match of length 279", command("AB", Form::kNibble, 1, 279, true)},
        {"word-long match", command("AB", Form::kByte, 2, 1000)},
        {"word-long match one byte past usize", command("AB", Form::kByte, 2, 1000), -1},
        {"nibble match from the first byte", from_start("AB", Form::kNibble, 0, 2), 0, true},
        {"nibble match from one byte before", from_start("AB", Form::kNibble, 1, 2), 0, true,
         true},
        {"byte match from one byte before", from_start("AB", Form::kByte, 1, 2), 0, true, true},
        {"13-bit match from one byte before", from_start(x300 + x300, Form::kNibbleByte, 1, 2), 0,
         true, true},
        {"word match from the first byte", from_start("AB", Form::kWord, 0, 30), 0, true},
        {"word match from one byte before", from_start("AB", Form::kWord, 1, 30), 0, true, true},
        {"long match from one byte before", from_start("AB", Form::kByte, 1, 60), 0, true, true},
        {"repeat before any match", command("AB", Form::kRepeat, 0, 2), 0, true, true},
        {"output ending short of usize", command("AB", Form::kNibble, 1, 2), 1, false, true},
    };
}

struct Block {
    std::string what;
    std::vector<uint8_t> payload;
    uint16_t usize = 0;
    std::string decoded;  // empty: refused
};

// Each case alone, followed by ordinary commands, behind them, and in
// their midst; each block also with its end marker cut off, and with
// bytes after it (the fast loop then runs up to the output's end).
std::vector<Block> Blocks()
{
    std::vector<Block> blocks;
    for (const Case& c : Cases())
        for (const bool before : {false, true})
            for (const bool after : {false, true}) {
                if ((before && c.at_start) || (after && c.usize_delta != 0))
                    continue;
                Lzsa2Stream s;
                std::string decoded;
                if (before)
                    Ordinary(s, decoded);
                c.command(s, decoded);
                if (after)
                    Ordinary(s, decoded);
                const std::vector<uint8_t> payload = s.End();
                const auto usize = static_cast<uint16_t>(decoded.size() + c.usize_delta);
                const std::string what = std::string(c.what) + (before ? ", after commands" : "") +
                                         (after ? ", before commands" : "");
                const bool refused = c.refused || c.usize_delta != 0;
                blocks.push_back({what, payload, usize, refused ? "" : decoded});
                blocks.push_back({what + ", end marker cut off",
                                  std::vector<uint8_t>(payload.begin(), payload.end() - 1), usize,
                                  ""});
                std::vector<uint8_t> padded = payload;
                padded.resize(payload.size() + 64, 0xFF);
                blocks.push_back({what + ", bytes after the end", padded, usize,
                                  refused ? "" : decoded});
            }
    return blocks;
}

class Lzsa2DepackerBounds : public testing::Test {
protected:
    // Runs `block` on every generic blob's lzsa2 depacker.
    void Check(const Block& block)
    {
        if (depackers_.empty())
            GTEST_SKIP() << "the blobs are placeholders";
        for (const Depacker& depacker : depackers_) {
            SCOPED_TRACE(depacker.name + ": " + block.what);
            ExpectDepacks(depacker, block.payload, block.usize, block.decoded);
        }
    }

    const std::vector<Depacker> depackers_ = BlobDepackers("lzsa2");
};

TEST_F(Lzsa2DepackerBounds, DecodesUpToEachBoundAndRefusesOneByteBeyond)
{
    for (const Block& block : Blocks())
        Check(block);
}

// Blocks the host encoder wrote, then damaged in one to four bytes: the
// depacker accepts exactly the blocks the host decoder decodes to usize
// bytes, with the same bytes, and writes nowhere but its output.
TEST_F(Lzsa2DepackerBounds, DamagedBlocksDecodeAsTheHostDecoderDecodesThem)
{
    std::mt19937 rng(20261216);
    for (int i = 0; i < 60; ++i) {
        const size_t n = 64 + rng() % 4000;
        const std::vector<uint8_t> input = i % 3 == 0 ? ombre::test::random_bytes(n, rng(), 4)
                                                       : ombre::test::text_bytes(n, rng());
        std::vector<uint8_t> payload(ombre::lzsa2_encode_bound(n));
        const auto csize = ombre::lzsa2_encode_block(input, payload);
        ASSERT_TRUE(csize);
        payload.resize(*csize);
        for (int damage = rng() % 5; damage > 0; --damage)
            payload[rng() % payload.size()] = static_cast<uint8_t>(rng());
        std::vector<uint8_t> host(n);
        const auto decoded = ombre::lzsa2_decode_block(payload, host);
        Check({"damaged block " + std::to_string(i), payload, static_cast<uint16_t>(n),
               decoded && *decoded == n ? std::string(host.begin(), host.end()) : ""});
    }
}

}  // namespace
}  // namespace dosh::test
