// Which memory a DOS program owns, as DOS's allocator would see it.
//
// The program may write its PSP, its load module, its minimum allocation
// and its stack, as far as they lie within the block DOS gave it (which
// shrinks with INT 21h 4Ah), plus blocks it allocated with 48h. It may execute only its
// load module (and the INT 20h at PSP:0 that a .COM's RET reaches).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "program_loader.h"

namespace dosh {

class ProgramMemory {
public:
    explicit ProgramMemory(const LoadedProgram& program);

    bool writable(uint32_t linear, uint32_t size) const;
    bool executable(uint32_t linear, uint32_t size) const;

    // DOS memory services; false or nullopt means DOS error 8 (or 9 for an
    // unknown block), with largest_free() for BX.
    bool resize(uint16_t segment, uint16_t paragraphs);
    std::optional<uint16_t> allocate(uint16_t paragraphs);
    bool release(uint16_t segment);
    uint16_t largest_free() const;
    uint16_t largest_for(uint16_t segment) const;  // largest size `segment` may grow to
    uint16_t block_paragraphs() const { return block_paragraphs_; }
    uint16_t psp() const { return program_.psp; }

private:
    struct Block {
        uint16_t segment;
        uint16_t paragraphs;
    };
    std::optional<size_t> find(uint16_t segment) const;

    LoadedProgram program_;
    uint16_t block_paragraphs_;
    std::vector<Block> allocated_;  // kept sorted by segment
};

}  // namespace dosh
