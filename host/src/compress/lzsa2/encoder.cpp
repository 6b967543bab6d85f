// LZSA2 raw-block encoder: the optimal parse of parse.cpp written out in the
// block layout, with the format's nibble pairing, into the caller's buffer.
#include <algorithm>

#include "compress/lzsa2/lzsa2.h"
#include "compress/lzsa2/parse.h"

namespace ombre {

namespace {

using namespace lzsa2;

// Byte writer with the format's nibble pairing: the first nibble of a pair
// reserves a byte where the output stands, the second fills its low half.
// Every write is checked against the end of the buffer; one that would pass
// it marks the block as not fitting.
class BlockWriter {
public:
    explicit BlockWriter(std::span<uint8_t> dst) : dst_(dst) {}

    void byte(unsigned b)
    {
        if (at_ == dst_.size()) {
            overflow_ = true;
            return;
        }
        dst_[at_++] = static_cast<uint8_t>(b);
    }
    void word(size_t w)
    {
        byte(w & 0xFF);
        byte(w >> 8);
    }
    void nibble(unsigned n)
    {
        if (pending_ == NONE) {
            pending_ = at_;
            byte(n << 4);
        } else {
            dst_[pending_] |= static_cast<uint8_t>(n);
            pending_ = NONE;
        }
    }
    void bytes(const uint8_t* p, size_t n)
    {
        if (n > dst_.size() - at_) {
            overflow_ = true;
            return;
        }
        std::copy_n(p, n, dst_.begin() + at_);
        at_ += n;
    }

    std::optional<size_t> finish() const
    {
        if (overflow_)
            return std::nullopt;
        return at_;
    }

private:
    static constexpr size_t NONE = SIZE_MAX;
    std::span<uint8_t> dst_;
    size_t at_ = 0;
    size_t pending_ = NONE;
    bool overflow_ = false;
};

void write_command(BlockWriter& w, const uint8_t* literals, const Lzsa2Command& c, uint32_t& rep)
{
    const uint32_t n = c.literals;
    unsigned token = std::min<uint32_t>(n, LITERALS_EXTENDED) << LITERALS_SHIFT;

    // Distance code first: it decides the token's top bits.
    enum class Form { Rep, Nibble, Byte, NibbleByte, Word } form = Form::Rep;
    unsigned dist_bits = 0;
    if (c.match_len == 0 || c.match_dist == rep) {
        token |= OFFSET_REPEAT;
    } else if (c.match_dist <= NIBBLE_DISTANCE_MAX) {
        dist_bits = (c.match_dist - 1) ^ NIBBLE_DISTANCE_MASK;
        token |= OFFSET_NIBBLE | (dist_bits & 1) << OFFSET_SHIFT;
        form = Form::Nibble;
    } else if (c.match_dist <= BYTE_DISTANCE_MAX) {
        dist_bits = (c.match_dist - 1) ^ BYTE_DISTANCE_MASK;
        token |= OFFSET_BYTE | (dist_bits >> 8) << OFFSET_SHIFT;
        form = Form::Byte;
    } else if (c.match_dist <= NIBBLE_BYTE_DISTANCE_MAX) {
        dist_bits = (c.match_dist - (BYTE_DISTANCE_MAX + 1)) ^ NIBBLE_BYTE_DISTANCE_MASK;
        token |= OFFSET_NIBBLE_BYTE | ((dist_bits >> 8) & 1) << OFFSET_SHIFT;
        form = Form::NibbleByte;
    } else {
        dist_bits = (c.match_dist - 1) ^ WORD_DISTANCE_MASK;
        token |= OFFSET_WORD;
        form = Form::Word;
    }
    const uint32_t len_code = c.match_len == 0
                                  ? LENGTH_EXTENDED
                                  : std::min<uint32_t>(c.match_len - MIN_MATCH, LENGTH_EXTENDED);
    token |= len_code;

    w.byte(token);
    if (n >= LITERALS_NIBBLE_FIRST) {
        if (n < LITERALS_BYTE_FIRST) {
            w.nibble(n - LITERALS_NIBBLE_FIRST);
        } else {
            w.nibble(NIBBLE_ESCAPE);
            if (n < LITERALS_WORD_FIRST) {
                w.byte(n - LITERALS_BYTE_FIRST);
            } else {
                w.byte(LONG_LITERALS_MARKER);
                w.word(n);
            }
        }
    }
    w.bytes(literals, n);

    switch (form) {
    case Form::Rep: break;
    case Form::Nibble: w.nibble(dist_bits >> 1); break;
    case Form::Byte: w.byte(dist_bits & 0xFF); break;
    case Form::NibbleByte:
        w.nibble(dist_bits >> 9);
        w.byte(dist_bits & 0xFF);
        break;
    case Form::Word:
        w.byte(dist_bits >> 8);  // high byte first, unlike the length words
        w.byte(dist_bits & 0xFF);
        break;
    }

    if (c.match_len == 0) {
        w.nibble(NIBBLE_ESCAPE);
        w.byte(EOD_MARKER);
        return;
    }
    rep = c.match_dist;
    if (len_code == LENGTH_EXTENDED) {
        const uint32_t len = c.match_len;
        if (len < LENGTH_BYTE_FIRST) {
            w.nibble(len - LENGTH_NIBBLE_FIRST);
        } else {
            w.nibble(NIBBLE_ESCAPE);
            if (len < LENGTH_WORD_FIRST) {
                w.byte(len - LENGTH_BYTE_FIRST);
            } else {
                w.byte(LONG_MATCH_MARKER);
                w.word(len);
            }
        }
    }
}

std::optional<size_t> write_block(ByteSpan in, const std::vector<Lzsa2Command>& commands,
                                  std::span<uint8_t> dst)
{
    BlockWriter w(dst);
    uint32_t rep = 0;
    size_t pos = 0;
    for (const Lzsa2Command& c : commands) {
        write_command(w, in.data() + pos, c, rep);
        pos += c.literals + c.match_len;
    }
    return w.finish();
}

}  // namespace

Lzsa2BlockEncoder::Lzsa2BlockEncoder() : parser_(std::make_unique<Lzsa2Parser>()) {}
Lzsa2BlockEncoder::~Lzsa2BlockEncoder() = default;

std::optional<size_t> Lzsa2BlockEncoder::encode(ByteSpan block, std::span<uint8_t> dst)
{
    if (block.size() > LZSA2_MAX_BLOCK)
        return std::nullopt;
    Lzsa2Parse parse = parser_->parse(block);
    // The parse never loses to the all-literal block (n + 6 bytes at most),
    // but the bound is a promise, so hold it here too.
    if (parse.size > lzsa2_encode_bound(block.size()))
        parse.commands = {Lzsa2Command{static_cast<uint32_t>(block.size()), 0, 0}};
    return write_block(block, parse.commands, dst);
}

std::optional<size_t> lzsa2_encode_block(ByteSpan block, std::span<uint8_t> dst)
{
    return Lzsa2BlockEncoder().encode(block, dst);
}

}  // namespace ombre
