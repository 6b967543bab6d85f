// Lossy UTF-8 display replaces invalid UTF-8 with U+FFFD using the "maximal
// subpart" rule, so a truncated multi-byte sequence costs one replacement,
// not one per byte; the escaped display is a plain byte-by-byte mapping.
#include "common/text.h"

#include <cstdint>

namespace ombre {

namespace {

// Length of the valid sequence at s[i], or 0 with *bad set to the number of
// bytes that form the maximal invalid subpart (at least 1).
size_t utf8_seq(std::string_view s, size_t i, size_t* bad)
{
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    if (c < 0x80)
        return 1;
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) {
            *bad = k;
            return 0;
        }
        const uint8_t cc = b(i + k);
        const uint8_t l = (k == 1) ? lo : 0x80;
        const uint8_t h = (k == 1) ? hi : 0xBF;
        if (cc < l || cc > h) {
            *bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::string display_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        const size_t n = utf8_seq(bytes, i, &bad);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

std::string display_escaped(std::string_view bytes)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        if (b >= 0x20 && b <= 0x7E) {
            out.push_back(ch);
        } else {
            out.append("\\x");
            out.push_back(HEX[b >> 4]);
            out.push_back(HEX[b & 0xF]);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        const size_t n = utf8_seq(bytes, i, &bad);
        if (!n)
            return false;
        i += n;
    }
    return true;
}

}  // namespace ombre
