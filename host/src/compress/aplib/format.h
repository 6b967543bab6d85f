// The fixed numbers of the aPLib stream as `aplib` chunk payloads carry it,
// each written once: encoder, decoder and tests read them from here, so a
// threshold cannot drift between the side that writes a length and the side
// that reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombre {

// A `10` match's length is stored less a bonus that depends on its offset:
// 2 below APLIB_NEAR_OFFSET, 0 up to APLIB_MID_OFFSET, 1 up to
// APLIB_FAR_OFFSET, 2 from there on.
inline constexpr uint32_t APLIB_NEAR_OFFSET = 128;
inline constexpr uint32_t APLIB_MID_OFFSET = 1280;
inline constexpr uint32_t APLIB_FAR_OFFSET = 32000;

constexpr uint32_t aplib_length_bonus(size_t offset)
{
    return offset < APLIB_NEAR_OFFSET  ? 2
           : offset < APLIB_MID_OFFSET ? 0
           : offset < APLIB_FAR_OFFSET ? 1
                                       : 2;
}

// The `10` match's gamma-coded high part is offset / 256 plus this, one more
// right after a literal; the value 2 right after a literal means a repeat
// match instead.
inline constexpr uint32_t APLIB_HIGH_PART_BIAS = 2;
inline constexpr uint32_t APLIB_REPEAT_MATCH_GAMMA = 2;

// The `110` short match: one byte, offset << 1 | (length - 2), offsets 1 to
// APLIB_NEAR_OFFSET - 1 and lengths 2 or 3; the byte 0 ends the stream.
inline constexpr uint32_t APLIB_SHORT_MIN_LENGTH = 2;
inline constexpr uint32_t APLIB_SHORT_MAX_LENGTH = 3;
inline constexpr uint8_t APLIB_END_MARKER = 0x00;

// The `111` single-byte copy: a 4-bit offset of 1 to 15, or 0 for a zero byte.
inline constexpr uint32_t APLIB_NIBBLE_MAX_OFFSET = 15;

// Largest block the encoder takes: its offsets and lengths fit 16 bits.
inline constexpr size_t APLIB_MAX_BLOCK = 65535;

// Room for any stream the encoder writes for n bytes: every byte a literal
// plus the end marker, rounded down (18434 for 16384 bytes).
constexpr size_t aplib_encode_bound(size_t n)
{
    return (9 * n + 18) / 8;
}

}  // namespace ombre
