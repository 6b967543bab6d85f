// What one 8086-family instruction costs an 8088, from its bytes.
//
// The clock counts are those of Intel's 8086-family timing tables: base
// clocks per form, plus the effective-address calculation, 2 clocks per
// segment override, the extra clocks of a taken jump or loop, the per
// iteration clocks of a REP string instruction and the per bit clocks of a
// shift or rotate by CL. The tables give 8086 figures, whose memory
// transfers take one bus cycle each; an 8088 needs a second bus cycle of 4
// clocks for every word transferred, which the caller adds from the
// transfers it saw (it knows how many a REP made). MUL and DIV are charged
// the upper end of their documented range.
//
// An instruction outside the 8086 set, or one whose form the tables do not
// give (I/O, ESC, WAIT, undefined encodings), has no timing: nullopt, so a
// figure is never built on a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace dosh {

struct Timing8088 {
    uint32_t clocks = 0;         // not taken, no REP iteration, no shift bit
    uint32_t taken_extra = 0;    // added when control went elsewhere than the next instruction
    uint32_t per_iteration = 0;  // REP string instructions: clocks per iteration
    uint32_t per_cl_bit = 0;     // shift or rotate by CL: clocks per bit of the count
    uint32_t hidden_words = 0;   // word transfers the harness does not perform (INT's pushes)
    bool rep = false;            // a REP-prefixed string instruction
};

std::optional<Timing8088> Time8088(std::span<const uint8_t> instruction);

}  // namespace dosh
