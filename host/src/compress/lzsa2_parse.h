// The LZSA2 optimal parser: the cheapest sequence of commands for one raw
// block, with the exact size it will take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ombre {

struct Lzsa2Command {
    uint32_t literals;    // literal bytes before the match
    uint32_t match_len;   // 0 in the last command, which ends the block
    uint32_t match_dist;  // written as a repeat when it equals the last one
};

struct Lzsa2Parse {
    std::vector<Lzsa2Command> commands;
    size_t size;  // bytes the commands take, EOD included
};

// Precondition: in.size() <= 65535 (16-bit literal counts and distances).
Lzsa2Parse lzsa2_optimal_parse(std::span<const uint8_t> in);

}  // namespace ombre
