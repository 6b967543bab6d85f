// Straight-line reading of the raw-block format; see reference_decoder.h.
#include "lzsa2/reference_decoder.h"

#include "compress/lzsa2/format.h"

namespace ombre::testing {

namespace {

struct Stream {
    const std::vector<uint8_t>& bytes;
    size_t next = 0;
    bool have_half = false;
    uint8_t half = 0;
    bool failed = false;

    uint8_t byte()
    {
        if (next >= bytes.size()) {
            failed = true;
            return 0;
        }
        return bytes[next++];
    }

    uint8_t nibble()
    {
        if (have_half) {
            have_half = false;
            return half;
        }
        const uint8_t b = byte();
        half = b & 0x0F;
        have_half = true;
        return b >> 4;
    }
};

}  // namespace

std::optional<std::vector<uint8_t>> reference_lzsa2_decode(const std::vector<uint8_t>& block,
                                                           size_t max_out)
{
    Stream s{block};
    std::vector<uint8_t> out;
    bool have_distance = false;
    size_t distance = 0;

    while (true) {
        const uint8_t token = s.byte();
        if (s.failed)
            return std::nullopt;
        const unsigned x = (token >> 7) & 1;
        const unsigned y = (token >> 6) & 1;
        const unsigned z = (token >> 5) & 1;
        const unsigned ll = (token >> 3) & 3;
        const unsigned mmm = token & 7;

        size_t literals = ll;
        if (ll == 3) {
            const unsigned n = s.nibble();
            literals = 3 + n;
            if (n == 15) {
                const unsigned b = s.byte();
                if (b == lzsa2::LONG_LITERALS_MARKER) {
                    const unsigned lo = s.byte();
                    const unsigned hi = s.byte();
                    literals = lo + 256 * hi;
                } else {
                    literals = 18 + b;
                }
            }
        }
        for (size_t i = 0; i < literals; ++i) {
            const uint8_t b = s.byte();
            if (s.failed || out.size() >= max_out)
                return std::nullopt;
            out.push_back(b);
        }

        const unsigned code = x * 4 + y * 2 + z;
        if (x == 0 && y == 0) {
            const unsigned n = s.nibble();
            distance = (((n << 1) | z) ^ 0x1E) + 1;
            have_distance = true;
        } else if (x == 0 && y == 1) {
            const unsigned b = s.byte();
            distance = ((b | (z << 8)) ^ 0x0FF) + 1;
            have_distance = true;
        } else if (x == 1 && y == 0) {
            const unsigned n = s.nibble();
            const unsigned b = s.byte();
            distance = ((b | (z << 8) | (n << 9)) ^ 0x1EFF) + 513;
            have_distance = true;
        } else if (code == 6) {
            const unsigned hi = s.byte();
            const unsigned lo = s.byte();
            distance = (((hi << 8) | lo) ^ 0xFFFF) + 1;
            have_distance = true;
        }

        size_t length = mmm + 2;
        if (mmm == 7) {
            const unsigned n = s.nibble();
            length = 9 + n;
            if (n == 15) {
                const unsigned b = s.byte();
                if (b == lzsa2::EOD_MARKER)
                    return s.failed ? std::nullopt : std::optional(out);
                if (b == lzsa2::LONG_MATCH_MARKER) {
                    const unsigned lo = s.byte();
                    const unsigned hi = s.byte();
                    length = lo + 256 * hi;
                } else {
                    length = 24 + b;
                }
            }
        }
        if (s.failed || !have_distance || distance > out.size())
            return std::nullopt;
        for (size_t i = 0; i < length; ++i) {
            if (out.size() >= max_out)
                return std::nullopt;
            const uint8_t b = out[out.size() - distance];
            out.push_back(b);
        }
    }
}

}  // namespace ombre::testing
