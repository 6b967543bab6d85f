// LZSA2 raw-block decoder.
//
// The fields of one command take at most 5 bytes before its literals and 7
// after them, so the decoder reads them unchecked as long as 48 bytes remain
// and checks once per group instead of once per byte. When fewer remain it
// moves the rest of the payload into a zero-padded local tail and carries on
// there: reads may then run into the padding, and a read that did is caught
// by comparing the position with the end after the group. Literal runs and
// matches are checked against both ends before they are copied; short ones
// are copied 16 bytes at a time when both sides have that much slack.
#include <cstring>

#include "compress/lzsa2/lzsa2.h"

namespace ombre {

namespace {

using namespace lzsa2;

constexpr size_t WILD = 16;
// Readable bytes kept after the read position: two field groups and a wild
// literal copy between them.
constexpr size_t SAFE_READ = 48;

// flag (0 or 1) ? a : b, by masking, so that the compiler emits no branch.
inline unsigned select(unsigned flag, unsigned a, unsigned b)
{
    return b ^ ((a ^ b) & (0u - flag));
}

// Copies len bytes from d bytes back; the caller has checked both ends and
// that room bytes of output remain.
inline void copy_match(uint8_t* op, size_t d, size_t len, size_t room)
{
    const uint8_t* from = op - d;
    if (d >= WILD && room >= len + WILD) {
        std::memcpy(op, from, WILD);
        for (size_t i = WILD; i < len; i += WILD)
            std::memcpy(op + i, from + i, WILD);
        return;
    }
    if (d >= len) {
        std::memcpy(op, from, len);
        return;
    }
    if (d == 1) {
        std::memset(op, *from, len);
        return;
    }
    // Overlap: the copied region repeats with period d, so each step may copy
    // everything written so far from the same source start.
    size_t done = 0;
    while (done < len) {
        const size_t step = std::min(d + done, len - done);
        std::memcpy(op + done, from, step);
        done += step;
    }
}

}  // namespace

std::optional<size_t> lzsa2_decode_block(ByteSpan src_block, std::span<uint8_t> dst_block)
{
    const uint8_t* ip = src_block.data();
    const uint8_t* iend = ip + src_block.size();
    uint8_t* const dst = dst_block.data();
    const size_t usize = dst_block.size();
    uint8_t tail[2 * SAFE_READ] = {};
    bool in_tail = false;
    // Keeps at least SAFE_READ readable bytes after ip, real or padding.
    auto ensure_readable = [&] {
        if (!in_tail && static_cast<size_t>(iend - ip) < SAFE_READ) {
            const size_t rest = static_cast<size_t>(iend - ip);
            if (rest != 0)
                std::memcpy(tail, ip, rest);
            ip = tail;
            iend = tail + rest;
            in_tail = true;
        }
    };

    uint8_t* op = dst;
    uint8_t* const oend = dst + usize;
    size_t rep = SIZE_MAX;  // no match yet: reaches before any output
    // Nibble parity is data, not control: read both ways without branching.
    unsigned spare = 0;
    unsigned has_spare = 0;
    auto nibble = [&]() -> unsigned {
        const unsigned b = *ip;
        const unsigned n = select(has_spare, spare, b >> 4);
        spare = b & 15;
        ip += has_spare ^ 1;
        has_spare ^= 1;
        return n;
    };

    for (;;) {
        ensure_readable();
        if (ip >= iend)
            return std::nullopt;
        const unsigned token = *ip++;

        size_t lits = (token >> LITERALS_SHIFT) & 3;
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
        if (ip > iend)
            return std::nullopt;
        const size_t lit_room = static_cast<size_t>(oend - op);
        if (lits > static_cast<size_t>(iend - ip) || lits > lit_room)
            return std::nullopt;
        if (lits <= WILD && lit_room >= WILD) {
            // Readable: a field group and 16 bytes follow ip. A short run
            // leaves enough behind it for the next group.
            std::memcpy(op, ip, WILD);
            op += lits;
            ip += lits;
        } else if (lits != 0) {
            std::memcpy(op, ip, lits);
            op += lits;
            ip += lits;
            ensure_readable();
        }

        // The distance: which fields the offset code reads, and the value,
        // are picked by table rather than by branch, as the code is data.
        {
            const unsigned code = token >> OFFSET_SHIFT;  // XYZ
            const unsigned z = code & 1;
            const unsigned wants_nibble = (0x33u >> code) & 1;  // 00Z, 10Z
            const unsigned cur = *ip;
            const unsigned n = select(has_spare, spare, cur >> 4);
            const unsigned take = wants_nibble & (has_spare ^ 1);
            spare = select(take, cur & 15, spare);
            ip += take;
            has_spare ^= wants_nibble;
            const unsigned b0 = ip[0];
            const unsigned b1 = ip[1];
            const size_t by_code[8] = {
                (((n << 1) | z) ^ NIBBLE_DISTANCE_MASK) + 1,
                (((n << 1) | z) ^ NIBBLE_DISTANCE_MASK) + 1,
                ((b0 | z << 8) ^ BYTE_DISTANCE_MASK) + 1,
                ((b0 | z << 8) ^ BYTE_DISTANCE_MASK) + 1,
                ((b0 | z << 8 | n << 9) ^ NIBBLE_BYTE_DISTANCE_MASK) + BYTE_DISTANCE_MAX + 1,
                ((b0 | z << 8 | n << 9) ^ NIBBLE_BYTE_DISTANCE_MASK) + BYTE_DISTANCE_MAX + 1,
                ((b0 << 8 | b1) ^ WORD_DISTANCE_MASK) + 1,
                rep,  // 111: repeat the previous distance
            };
            rep = by_code[code];
            ip += (0x2550u >> (2 * code)) & 3;  // bytes read: 0 0 1 1 1 1 2 0
        }

        size_t len = (token & 7) + MIN_MATCH;
        if (len == LENGTH_NIBBLE_FIRST) {
            const unsigned n = nibble();
            len += n;
            if (n == NIBBLE_ESCAPE) {
                const unsigned b = *ip++;
                if (b == EOD_MARKER) {
                    if (ip > iend)
                        return std::nullopt;
                    return static_cast<size_t>(op - dst);
                }
                if (b == LONG_MATCH_MARKER) {
                    len = size_t{ip[0]} | size_t{ip[1]} << 8;
                    ip += 2;
                } else {
                    len = LENGTH_BYTE_FIRST + b;
                }
            }
        }
        if (ip > iend)
            return std::nullopt;

        const size_t room = static_cast<size_t>(oend - op);
        if (rep > static_cast<size_t>(op - dst) || len > room)
            return std::nullopt;
        copy_match(op, rep, len, room);
        op += len;
    }
}

}  // namespace ombre
