// A minimal LZMA encoder (lc=3, lp=0, pb=2) that codes exactly the symbols
// a test asks for: literals and plain matches with any distance and length.
// liblzma only ever writes well-formed streams; this one also writes
// correctly range-coded streams with a match reaching before the output,
// past the expected size, beyond 64 KiB or coding the end marker, so the
// decoder's checks can be tested one at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lzmastub {

class SymbolEncoder {
public:
    SymbolEncoder() : probs_(kNumProbs, 1024) {}

    void literal(uint8_t b)
    {
        bit(kIsMatch + state_ * 16 + pos_state(), 0);
        unsigned base = kLit + 0x300 * (prev() >> 5);
        unsigned sym = 1;
        bool matched = state_ >= 7 && rep0_ < out_.size();
        uint8_t mb = matched ? out_[out_.size() - rep0_ - 1] : 0;
        for (int i = 7; i >= 0; --i) {
            unsigned b1 = (b >> i) & 1;
            if (matched) {
                unsigned m = (mb >> i) & 1;
                bit(base + 0x100 + (m << 8) + sym, b1);
                matched = m == b1;
            } else {
                bit(base + sym, b1);
            }
            sym = sym * 2 + b1;
        }
        out_.push_back(b);
        state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
    }

    // dist is zero-based (1 means two bytes back); len is 2..273.
    void match(uint32_t dist, unsigned len)
    {
        bit(kIsMatch + state_ * 16 + pos_state(), 1);
        bit(kIsRep + state_, 0);
        length(len - 2);
        unsigned slot = slot_of(dist);
        tree(kPosSlot + std::min(len - 2, 3u) * 64, slot, 6);
        if (slot >= 4) {
            unsigned nd = (slot >> 1) - 1;
            uint32_t base = (2u | (slot & 1)) << nd;
            uint32_t rest = dist - base;
            if (slot < 14) {
                reverse_tree(kSpecPos + base - slot, rest, nd);
            } else {
                direct(rest >> 4, nd - 4);
                reverse_tree(kAlign, rest & 15, 4);
            }
        }
        rep0_ = dist;
        state_ = state_ < 7 ? 7 : 10;
        for (unsigned i = 0; i < len; ++i)
            out_.push_back(dist < out_.size() ? out_[out_.size() - dist - 1] : 0);
    }

    // The finished MicroLZMA payload.
    std::vector<uint8_t> finish()
    {
        for (int i = 0; i < 5; ++i)
            shift_low();
        std::vector<uint8_t> p = bytes_;
        p[0] = static_cast<uint8_t>(~0x5D);
        return p;
    }

    // What a decoder should produce (matches before the start read as 0).
    const std::vector<uint8_t>& output() const { return out_; }

private:
    static constexpr unsigned kIsMatch = 0, kIsRep = 192, kPosSlot = 432, kSpecPos = 688,
                              kAlign = 802, kLen = 818, kLit = 1846, kNumProbs = 1846 + 0x300 * 8;

    unsigned pos_state() const { return out_.size() & 3; }
    uint8_t prev() const { return out_.empty() ? 0 : out_.back(); }

    static unsigned slot_of(uint32_t d)
    {
        if (d < 4)
            return d;
        unsigned n = 31 - __builtin_clz(d);
        return 2 * n + ((d >> (n - 1)) & 1);
    }

    void length(unsigned l)
    {
        unsigned ps = pos_state();
        if (l < 8) {
            bit(kLen, 0);
            tree(kLen + 2 + ps * 8, l, 3);
        } else if (l < 16) {
            bit(kLen, 1);
            bit(kLen + 1, 0);
            tree(kLen + 2 + 128 + ps * 8, l - 8, 3);
        } else {
            bit(kLen, 1);
            bit(kLen + 1, 1);
            tree(kLen + 2 + 256, l - 16, 8);
        }
    }

    void tree(unsigned base, uint32_t v, unsigned n)
    {
        unsigned m = 1;
        for (int i = n - 1; i >= 0; --i) {
            unsigned b = (v >> i) & 1;
            bit(base + m, b);
            m = m * 2 + b;
        }
    }

    void reverse_tree(unsigned base, uint32_t v, unsigned n)
    {
        unsigned m = 1;
        for (unsigned i = 0; i < n; ++i) {
            unsigned b = (v >> i) & 1;
            bit(base + m, b);
            m = m * 2 + b;
        }
    }

    void bit(unsigned at, unsigned b)
    {
        uint16_t& p = probs_[at];
        uint32_t bound = (range_ >> 11) * p;
        if (b == 0) {
            range_ = bound;
            p += (2048 - p) >> 5;
        } else {
            low_ += bound;
            range_ -= bound;
            p -= p >> 5;
        }
        normalize();
    }

    void direct(uint32_t v, unsigned n)
    {
        while (n--) {
            range_ >>= 1;
            if ((v >> n) & 1)
                low_ += range_;
            normalize();
        }
    }

    void normalize()
    {
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            shift_low();
        }
    }

    void shift_low()
    {
        if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            uint8_t carry = static_cast<uint8_t>(low_ >> 32);
            uint8_t b = cache_;
            do {
                bytes_.push_back(static_cast<uint8_t>(b + carry));
                b = 0xFF;
            } while (--cache_size_ != 0);
            cache_ = static_cast<uint8_t>(low_ >> 24);
        }
        ++cache_size_;
        low_ = (low_ & 0x00FFFFFF) << 8;
    }

    std::vector<uint16_t> probs_;
    std::vector<uint8_t> out_, bytes_;
    unsigned state_ = 0;
    uint32_t rep0_ = 0;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFF;
    uint8_t cache_ = 0;
    uint64_t cache_size_ = 1;
};

}  // namespace lzmastub
