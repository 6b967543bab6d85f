// The LZSA2 raw-block format in numbers, stated once for the encoder, the
// decoder and their tests. A command is a token `XYZ LL MMM`, an optional
// literal-count extension, the literals, the distance fields the offset code
// XYZ picks, and an optional match-length extension. Nibble fields pair up
// two to a byte; the block ends with a command whose length field holds the
// end-of-data marker.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombre {

// The largest block the encoder takes: literal runs and distances must fit
// the format's 16-bit fields.
inline constexpr size_t LZSA2_MAX_BLOCK = 65535;

// Output room the encoder may need for n input bytes: n + 9 up to 64 KiB
// (16393 for a 16384-byte piece).
constexpr size_t lzsa2_encode_bound(size_t n)
{
    return n + 3 + 3 + 3 * ((n + 65535) / 65536);
}

namespace lzsa2 {

// Token: LL (bits 4-3) holds a literal count below 3, MMM (bits 2-0) a match
// length below 9; the top value of each says an extension follows.
inline constexpr unsigned LITERALS_SHIFT = 3;
inline constexpr unsigned LITERALS_EXTENDED = 3;
inline constexpr unsigned LENGTH_EXTENDED = 7;
inline constexpr uint32_t MIN_MATCH = 2;

// Offset codes, already in place in the token's top three bits.
inline constexpr unsigned OFFSET_NIBBLE = 0x00;       // 00Z: a nibble
inline constexpr unsigned OFFSET_BYTE = 0x40;         // 01Z: a byte
inline constexpr unsigned OFFSET_NIBBLE_BYTE = 0x80;  // 10Z: a nibble, then a byte
inline constexpr unsigned OFFSET_WORD = 0xC0;         // 110: high byte, then low byte
inline constexpr unsigned OFFSET_REPEAT = 0xE0;       // 111: the previous distance
inline constexpr unsigned OFFSET_Z = 0x20;
inline constexpr unsigned OFFSET_SHIFT = 5;

// Farthest distance each form reaches, and the masks its bits are stored
// under: distance - first is XORed with the mask, the low bit of a nibble
// form's value going into Z.
inline constexpr uint32_t NIBBLE_DISTANCE_MAX = 32;
inline constexpr uint32_t BYTE_DISTANCE_MAX = 512;
inline constexpr uint32_t NIBBLE_BYTE_DISTANCE_MAX = 8704;
inline constexpr uint32_t WORD_DISTANCE_MAX = 65536;
inline constexpr uint32_t NIBBLE_DISTANCE_MASK = 0x1E;
inline constexpr uint32_t BYTE_DISTANCE_MASK = 0x0FF;
inline constexpr uint32_t NIBBLE_BYTE_DISTANCE_MASK = 0x1EFF;
inline constexpr uint32_t WORD_DISTANCE_MASK = 0xFFFF;

// Extensions: a nibble (count - first) below 15; nibble 15 and a byte
// (count - the byte form's first) below the markers; or nibble 15, the long
// marker and the count as a little-endian word.
inline constexpr unsigned NIBBLE_ESCAPE = 15;
inline constexpr uint32_t LITERALS_NIBBLE_FIRST = 3;
inline constexpr uint32_t LITERALS_BYTE_FIRST = 18;
inline constexpr uint32_t LITERALS_WORD_FIRST = 256;
inline constexpr uint32_t LENGTH_NIBBLE_FIRST = 9;
inline constexpr uint32_t LENGTH_BYTE_FIRST = 24;
inline constexpr uint32_t LENGTH_WORD_FIRST = 256;
inline constexpr unsigned LONG_LITERALS_MARKER = 239;
inline constexpr unsigned EOD_MARKER = 232;
inline constexpr unsigned LONG_MATCH_MARKER = 233;

// The last command's token with no literal count in it: repeat offset code
// (no distance fields) and an extended length, which holds the EOD marker.
inline constexpr unsigned EOD_TOKEN = OFFSET_REPEAT | LENGTH_EXTENDED;

}  // namespace lzsa2

}  // namespace ombre
