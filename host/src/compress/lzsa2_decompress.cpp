// LZSA2 raw-block decoder. Every read is checked against the end of the
// payload and every write against the end of the output; the common short
// literal runs and matches are copied 16 bytes at a time when both sides have
// that much slack, and everything else falls back to exact copies.
#include <cstring>

#include "compress/lzsa2.h"

namespace ombre {

namespace {

constexpr unsigned EOD_MARKER = 232;
constexpr unsigned LONG_MATCH_MARKER = 233;
constexpr unsigned LONG_LITERALS_MARKER = 239;
constexpr size_t WILD = 16;

// The nibble stream shares the byte stream: a nibble read with no spare half
// takes the next byte and keeps its low half for the following nibble read.
class BlockReader {
public:
    BlockReader(const uint8_t* src, size_t size) : ip_(src), end_(src + size) {}

    bool byte(unsigned& out)
    {
        if (ip_ == end_)
            return false;
        out = *ip_++;
        return true;
    }

    bool word(size_t& out)
    {
        if (end_ - ip_ < 2)
            return false;
        out = size_t{ip_[0]} | size_t{ip_[1]} << 8;
        ip_ += 2;
        return true;
    }

    bool nibble(unsigned& out)
    {
        if (has_spare_) {
            has_spare_ = false;
            out = spare_;
            return true;
        }
        if (ip_ == end_)
            return false;
        const unsigned b = *ip_++;
        spare_ = b & 15;
        has_spare_ = true;
        out = b >> 4;
        return true;
    }

    size_t left() const { return static_cast<size_t>(end_ - ip_); }
    const uint8_t* take(size_t n)
    {
        const uint8_t* p = ip_;
        ip_ += n;
        return p;
    }

private:
    const uint8_t* ip_;
    const uint8_t* const end_;
    unsigned spare_ = 0;
    bool has_spare_ = false;
};

// Copies len bytes from d bytes back; the caller has checked both ends.
inline void copy_match(uint8_t* op, size_t d, size_t len, size_t room)
{
    const uint8_t* from = op - d;
    if (d >= WILD) {
        if (len <= WILD && room >= WILD) {
            std::memcpy(op, from, WILD);
            return;
        }
        if (room >= len + WILD) {
            for (size_t i = 0; i < len; i += WILD)
                std::memcpy(op + i, from + i, WILD);
            return;
        }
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

std::optional<size_t> lzsa2_decompress(const uint8_t* src, size_t csize, uint8_t* dst, size_t usize)
{
    BlockReader in(src, csize);
    uint8_t* op = dst;
    uint8_t* const oend = dst + usize;
    size_t rep = 0;  // 0: no match yet

    for (;;) {
        unsigned token;
        if (!in.byte(token))
            return std::nullopt;

        size_t lits = (token >> 3) & 3;
        if (lits == 3) {
            unsigned n;
            if (!in.nibble(n))
                return std::nullopt;
            lits = 3 + n;
            if (n == 15) {
                unsigned b;
                if (!in.byte(b))
                    return std::nullopt;
                if (b == LONG_LITERALS_MARKER) {
                    if (!in.word(lits))
                        return std::nullopt;
                } else {
                    lits = 18 + b;
                }
            }
        }
        if (lits != 0) {
            const size_t room = static_cast<size_t>(oend - op);
            if (lits > in.left() || lits > room)
                return std::nullopt;
            const bool wild = lits <= WILD && in.left() >= WILD && room >= WILD;
            const uint8_t* from = in.take(lits);
            std::memcpy(op, from, wild ? WILD : lits);
            op += lits;
        }

        const unsigned z = (token >> 5) & 1;
        switch (token >> 6) {
        case 0: {
            unsigned n;
            if (!in.nibble(n))
                return std::nullopt;
            rep = (((n << 1) | z) ^ 0x1E) + 1;
            break;
        }
        case 1: {
            unsigned b;
            if (!in.byte(b))
                return std::nullopt;
            rep = ((b | z << 8) ^ 0x0FF) + 1;
            break;
        }
        case 2: {
            unsigned n, b;
            if (!in.nibble(n) || !in.byte(b))
                return std::nullopt;
            rep = ((b | z << 8 | n << 9) ^ 0x1EFF) + 513;
            break;
        }
        default:
            if (z == 0) {
                unsigned hi, lo;
                if (!in.byte(hi) || !in.byte(lo))
                    return std::nullopt;
                rep = ((hi << 8 | lo) ^ 0xFFFF) + 1;
            }
            break;  // 111: repeat the previous distance
        }

        size_t len = (token & 7) + 2;
        if (len == 9) {
            unsigned n;
            if (!in.nibble(n))
                return std::nullopt;
            len += n;
            if (n == 15) {
                unsigned b;
                if (!in.byte(b))
                    return std::nullopt;
                if (b == EOD_MARKER)
                    return static_cast<size_t>(op - dst);
                if (b == LONG_MATCH_MARKER) {
                    if (!in.word(len))
                        return std::nullopt;
                } else {
                    len = 24 + b;
                }
            }
        }

        const size_t room = static_cast<size_t>(oend - op);
        if (rep == 0 || rep > static_cast<size_t>(op - dst) || len > room)
            return std::nullopt;
        copy_match(op, rep, len, room);
        op += len;
    }
}

}  // namespace ombre
