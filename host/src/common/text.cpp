// Both displays escape byte by byte; the host-path display first splits its
// text into UTF-8 sequences ("maximal subpart" rule, so a truncated sequence
// ends where the next character starts) and keeps the printable ones whole.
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

void append_hex_escape(std::string& out, uint8_t b)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out.append("\\x");
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0xF]);
}

// A valid sequence of n bytes at s[i] that is a control character: C0 and
// DEL in one byte, C1 (U+0080..U+009F) as C2 80..C2 9F.
bool is_control(std::string_view s, size_t i, size_t n)
{
    const auto c = static_cast<uint8_t>(s[i]);
    if (n == 1)
        return c < 0x20 || c == 0x7F;
    return n == 2 && c == 0xC2 && static_cast<uint8_t>(s[i + 1]) < 0xA0;
}

}  // namespace

std::string display_host_text(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        size_t n = utf8_seq(bytes, i, &bad);
        if (n && !is_control(bytes, i, n)) {
            out.append(bytes.substr(i, n));
        } else {
            if (!n)
                n = bad;
            for (size_t k = 0; k < n; ++k)
                append_hex_escape(out, static_cast<uint8_t>(bytes[i + k]));
        }
        i += n;
    }
    return out;
}

std::string display_escaped(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        if (b >= 0x20 && b <= 0x7E)
            out.push_back(ch);
        else
            append_hex_escape(out, b);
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
