// LZSA2 raw-block decoder.
//
// The fields of one command take at most 5 bytes before its literals and 7
// after them, so the decoder reads them unchecked as long as 48 bytes remain
// and checks once per command instead of once per byte. When fewer remain it
// moves the rest of the payload into a zero-padded local tail and carries on
// there: reads may then run into the padding, and a read that did is caught
// by comparing the position with the end once the fields are read. Literal
// runs and matches are checked against both ends before they are copied;
// short ones are copied in whole words when both sides have that much slack,
// since a few bytes written past a command's end are overwritten by the next.
// The code is plain branches: each command takes one path through it.
#include <cstring>

#include "compress/lzsa2/lzsa2.h"

namespace ombre {

namespace {

using namespace lzsa2;

constexpr size_t WILD = 16;
// Readable bytes kept after the read position: two field groups and a wild
// literal copy between them.
constexpr size_t SAFE_READ = 48;

inline void copy16(uint8_t* to, const uint8_t* from)
{
    std::memcpy(to, from, 16);
}
inline void copy8(uint8_t* to, const uint8_t* from)
{
    std::memcpy(to, from, 8);
}

}  // namespace

std::optional<size_t> lzsa2_decode_block(ByteSpan src, std::span<uint8_t> dst)
{
    const uint8_t* ip = src.data();
    const uint8_t* iend = ip + src.size();
    uint8_t tail[2 * SAFE_READ] = {};
    // Past this position fewer than SAFE_READ bytes remain; once in the tail
    // it lies beyond any position the reads reach.
    const uint8_t* fast_end = src.size() >= SAFE_READ ? iend - SAFE_READ : nullptr;
    bool in_tail = false;
    auto enter_tail = [&] {
        const size_t rest = static_cast<size_t>(iend - ip);
        if (rest != 0)
            std::memcpy(tail, ip, rest);
        ip = tail;
        iend = tail + rest;
        fast_end = tail + sizeof tail;
        in_tail = true;
    };
    if (fast_end == nullptr)
        enter_tail();

    uint8_t* const out = dst.data();
    uint8_t* op = out;
    uint8_t* const oend = out + dst.size();
    size_t rep = SIZE_MAX;  // no match yet: reaches before any output
    unsigned spare = 0;     // a pending low nibble, with bit 4 set; 0 when none
    auto nibble = [&]() -> unsigned {
        if (spare != 0) {
            const unsigned n = spare & 15;
            spare = 0;
            return n;
        }
        const unsigned b = *ip++;
        spare = (b & 15) | 16;
        return b >> 4;
    };

    for (;;) {
        if (ip > fast_end && !in_tail)
            enter_tail();
        if (ip >= iend)
            return std::nullopt;
        const unsigned token = *ip++;

        size_t lits = (token >> LITERALS_SHIFT) & 3;
        if (lits != 0) {
            if (lits == LITERALS_EXTENDED) {
                const unsigned n = nibble();
                lits = LITERALS_NIBBLE_FIRST + n;
                if (n == NIBBLE_ESCAPE) {
                    const unsigned b = *ip++;
                    if (b == LONG_LITERALS_MARKER) {
                        lits = size_t{ip[0]} | size_t{ip[1]} << 8;
                        ip += 2;
                    } else {
                        lits = LITERALS_BYTE_FIRST + b;
                    }
                }
            }
            // Signed: after an overread into the tail's padding, iend - ip
            // is negative and every count fails.
            if (static_cast<ptrdiff_t>(lits) > iend - ip || lits > static_cast<size_t>(oend - op))
                return std::nullopt;
            if (lits <= WILD && oend - op >= static_cast<ptrdiff_t>(WILD)) {
                // Readable: a field group and 16 bytes follow ip. A short run
                // leaves enough behind it for the next group.
                copy16(op, ip);
            } else {
                std::memcpy(op, ip, lits);
                if (ip + lits > fast_end && !in_tail) {
                    ip += lits;
                    op += lits;
                    enter_tail();
                    goto fields_after_literals;
                }
            }
            op += lits;
            ip += lits;
        }
    fields_after_literals:

        switch (token >> OFFSET_SHIFT) {
        case 0:
        case 1:
            rep = (((nibble() << 1) | ((token >> OFFSET_SHIFT) & 1)) ^ NIBBLE_DISTANCE_MASK) + 1;
            break;
        case 2:
        case 3:
            rep = ((ip[0] | (token & OFFSET_Z) << (8 - OFFSET_SHIFT)) ^ BYTE_DISTANCE_MASK) + 1;
            ++ip;
            break;
        case 4:
        case 5: {
            const unsigned n = nibble();
            rep = ((ip[0] | (token & OFFSET_Z) << (8 - OFFSET_SHIFT) | n << 9) ^
                   NIBBLE_BYTE_DISTANCE_MASK) +
                  BYTE_DISTANCE_MAX + 1;
            ++ip;
            break;
        }
        case 6:
            rep = ((unsigned{ip[0]} << 8 | ip[1]) ^ WORD_DISTANCE_MASK) + 1;
            ip += 2;
            break;
        default:  // 111: the previous distance
            break;
        }

        size_t len = token & LENGTH_EXTENDED;
        if (len == LENGTH_EXTENDED) {
            const unsigned n = nibble();
            len = LENGTH_NIBBLE_FIRST + n;
            if (n == NIBBLE_ESCAPE) {
                const unsigned b = *ip++;
                if (b == EOD_MARKER) {
                    if (ip > iend)
                        return std::nullopt;
                    return static_cast<size_t>(op - out);
                }
                if (b == LONG_MATCH_MARKER) {
                    len = size_t{ip[0]} | size_t{ip[1]} << 8;
                    ip += 2;
                } else {
                    len = LENGTH_BYTE_FIRST + b;
                }
            }
        } else {
            len += MIN_MATCH;
        }
        if (ip > iend)
            return std::nullopt;

        const size_t room = static_cast<size_t>(oend - op);
        if (rep > static_cast<size_t>(op - out) || len > room)
            return std::nullopt;
        const uint8_t* from = op - rep;
        if (rep >= WILD && room >= len + WILD) {
            copy16(op, from);
            for (size_t i = WILD; i < len; i += WILD)
                copy16(op + i, from + i);
        } else if (rep >= 8 && room >= len + 8) {
            copy8(op, from);
            for (size_t i = 8; i < len; i += 8)
                copy8(op + i, from + i);
        } else {
            // Near the end of dst, or a distance shorter than a word: the
            // copy repeats with period rep, one byte at a time.
            for (size_t i = 0; i < len; ++i)
                op[i] = from[i];
        }
        op += len;
    }
}

}  // namespace ombre
