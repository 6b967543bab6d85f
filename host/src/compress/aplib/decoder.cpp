// aPLib stream decoder for untrusted payloads.
//
// Every read goes through one reader that never steps past the stream's
// end: once the stream runs out it yields zero bits and bytes and remembers
// the overrun, so each command is checked once before it touches the output. Every copy is
// checked against the bytes already produced and the room left in dst.
// Copies whose source lies at least 16 bytes back move 16 bytes at a time
// while dst has that much room; the rest go byte by byte, which also
// replicates overlapping sources the way the format defines.
#include "compress/aplib/aplib.h"

#include <cstring>

namespace ombre {
namespace {

class TagReader {
public:
    TagReader(const uint8_t* src, size_t size) : next_(src), end_(src + size) {}

    uint32_t byte()
    {
        if (next_ == end_) {
            overrun_ = true;
            return 0;
        }
        return *next_++;
    }

    uint32_t bit()
    {
        if (bits_left_ == 0) {
            tag_ = byte();
            bits_left_ = 8;
        }
        --bits_left_;
        return (tag_ >> bits_left_) & 1;
    }

    // Gamma values stop growing at 2^30 and mark the stream broken: no
    // legal length or offset high part comes near that.
    size_t gamma()
    {
        size_t v = 1;
        do {
            v = 2 * v + bit();
            if (v >= (size_t{1} << 30)) {
                overrun_ = true;
                return 0;
            }
        } while (bit());
        return v;
    }

    bool overrun() const { return overrun_; }

private:
    const uint8_t* next_;
    const uint8_t* end_;
    uint32_t tag_ = 0;
    unsigned bits_left_ = 0;
    bool overrun_ = false;
};

// Copies len bytes from offset back; the caller has checked both bounds.
inline void copy_match(uint8_t* dst, size_t pos, size_t offset, size_t len, size_t usize)
{
    uint8_t* out = dst + pos;
    const uint8_t* from = out - offset;
    if (offset >= 16 && usize - pos >= len + 15) {
        for (size_t k = 0; k < len; k += 16)
            std::memcpy(out + k, from + k, 16);
        return;
    }
    if (offset == 1) {
        std::memset(out, *from, len);
        return;
    }
    for (size_t k = 0; k < len; ++k)
        out[k] = from[k];
}

}  // namespace

std::optional<size_t> aplib_decode_block(ByteSpan src, std::span<uint8_t> dst)
{
    const size_t usize = dst.size();
    if (src.empty() || usize == 0)
        return std::nullopt;
    TagReader in(src.data(), src.size());
    size_t pos = 0;
    dst[pos++] = static_cast<uint8_t>(in.byte());
    bool after_literal = true;
    size_t prev_offset = 0;

    for (;;) {
        if (in.bit() == 0) {
            const uint32_t b = in.byte();
            if (in.overrun() || pos == usize)
                return std::nullopt;
            dst[pos++] = static_cast<uint8_t>(b);
            after_literal = true;
            continue;
        }

        size_t offset;
        size_t len;
        if (in.bit() == 0) {
            const size_t g = in.gamma();
            if (after_literal && g == APLIB_REPEAT_MATCH_GAMMA) {
                if (prev_offset == 0)
                    return std::nullopt;
                offset = prev_offset;
                len = in.gamma();
            } else {
                const size_t high = g - APLIB_HIGH_PART_BIAS - (after_literal ? 1 : 0);
                offset = high * 256 + in.byte();
                len = in.gamma() + aplib_length_bonus(offset);
            }
        } else if (in.bit() == 0) {
            const uint32_t b = in.byte();
            if (in.overrun())
                return std::nullopt;
            if (b == APLIB_END_MARKER)
                return pos;
            offset = b >> 1;
            len = APLIB_SHORT_MIN_LENGTH + (b & 1);
        } else {
            uint32_t o = 0;
            for (int k = 0; k < 4; ++k)
                o = 2 * o + in.bit();
            if (in.overrun() || pos == usize || o > pos)
                return std::nullopt;
            dst[pos] = o == 0 ? 0 : dst[pos - o];
            ++pos;
            after_literal = true;
            continue;
        }

        if (in.overrun() || offset == 0 || offset > pos || len > usize - pos)
            return std::nullopt;
        copy_match(dst.data(), pos, offset, len, usize);
        pos += len;
        prev_offset = offset;
        after_literal = false;
    }
}

}  // namespace ombre
