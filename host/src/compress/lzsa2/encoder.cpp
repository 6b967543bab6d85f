// LZSA2 raw-block encoder: the optimal parse of lzsa2_parse.cpp written out
// in the block layout, with the format's nibble pairing.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "compress/encoders.h"
#include "compress/lzsa2/lzsa2.h"
#include "compress/lzsa2/parse.h"

namespace ombre {

namespace {

constexpr unsigned EOD_MARKER = 232;
constexpr unsigned LONG_MATCH_MARKER = 233;
constexpr unsigned LONG_LITERALS_MARKER = 239;

// Byte writer with the format's nibble pairing: the first nibble of a pair
// reserves a byte where the output stands, the second fills its low half.
class BlockWriter {
public:
    explicit BlockWriter(size_t capacity) { out_.reserve(capacity); }

    void byte(unsigned b) { out_.push_back(static_cast<uint8_t>(b)); }
    void word(size_t w)
    {
        byte(w & 0xFF);
        byte(w >> 8);
    }
    void nibble(unsigned n)
    {
        if (pending_ == NONE) {
            pending_ = out_.size();
            out_.push_back(static_cast<uint8_t>(n << 4));
        } else {
            out_[pending_] |= static_cast<uint8_t>(n);
            pending_ = NONE;
        }
    }
    void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }

    Bytes finish() && { return std::move(out_); }

private:
    static constexpr size_t NONE = SIZE_MAX;
    Bytes out_;
    size_t pending_ = NONE;
};

void write_command(BlockWriter& w, const uint8_t* literals, const Lzsa2Command& c, uint32_t& rep)
{
    const uint32_t n = c.literals;
    unsigned token = (n < 3 ? n : 3) << 3;

    // Distance code first: it decides the token's top bits.
    enum class Form { Rep, Nibble, Byte, NibbleByte, Word } form = Form::Rep;
    unsigned dist_bits = 0;
    if (c.match_len == 0 || c.match_dist == rep) {
        token |= 0xE0;
    } else if (c.match_dist <= 32) {
        dist_bits = (c.match_dist - 1) ^ 0x1E;
        token |= (dist_bits & 1) << 5;
        form = Form::Nibble;
    } else if (c.match_dist <= 512) {
        dist_bits = (c.match_dist - 1) ^ 0x0FF;
        token |= 0x40 | (dist_bits >> 8) << 5;
        form = Form::Byte;
    } else if (c.match_dist <= 8704) {
        dist_bits = (c.match_dist - 513) ^ 0x1EFF;
        token |= 0x80 | ((dist_bits >> 8) & 1) << 5;
        form = Form::NibbleByte;
    } else {
        dist_bits = (c.match_dist - 1) ^ 0xFFFF;
        token |= 0xC0;
        form = Form::Word;
    }
    const uint32_t len_code = c.match_len == 0 ? 7 : std::min<uint32_t>(c.match_len - 2, 7);
    token |= len_code;

    w.byte(token);
    if (n >= 3) {
        if (n < 18) {
            w.nibble(n - 3);
        } else {
            w.nibble(15);
            if (n < 256) {
                w.byte(n - 18);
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
        w.nibble(15);
        w.byte(EOD_MARKER);
        return;
    }
    rep = c.match_dist;
    if (len_code == 7) {
        const uint32_t len = c.match_len;
        if (len < 24) {
            w.nibble(len - 9);
        } else {
            w.nibble(15);
            if (len < 256) {
                w.byte(len - 24);
            } else {
                w.byte(LONG_MATCH_MARKER);
                w.word(len);
            }
        }
    }
}

Bytes write_block(ByteSpan in, const std::vector<Lzsa2Command>& commands)
{
    BlockWriter w(lzsa2_compress_bound(in.size()));
    uint32_t rep = 0;
    size_t pos = 0;
    for (const Lzsa2Command& c : commands) {
        write_command(w, in.data() + pos, c, rep);
        pos += c.literals + c.match_len;
    }
    return std::move(w).finish();
}

}  // namespace

Lzsa2Encoder::Lzsa2Encoder() : parser_(std::make_unique<Lzsa2Parser>()) {}
Lzsa2Encoder::~Lzsa2Encoder() = default;

std::optional<Bytes> Lzsa2Encoder::compress(ByteSpan in)
{
    if (in.size() > LZSA2_MAX_BLOCK)
        return std::nullopt;
    const size_t bound = lzsa2_compress_bound(in.size());
    Lzsa2Parse parse = parser_->parse(in);
    // The parse never loses to the all-literal block (n + 6 bytes at most),
    // but the bound is a promise, so hold it here too.
    if (parse.size > bound)
        parse.commands = {Lzsa2Command{static_cast<uint32_t>(in.size()), 0, 0}};
    Bytes block = write_block(in, parse.commands);
    if (block.size() > bound)
        return std::nullopt;
    return block;
}

std::optional<Bytes> lzsa2_compress_block(ByteSpan in)
{
    return Lzsa2Encoder().compress(in);
}

Result<FileEntry, ArchiveError> compress_lzsa2(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size)
{
    Lzsa2Encoder encoder;
    return encode_file(name, dos_datetime, content, chunk_size,
                       [&encoder](ByteSpan piece) -> Result<Bytes, ArchiveError> {
                           auto block = encoder.compress(piece);
                           if (!block)
                               return ArchiveError::lzsa2_failed(fmt::format(
                                   "lzsa2: lzsa_compress_inmem failed (input {} bytes, output buffer {} bytes)",
                                   piece.size(), lzsa2_compress_bound(piece.size())));
                           return std::move(*block);
                       });
}

}  // namespace ombre
