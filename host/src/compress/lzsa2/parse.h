// The LZSA2 optimal parser: the cheapest sequence of commands for one raw
// block, with the exact size it will take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "compress/lzsa2/format.h"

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

// Parses one block after another, reusing its working memory (a few MiB for
// a 16 KiB block); nothing of one block affects the next.
class Lzsa2Parser {
public:
    Lzsa2Parser();
    ~Lzsa2Parser();
    Lzsa2Parser(const Lzsa2Parser&) = delete;
    Lzsa2Parser& operator=(const Lzsa2Parser&) = delete;

    // Precondition: in.size() <= LZSA2_MAX_BLOCK.
    Lzsa2Parse parse(std::span<const uint8_t> in);

    struct Workspace;  // defined where it is used

private:
    std::unique_ptr<Workspace> workspace_;
};

}  // namespace ombre
